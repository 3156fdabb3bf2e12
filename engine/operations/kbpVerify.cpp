#include "engine/operations/kbpVerify.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "engine/device/kbpBenchmark.h"
#include "engine/device/kbpCapabilities.h"
#include "engine/device/kbpCommands.h"
#include "engine/layout/kbpNotify.h"
#include "engine/layout/kbpTree.h"
#include "engine/operations/kbpHash.h"
#include "platform/codepage.h"
#include "platform/fileio.h"

namespace kbp {

namespace {

constexpr std::size_t kChunkSize = 65536;  // 32 blocks: one READ (10) per chunk

// The digest text of an empty file, and of a file whose blocks could not be read: it
// matches no real digest, so an unreadable file with content is a mismatch.
constexpr const char* kNoDigest = "-";

bool IsVerified(const TFileEntry& e) {
  // Memory files have no source to compare with; imported files belong to an earlier
  // session whose sources we never had. Folders have no path either.
  return !e.Path.IsNil() && !e.Path.Empty() && !e.Imported && !e.IsFolder();
}

uint32_t FirstBlockOf(const TCDFiles& cd, const TFileEntry& e) {
  return e.Address + cd.FirstDataSector + cd.FirstWritableSector;
}

// The blocks a run reads: those of every distinct extent of the files it verifies. Counted
// from the layout rather than from what the last image streamed, which left out no copy's
// extent but counted files that are not read back (memory files) and none when the disc was
// burned by an earlier run.
uint32_t SectorsToVerify(const TCDFiles& cd) {
  std::map<std::pair<uint32_t, uint64_t>, uint64_t> extents;
  for (const pFileEntry e : cd.Files) {
    if (!IsVerified(*e) || e->FileSize == 0) continue;
    const auto size = static_cast<uint64_t>(e->FileSize);
    extents.emplace(std::make_pair(FirstBlockOf(cd, *e), size), SectorsOf(size));
  }
  uint64_t sectors = 0;
  for (const auto& [extent, count] : extents) sectors += count;
  return static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX));
}

}  // namespace

TVerifyDiscThread::TVerifyDiscThread(TCDFiles& CDFiles_, TSCSIDevice& Device_)
    : CDFiles(&CDFiles_), Device(&Device_), buffer_(kChunkSize) {}

void TVerifyDiscThread::Execute() {
  SetCurrentPriority(TThreadPriority::tpLower);
  TCDFiles& cd = *CDFiles;
  cd.VerifyProgress = 0;
  failedAny_ = false;

  for (int32_t i = 0; i < cd.FileCounter; ++i) {
    if (cd.Aborted) break;
    TFileEntry& e = *cd.Files[static_cast<std::size_t>(i)];
    if (!IsVerified(e)) continue;
    // A file cut short by an abort counts as not matching: it was not verified.
    const bool matched = VerifyFile(e);
    if (!matched) failedAny_ = true;
    Report(i, !matched);
  }
  if (cd.Aborted) {
    cd.ComponentStatus = csAborted;
    cd.ErrorNumber = kErrorAborted;
  }
  cd.ComponentStatus = csIdle;
}

void TVerifyDiscThread::Terminated() {
  // After the worker counts as ended, so that the receiver of the end may start the next
  // operation at once.
  Report(-1, failedAny_);
}

bool TVerifyDiscThread::VerifyFile(TFileEntry& e) {
  if (e.FileSize == 0) {
    e.Hash = kNoDigest;
    return true;
  }
  TExtentState& extent = extents_[TExtent(FirstBlockOf(*CDFiles, e), static_cast<uint64_t>(e.FileSize))];
  if (e.Hash.empty()) {
    const TDigestEnd source = SourceDigest(e);
    if (source == TDigestEnd::Unreadable) {
      // The disc is not read: there is nothing to compare it with. Its blocks still count
      // as done, so that the progress reaches the size to verify.
      AddProgress(extent, SectorsOf(static_cast<uint64_t>(e.FileSize)));
      extent.Counted = true;
      return false;
    }
    // Without a source digest an empty disc digest would "match" it.
    if (source == TDigestEnd::Aborted) return false;
  }
  // A copy stored once with the file it equals is compared with the digest of that file's
  // blocks, read once for both.
  if (!extent.Read) DiscDigest(e, extent);
  return extent.Digest == e.Hash;
}

