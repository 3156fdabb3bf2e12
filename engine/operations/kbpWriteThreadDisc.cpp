// The writer's disc side: the drive brought into writing state, one WRITE (10) per packet
// with the retries real drives need while they settle, and the closing of the track, session
// or disc in the way each medium wants it.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/device/kbpBenchmark.h"
#include "engine/device/kbpCapabilities.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDiscState.h"
#include "engine/device/kbpWriteParams.h"
#include "engine/operations/kbpWriteThread.h"
#include "engine/udf/kbpUDFVolume.h"

namespace kbp {

namespace {

constexpr uint8_t kNotReady = 0x04;
constexpr uint8_t kPowerOnReset = 0x29;
constexpr uint8_t kCannotWrite = 0x30;
constexpr uint8_t kIncompatibleFormat = 0x05;

// CLOSE TRACK/SESSION functions.
constexpr uint8_t kCloseTrack = 1;
constexpr uint8_t kCloseSession = 2;
constexpr uint8_t kCloseDvdPlusRw = 3;  // ends a DVD+RW's background format
// A DVD+R closed for good: close the session and finalize with minimal radius. MMC offers 5 and
// 6 (finalize the disc) on DVD+R; 5 is the one written for it, and what drives and established
// burning programs use, where 6 is the one written for DVD+R DL and BD-R. A session closed with 2
// leaves a DVD+R appendable, whatever the write parameters say.
constexpr uint8_t kFinalizeDvdPlusR = 5;
constexpr uint8_t kFinalizeDisc = 6;    // DVD+R DL: the disc closed for good
constexpr uint8_t kAllTracks = 255;

// The drive's buffer is asked about every sixth packet, from the third on: often enough for a
// live figure, seldom enough to keep the stream of writes dense.
constexpr uint32_t kBufferPollEvery = 6;
constexpr uint32_t kBufferPollFirst = 2;

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint8_t SenseCode(const TSCSIDevice& device) { return device.LastSenseInfo.AddSenseCode; }
bool NotReady(const TSCSIDevice& device) { return SenseCode(device) == kNotReady; }

// A packet's bytes in memory of their own, kept after the cache has taken its block back.
TCachePacket CopyOf(const TCachePacket& packet) {
  TCachePacket copy;
  copy.Data = TBlock(new uint8_t[packet.Size]);
  copy.Size = packet.Size;
  copy.FileId = packet.FileId;
  std::memcpy(copy.Data.get(), packet.Data.get(), packet.Size);
  return copy;
}

}  // namespace

void TWriteThread::WriteDisc() {
  TCDFiles& cd = *CDFiles;
  TSCSIDevice& device = *Device;
  device.DeviceBufferSize = 0;
  device.DeviceBufferPosition = 0;
  const TMedium medium = device.Medium;
  device.FailureSense = TSENSE{};
  failure_.reset();

  bool closing = true;
  if (!SetUpDisc(medium)) {
    // Nothing was written, so nothing is closed: a write-once disc stays blank.
    DiscWriteFailed();
    closing = false;
  } else if (WritePackets(medium)) {
    cd.ComponentStatus = csClosing;
  } else {
    DiscWriteFailed();  // the disc is still closed with what it holds
  }

  device.CloseFH = true;
  bool ready = true;
  if (closing) {
    ready = CloseDisc(medium);
    // A closing drive is waited for before the tray is touched.
    if (ready && TraitsOf(medium).Closing != TClosing::TrackThenSessionNow) ready = WaitWhileNotReady(device);
  }
  if (!ready) ErrorInBurn = true;
  UnlockMedium(device);
  LoadMedium(device, false);
  RezeroUnit(device);
  TestUnitReady(device);
  KeepDataPhaseFailure();
}

bool TWriteThread::SetUpDisc(TMedium medium) {
  TCDFiles& cd = *CDFiles;
  TSCSIDevice& device = *Device;
  SynchronizeCache(device, false);
  RezeroUnit(device);
  SetWriteParameters(device, device.TestWrite, device.BurnProof, false, medium);
  ReadDiscInformation(device, &device.DiscInformation, sizeof device.DiscInformation);
  ReadBufferCapacity(device);

  writeSector_ = cd.BurnISOImage ? 0 : cd.FirstWritableSector;
  const bool nextSession = medium == mtDVDPLUSR && !device.FinalizeDisc;
  const bool accepted = SetWriteParameters(device, device.TestWrite, device.BurnProof, nextSession, medium);
  // A drive that cannot simulate on this medium refuses the test-write page; writing on with
  // its previous parameters would record for real what was asked as a trial.
  if (device.TestWrite && !accepted) return false;
  SetCDSpeed(device, device.ReadSpeed, device.WriteSpeed);

  if (TraitsOf(medium).TakesStreaming) {
    const uint16_t readSpeed = CurrentReadSpeed(device);
    const uint16_t writeSpeed = CurrentWriteSpeed(device);
    const uint32_t trackSize = ReadTrackInformation(device, LastTrackNumber(device))
                                   ? device.TrackInformation.TrackSize
                                   : cd.TotalImageSize + writeSector_;
    SetStreamingPerformance(device, trackSize, readSpeed, 1000, writeSpeed, 1000);
  }
  sessions_ = SessionsOnDisc(device);
  track_ = LastTrackNumber(device);
  // A reservation is recorded on the disc at once: a simulation makes none.
  if (medium == mtDVDR && !device.TestWrite) {
    SendDVDTimestamp(device);
    ReserveTrack(device, cd.TotalImageSize);
  }
  device.CloseFH = false;  // the drive stays open between the commands of the write
  return true;
}

bool TWriteThread::WritePackets(TMedium medium) {
  TCDFiles& cd = *CDFiles;
  TSCSIDevice& device = *Device;
  cd.BlocksWritten = 0;
  // A new volume behind an earlier one is made the disc's volume only once all of it is on the
  // disc: its first packet goes to sector 0 last. A burn that fails or is aborted part-way then
  // leaves the earlier volume as the one every reader finds, its files untouched. Only a disc
  // written in place has its start written again: on a sequential one (a DVD-RW among them)
  // sector 0 is written already, and the drive refuses to write it once more.
  const bool overEarlierVolume = writeSector_ != 0 && !cd.BurnISOImage && TraitsOf(medium).IsOverwritable();
  TCachePacket start;
  TCachePacket packet;
  uint32_t taken = 0;
  while (cd.Cache.GetFirst(packet, cd.Aborted) == TPacketQueue::Take::Packet) {
    cd.WritingFile = packet.FileId;
    if (taken == 0 && overEarlierVolume) start = CopyOf(packet);
    if (!WriteCachePacket(packet)) return false;
    if (taken % kBufferPollEvery == kBufferPollFirst) ReadBufferCapacity(device);
    const uint32_t blocks = packet.Size / kSectorSize;
    writeSector_ += blocks;
    cd.BlocksWritten += blocks;
    ++taken;
    cd.Cache.Recycle(std::move(packet.Data));
  }
  const bool whole = !cd.Aborted && cd.BlocksWritten == cd.TotalImageSize;
  if (start.Data && whole && !WriteOverEarlierVolume(medium, start)) return false;
  // The volume of a disc written in place ends where the medium ends, whatever its files take.
  if (whole && cd.UDFBridge && !cd.BurnISOImage && WrittenInPlace(medium)) return WriteDiscEndAnchors();
  return true;
}

bool TWriteThread::WrittenInPlace(TMedium medium) const {
  if (TraitsOf(medium).IsOverwritable()) return true;
  // A sequential DVD-RW found blank was formatted for this burn: restricted overwrite now.
  return medium == mtDVDRWSR && TraitsOf(DiscIs(*Device)).IsOverwritable();
}

bool TWriteThread::WritePacket(uint32_t lba, const TCachePacket& packet) {
  TSCSIDevice& device = *Device;
  // A drive that is busy or still settling is given time; anything else ends the data phase.
  constexpr uint32_t kAttempts = 5000;
  constexpr uint32_t kPauseMs = 100;
  const auto blocks = static_cast<uint16_t>(packet.Size / kSectorSize);
  for (uint32_t attempt = 1;; ++attempt) {
    if (WriteBlocks(device, lba, blocks, packet.Size, packet.Data.get())) return true;
    const bool settling = !device.NoDrive && (device.TargetBusy || NotReady(device) || SenseCode(device) == 0);
    if (!settling || attempt >= kAttempts || !MayWaitLonger(attempt * kPauseMs)) return false;
    Sleep(kPauseMs);
  }
}

bool TWriteThread::WriteCachePacket(TCachePacket& packet) {
  TSCSIDevice& device = *Device;
  const uint32_t givenUp = device.RequestsGivenUp;
  // The packet's bytes go to the drive from where they are: if the drive's library is given up
  // on while it holds them, they stay there, unchanged, and so does the cache's memory.
  device.WriteDataStays = true;
  const bool written = WritePacket(writeSector_, packet);
  device.WriteDataStays = false;
  if (device.RequestsGivenUp != givenUp) {
    CDFiles->Cache.KeepMemoryMapped();
    static_cast<void>(packet.Data.release());  // never reused, never freed
  }
  return written;
}

bool TWriteThread::MayWaitLonger(uint64_t waitedMs) const {
  // A drive that never settles is given no more time than any not-ready wait, and a user who
  // asked to stop is not kept waiting for it at all.
  return !CDFiles->Aborted && waitedMs < Device->NotReadyLimitMs;
}

bool TWriteThread::WriteOverEarlierVolume(TMedium medium, const TCachePacket& packet) {
  TSCSIDevice& device = *Device;
  constexpr uint32_t kSettlingAttempts = 5000;
  constexpr uint32_t kQuietAttempts = 100;  // answers without a reason, and resets
  constexpr uint32_t kPauseMs = 200;
  constexpr uint32_t kAfterResetMs = 1000;
  SynchronizeCache(device, false);
  const auto blocks = static_cast<uint16_t>(packet.Size / kSectorSize);
  bool formatted = false;
  uint32_t attempts = 0;
  for (;;) {
    ++attempts;
    if (WriteBlocks(device, 0, blocks, packet.Size, packet.Data.get())) break;
    if (device.NoDrive) return false;
    const uint8_t code = SenseCode(device);
    if (medium == mtDVDPLUSRW && !formatted && code == kCannotWrite &&
        device.LastSenseInfo.AddSenQual == kIncompatibleFormat) {
      // A DVD+RW that was never formatted: formatted once, then written again.
      formatted = true;
      FormatUnit(device, kFormatDataFollows, kDvdPlusRwBasicFormat.data(),
                 static_cast<uint16_t>(kDvdPlusRwBasicFormat.size()));
      if (!WaitWhileNotReady(device)) return false;
      continue;
    }
    if (device.TargetBusy || code == kNotReady) {
      if (attempts >= kSettlingAttempts || !MayWaitLonger(uint64_t{attempts} * kPauseMs)) return false;
      Sleep(kPauseMs);
      continue;
    }
    if (code == 0 || code == kPowerOnReset) {
      if (attempts >= kQuietAttempts || !MayWaitLonger(uint64_t{attempts} * kPauseMs)) return false;
      if (code == kPowerOnReset) Sleep(kAfterResetMs);
      Sleep(kPauseMs);
      continue;
    }
    return false;
  }
  if (CDFiles->UDFBridge && !RewriteDiscAnchor()) return false;
  SynchronizeCache(device, false);
  return true;
}

bool TWriteThread::RewriteDiscAnchor() {
  TSCSIDevice& device = *Device;
  // The anchor's whole 32-sector unit is read and written back: some media take writes only in
  // whole units, and the sectors beside the anchor may hold the earlier volume's files.
  TCachePacket unit;
  unit.Data = TBlock(new uint8_t[kPacketSize]);
  unit.Size = kPacketSize;
  if (SendRead10(device, kUDFDiscAnchorSector, kPacketSectors, unit.Data.get()) != SS_COMP) return false;
  // An earlier volume made without UDF may keep a file's bytes there. Its files stay whole; the
  // new volume is then found through its ISO 9660 and Joliet descriptors only.
  if (!MayHoldDiscAnchorPointer(unit.Data.get())) return true;
  WriteDiscAnchorPointer(*CDFiles, unit.Data.get());
  return WritePacket(kUDFDiscAnchorSector, unit);
}

bool TWriteThread::WriteDiscEndAnchors() {
  // writeSector_ stands behind the volume's last sector now.
  const uint32_t discBlocks = TotalBlocksOnDisc(*Device);
  for (const uint32_t sector : DiscEndAnchorSectors(writeSector_, discBlocks)) {
    if (!WriteAnchorInUnit(sector, discBlocks)) return false;
  }
  SynchronizeCache(*Device, false);
  return true;
}

bool TWriteThread::WriteAnchorInUnit(uint32_t sector, uint32_t discBlocks) {
  // As at sector 256: media that take writes only in whole units get the unit whole, and a unit
  // that reaches back into the volume keeps the volume's sectors as they are.
  const uint32_t first = sector - sector % kPacketSectors;
  const uint32_t count = std::min(kPacketSectors, discBlocks - first);
  TCachePacket unit;
  unit.Data = TBlock(new uint8_t[kPacketSize]);
  unit.Size = count * kSectorSize;
  if (SendRead10(*Device, first, static_cast<uint16_t>(count), unit.Data.get()) != SS_COMP) return false;
  WriteAnchorPointerAt(*CDFiles, unit.Data.get() + std::size_t{sector - first} * kSectorSize, sector);
  return WritePacket(first, unit);
}

bool TWriteThread::CloseDisc(TMedium medium) {
  TSCSIDevice& device = *Device;
  const auto track = [this](int n) { return static_cast<uint8_t>(sessions_ + n); };
  const auto close = [&device](bool immediate, uint8_t function, uint8_t trackNumber) {
    return CloseTrackSession(device, immediate, function, 0, 0, trackNumber);
  };
  const auto buffersEmpty = [&device] {
    device.DeviceBufferSize = 0;
    device.DeviceBufferPosition = 0;
  };

  const TClosing closing = TraitsOf(medium).Closing;
  const bool settledFirst = closing != TClosing::CdSession && closing != TClosing::TrackThenSession &&
                            closing != TClosing::TrackThenSessionNow;
  if (settledFirst) {
    SynchronizeCache(device, false);
    buffersEmpty();
  } else {
    SynchronizeCache(device, true);
  }

  switch (closing) {
    case TClosing::DvdMinusRTracks:
      close(false, kCloseTrack, track(1));
      close(false, kCloseTrack, track(2));
      close(false, kCloseSession, track(3));
      return true;
    case TClosing::DvdPlusRSession:
      close(false, kCloseTrack, track(1));
      if (device.FinalizeDisc) {
        close(false, kFinalizeDvdPlusR, 0);
      } else {
        close(false, kCloseSession, kAllTracks);
      }
      return true;
    case TClosing::DvdPlusRDlSession:
      close(false, kCloseTrack, track(1));
      close(false, device.FinalizeDisc ? kFinalizeDisc : kCloseSession, 0);
      return true;
    case TClosing::DvdPlusRwEndFormat:
      close(false, kCloseDvdPlusRw, kAllTracks);
      return true;
    case TClosing::DvdMinusRwSession:
      close(false, kCloseTrack, 1);
      close(true, kCloseSession, 0);
      return WaitWhileNotReady(device);
    case TClosing::CdSession:
    case TClosing::TrackThenSession:
    case TClosing::TrackThenSessionNow:
      break;
  }

  // CD and every other medium: the drive is let finish what it holds, then the session (or the
  // track, where a drive refuses to close the session) is closed.
  const bool cd = closing == TClosing::CdSession;
  if (closing != TClosing::TrackThenSessionNow) {
    const bool ready =
        WaitWhileNotReady(device, TNotReadyWait::PauseAfterEach,
                          [&device] { ReadDiscInformation(device, &device.BGFDI, 42); }) &&
        WaitWhileNotReady(device, TNotReadyWait::PauseAfterEach, [&device] { TestUnitReady(device); });
    if (!ready) return false;
  }
  buffersEmpty();
  const uint8_t written = track_;
  if (!cd && !CloseTrackOrSession(device, true, false, written)) CloseTrackOrSession(device, true, true, written);
  SetWriteParameters(device, device.TestWrite, device.BurnProof, !device.FinalizeDisc, medium);
  if (cd) {
    if (!CloseTrackOrSession(device, false, true, 0)) CloseTrackOrSession(device, true, true, written);
  } else if (!CloseTrackOrSession(device, false, true, 0)) {
    CloseTrackOrSession(device, false, false, 0);
  }
  return true;
}

void TWriteThread::DiscWriteFailed() {
  TCDFiles& cd = *CDFiles;
  TSCSIDevice& device = *Device;
  device.FailureSense = device.LastSenseInfo;
  failure_ = TDataPhaseFailure{device.DeviceError.load(), device.NoDrive};
  cd.Aborted = true;  // stops the producer
  Sleep(100);
  cd.ComponentStatus = csWriteErrorAborting;
  ErrorInBurn = true;
}

void TWriteThread::KeepDataPhaseFailure() {
  if (!failure_) return;
  TSCSIDevice& device = *Device;
  device.DeviceError = failure_->DeviceError;
  // A drive that had gone is reported as gone, whatever the closing's commands met since.
  if (failure_->NoDrive) device.NoDrive = true;
}

}  // namespace kbp
