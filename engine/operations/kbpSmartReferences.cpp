#include "engine/operations/kbpSmartReferences.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "engine/layout/kbpNotify.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTree.h"
#include "engine/operations/kbpHash.h"
#include "platform/codepage.h"
#include "platform/fileio.h"

namespace kbp {

namespace {

constexpr std::size_t kReadSize = 65536;

uint64_t SectorsOfEntry(const TFileEntry& e) { return SectorsOf(static_cast<uint64_t>(e.FileSize)); }

// Progress is shown against SmartReferencesSize; it never runs past it.
void AddProgress(TCDFiles& cd, uint64_t sectors) {
  const uint64_t next = static_cast<uint64_t>(cd.SmartReferencesProgress.load()) + sectors;
  cd.SmartReferencesProgress = static_cast<uint32_t>(std::min<uint64_t>(next, cd.SmartReferencesSize.load()));
}

bool HasSourcePath(const TFileEntry& e) { return !e.Path.IsNil() && !e.Path.Empty(); }

// What an error names for an entry: its source path, or for a memory file its path on disc.
std::u16string SourceNameOf(const TFileEntry& e) {
  if (HasSourcePath(e)) return e.Path.Str();
  std::u16string name = e.Folder != nullptr ? DirPathOf(e.Folder) : std::u16string(u"\\");
  name += e.LongName.View();
  return name;
}

// Reads the next piece of an entry's data: a file opened from its path, or its data callback.
class EntryReader {
 public:
  explicit EntryReader(TFileEntry& entry) : entry_(entry) {}

  bool Open() {
    if (HasSourcePath(entry_)) return file_.OpenForReading(platform::WideToSystem(entry_.Path.View()));
    return static_cast<bool>(entry_.mfcbFunction);
  }

  // The system's reason for the last failure of a source file; 0 for a memory file.
  [[nodiscard]] int Error() const { return file_.Error(); }

  // Up to `count` bytes at `position`; 0 when the source has no more or fails.
  std::size_t Read(int64_t position, uint8_t* buffer, std::size_t count) {
    if (file_.IsOpen()) {
      const int64_t got = file_.ReadAt(position, buffer, count);
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    auto size = static_cast<uint32_t>(count);
    entry_.mfcbFunction(nullptr, &entry_, position, buffer, size);
    return std::min<std::size_t>(size, count);  // a callee that claims more filled only `count`
  }

 private:
  TFileEntry& entry_;
  platform::File file_;
};

// The equal-sized candidates of one run: each one whose digest matches that of an earlier
// keeper shares the keeper's data. Returns the bytes saved.
int64_t ShareIdenticalData(TCDFiles& cd, std::span<const pFileEntry> run) {
  if (run.size() == 1) {
    AddProgress(cd, SectorsOfEntry(*run.front()));
    return 0;
  }
  int64_t saved = 0;
  std::unordered_map<std::string, pFileEntry> keepers;
  for (const pFileEntry e : run) {
    if (cd.Aborted) break;
    if (e->ReferenceEntry != nullptr) {
      AddProgress(cd, SectorsOfEntry(*e));
      continue;
    }
    if (!e->Hash.empty()) {
      AddProgress(cd, SectorsOfEntry(*e));  // digested by an earlier run
    } else if (!HashFileForReference(cd, *e, true)) {
      continue;  // it keeps its own data; the failure is pending
    }
    const auto [keeper, first] = keepers.try_emplace(e->Hash, e);
    if (first) continue;
    // Its data is the keeper's now; the image reads nothing of its own source. The source
    // stays known, so that the copy gets its own data again when the keeper is replaced.
    e->ReferenceEntry = keeper->second;
    saved += static_cast<int64_t>(SectorsOfEntry(*e) * kSectorSize);
  }
  return saved;
}

}  // namespace

std::vector<pFileEntry> SmartReferenceCandidates(const TCDFiles& cd) {
  std::vector<pFileEntry> candidates;
  for (const pFileEntry e : cd.Files) {
    const bool hasSource = HasSourcePath(*e) || static_cast<bool>(e->mfcbFunction);
    if (hasSource && e->FileSize > 0 && !e->IsFolder()) candidates.push_back(e);
  }
  return candidates;
}

bool HashFileForReference(TCDFiles& cd, TFileEntry& entry, bool CountProgress) {
  EntryReader reader(entry);
  if (!reader.Open()) {
    SetFileError(cd, kErrorOpeningFile, SourceNameOf(entry), reader.Error());
    return false;
  }
  TMD5Stream md5;
  const auto buffer = std::make_unique<uint8_t[]>(kReadSize);
  int64_t position = 0;
  while (position < entry.FileSize) {
    if (cd.Aborted) {
      cd.ComponentStatus = csAborted;
      return false;
    }
    const auto wanted = static_cast<std::size_t>(std::min<int64_t>(kReadSize, entry.FileSize - position));
    const std::size_t got = reader.Read(position, buffer.get(), wanted);
    // A source that ends early no longer has the data the entry describes.
    if (got == 0) {
      SetFileError(cd, kErrorOpeningFile, SourceNameOf(entry), reader.Error());
      return false;
    }
    md5.Write(buffer.get(), static_cast<int32_t>(got));
    position += static_cast<int64_t>(got);
    if (CountProgress) AddProgress(cd, SectorsOf(got));
  }
  entry.Hash = md5.DigestString();
  return true;
}

void TSmartReferenceThread::Execute() {
  SetCurrentPriority(TThreadPriority::tpLower);
  TCDFiles& cd = CDFiles;

  std::vector<pFileEntry> candidates = SmartReferenceCandidates(cd);
  // Stable: among files of one size the first added keeps its data.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const pFileEntry a, const pFileEntry b) { return a->FileSize < b->FileSize; });

  int64_t saved = 0;
  auto runBegin = candidates.begin();
  while (runBegin != candidates.end() && !cd.Aborted) {
    const int64_t size = (*runBegin)->FileSize;
    const auto runEnd = std::find_if(runBegin, candidates.end(),
                                     [size](const pFileEntry e) { return e->FileSize != size; });
    saved += ShareIdenticalData(cd, std::span<const pFileEntry>(&*runBegin, static_cast<std::size_t>(runEnd - runBegin)));
    runBegin = runEnd;
  }

  cd.SmartReferencesProgress = cd.SmartReferencesSize.load();
  if (cd.Aborted) cd.ErrorNumber = kErrorAborted;
  const uint32_t error = cd.ErrorNumber;
  cd.ComponentStatus = error != 0 ? csAborted : csIdle;
  reportedError_ = error;
  saved_ = saved;
}

void TSmartReferenceThread::Terminated() {
  NotifySmartReferencesDone(CDFiles, this, reportedError_, saved_);
}

bool StartSmartReferences(TCDFiles& cd) {
  // Cleared here rather than on the worker, so that an abort asked for right after the
  // start is not lost.
  cd.ErrorNumber = kErrorNone;
  cd.Aborted = false;
  uint64_t sectors = 0;
  for (const pFileEntry e : SmartReferenceCandidates(cd)) sectors += SectorsOfEntry(*e);
  cd.SmartReferencesSize = static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX));
  cd.SmartReferencesProgress = 0;
  cd.ComponentStatus = csSmartReferences;
  cd.Workers.Reap();
  cd.Workers.Start(std::make_unique<TSmartReferenceThread>(cd));
  return true;
}

}  // namespace kbp