void TVerifyDiscThread::AddProgress(TExtentState& extent, uint64_t blocks) {
  if (!extent.Counted) CDFiles->VerifyProgress += static_cast<uint32_t>(blocks);
}

TVerifyDiscThread::TDigestEnd TVerifyDiscThread::SourceDigest(TFileEntry& e) {
  TCDFiles& cd = *CDFiles;
  platform::File source;
  if (!source.OpenForReading(platform::WideToSystem(e.Path.View()))) {
    SetFileError(cd, kErrorOpeningFile, e.Path.View(), source.Error());
    return TDigestEnd::Unreadable;
  }
  // The source as it is now, to its end: a source changed since the burn must not match.
  TMD5Stream md5;
  for (;;) {
    const int64_t got = source.Read(buffer_.data(), kChunkSize);
    if (got < 0) {
      SetFileError(cd, kErrorOpeningFile, e.Path.View(), source.Error());
      return TDigestEnd::Unreadable;
    }
    md5.Write(buffer_.data(), static_cast<int32_t>(got));
    if (static_cast<std::size_t>(got) < kChunkSize) break;
    if (cd.Aborted) {
      cd.ComponentStatus = csAborted;
      return TDigestEnd::Aborted;
    }
  }
  e.Hash = md5.DigestString();
  return TDigestEnd::Complete;
}

TVerifyDiscThread::TDigestEnd TVerifyDiscThread::DiscDigest(const TFileEntry& e, TExtentState& extent) {
  TCDFiles& cd = *CDFiles;
  std::string& digest = extent.Digest;
  digest.clear();
  extent.Read = true;
  uint32_t block = FirstBlockOf(cd, e);
  auto remaining = static_cast<uint64_t>(e.FileSize);
  TMD5Stream md5;
  TDigestEnd end = TDigestEnd::Complete;
  while (remaining > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<uint64_t>(remaining, kChunkSize));
    const auto blocks = static_cast<uint16_t>(SectorsOf(chunk));
    if (!ReadBlocks(*Device, block, blocks, buffer_.data())) {
      digest = kNoDigest;
      AddProgress(extent, SectorsOf(remaining));
      end = TDigestEnd::Unreadable;
      break;
    }
    block += blocks;
    md5.Write(buffer_.data(), static_cast<int32_t>(chunk));
    AddProgress(extent, blocks);
    remaining -= chunk;
    if (remaining == 0) digest = md5.DigestString();
    // The digest stays empty when the file was cut short, which matches no source digest.
    if (cd.Aborted) {
      cd.ComponentStatus = csAborted;
      if (remaining != 0) end = TDigestEnd::Aborted;
      break;
    }
  }
  extent.Counted = true;
  return end;
}

void TVerifyDiscThread::Report(int32_t fileId, bool failed) {
  NotifyVerifyDone(*CDFiles, this, Device->SelectedDevice, fileId, failed);
}

bool StartVerify(TCDFiles& cd, TSCSIDevice& device, bool StopOnMismatch, bool FireVerifyEventOnAllFiles) {
  // Cleared here rather than on the worker, so that an abort asked for right after the
  // start is not lost; an error read after the run is then this run's.
  cd.ErrorNumber = kErrorNone;
  cd.Aborted = false;
  cd.VerifyProgress = 0;
  cd.VerifySize = SectorsToVerify(cd);
  cd.ComponentStatus = csVerifying;
  ResetBenchmark(device);
  auto worker = std::make_unique<TVerifyDiscThread>(cd, device);
  worker->StopOnMismatch = StopOnMismatch;
  worker->FireVerifyEventOnAllFiles = FireVerifyEventOnAllFiles;
  cd.Workers.Reap();
  cd.Workers.Start(std::move(worker));
  return true;
}

}  // namespace kbp
