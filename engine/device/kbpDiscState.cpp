#include "engine/device/kbpDiscState.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "engine/device/kbpBenchmark.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpTransport.h"
#include "engine/device/kbpWriteParams.h"

namespace kbp {

namespace {

constexpr uint16_t kDiscInformationLength = sizeof(TDiscInformation);
constexpr uint8_t kInvisibleTrack = 0xFF;
constexpr uint32_t kUnknownTrackSize = 0xFFFFFFFFu;

// READ FORMAT CAPACITIES: a 4-byte list header, then descriptors of 8 bytes.
constexpr uint8_t kFormatCapacitiesLength = 124;
constexpr std::size_t kFirstDescriptor = 4;
constexpr std::size_t kDescriptorSize = 8;
constexpr std::size_t kDescriptorsConverted = 12;
constexpr std::size_t kDescriptorsSearched = 4;

// The ATIP of READ TOC/PMA/ATIP (format 4): byte 6, bit 7 a recordable disc, bit 6 a rewritable one.
constexpr uint8_t kAtipFormat = 4;
constexpr uint8_t kAtipLength = 30;

constexpr uint32_t kFirstDescriptorSector = 16;
constexpr uint32_t kLastDescriptorSector = 31;

uint8_t DiscStatusOf(const TDiscInformation& info) { return info.info & 0x03; }
uint8_t LastSessionStateOf(const TDiscInformation& info) { return (info.info >> 2) & 0x03; }
bool ErasableBitOf(const TDiscInformation& info) { return (info.info & 0x10) != 0; }

bool ReadDiscInformation(TSCSIDevice& device) {
  return ReadDiscInformation(device, &device.DiscInformation, kDiscInformationLength);
}

// Both reads the block figures rest on: the disc, then the last track of its last session.
bool ReadLastTrack(TSCSIDevice& device) {
  return ReadDiscInformation(device) && ReadTrackInformation(device, device.DiscInformation.LastTrackOfLastSession);
}

// Free space is the difference of two figures the disc reports, and the second may exceed the
// first: a volume descriptor claiming more blocks than the track or the format holds (a corrupt
// or foreign one), or a track larger than the format capacity. The answer is then no free
// blocks rather than a difference wrapped round to some four thousand million: this system's
// choice, since nothing can be written behind what already overruns the disc.
uint32_t BlocksLeft(uint32_t whole, uint32_t used) { return whole > used ? whole - used : 0; }

// The volume space size of the first descriptor of `type` among sectors 16 to 31 of the
// session that starts at `start`. A sector that cannot be read (unrecorded, or beyond a short
// disc) is passed over.
bool FindVolumeSize(TSCSIDevice& device, uint32_t start, uint8_t type, std::array<uint8_t, kSectorSize>& sector,
                    uint32_t& blocks) {
  for (uint32_t lba = start + kFirstDescriptorSector; lba <= start + kLastDescriptorSector; ++lba) {
    if (!ReadBlocks(device, lba, 1, sector.data())) continue;
    if (sector[0] == type && std::memcmp(&sector[1], "CD001", 5) == 0) {
      blocks = GetLE32(&sector[80]);
      return true;
    }
  }
  return false;
}

}  // namespace

TMedium DiscIs(TSCSIDevice& device) {
  if (GetConfiguration(device, &device.ConfigHeader, kConfigHeaderSize, 0)) {
    // The record keeps the profile in host order from here on; the rest stays as received.
    const auto* header = reinterpret_cast<const uint8_t*>(&device.ConfigHeader);
    device.ConfigHeader.CurrentProfile = GetBE16(header + offsetof(TConfigHeader, CurrentProfile));
    return MediumOfProfile(device.ConfigHeader.CurrentProfile);
  }
  // Drives older than GET CONFIGURATION: the ATIP tells CD-R from CD-RW and pressed discs.
  uint8_t* reply = device.tmpBuffer();
  if (ReadTocPmaAtip(device, kAtipFormat, 0, kAtipLength, reply, true)) {
    if ((reply[6] & 0x80) == 0) return mtCDROM;
    return (reply[6] & 0x40) != 0 ? mtCDRW : mtCDR;
  }
  if (ReadDiscInformation(device)) return ErasableBitOf(device.DiscInformation) ? mtCDRW : mtCDR;
  return TestUnitReady(device) ? mtCDROM : mtUNKNOWN;
}

int SessionsOnDisc(TSCSIDevice& device) {
  if (ReadDiscInformation(device)) {
    // An empty last session is counted by the drive but holds nothing yet. The record keeps
    // the lowered count.
    if (LastSessionStateOf(device.DiscInformation) == 0) --device.DiscInformation.Sessions;
    return device.DiscInformation.Sessions;
  }
  return DiscIs(device) == mtDVDRAM ? 1 : 0;
}

uint8_t LastTrackNumber(TSCSIDevice& device) {
  return ReadDiscInformation(device) ? device.DiscInformation.LastTrackOfLastSession : 0;
}

bool Erasable(TSCSIDevice& device) {
  if (TraitsOf(DiscIs(device)).ErasableByKind) return true;
  // CD-RW and BD-RE are told by the disc itself.
  return ReadDiscInformation(device) && ErasableBitOf(device.DiscInformation);
}

bool Writable(TSCSIDevice& device) {
  const TMedium medium = DiscIs(device);
  if (TraitsOf(medium).IsOverwritable()) return true;  // always room to write over
  if (ReadDiscInformation(device)) {
    const uint8_t status = DiscStatusOf(device.DiscInformation);
    if (status <= 1) return true;
    if (status == 2) return false;
  }
  // No disc information, or a status the drive leaves open: ask the track that would be written.
  SetWriteParameters(device, device.TestWrite, device.BurnProof, false, medium);
  if (ReadTrackInformation(device, kInvisibleTrack)) return device.TrackInformation.FreeBlocks != 0;
  // The track behind the last one the disc information names; when its read above failed, the
  // record still holds whatever an earlier read left there.
  const auto next = static_cast<uint8_t>(device.DiscInformation.LastTrackOfLastSession + 1);
  return ReadTrackInformation(device, next) && device.TrackInformation.FreeBlocks != 0;
}

uint32_t TotalBlocksOnDisc(TSCSIDevice& device) {
  const TMedium medium = DiscIs(device);
  // The drive answers track figures for the write type it was last told.
  SetWriteParameters(device, false, false, false, medium);
  if (ReadLastTrack(device)) {
    const TTrackInformation& track = device.TrackInformation;
    if ((track.info2 & 0x10) == 0) return track.TrackStartAddress + track.TrackSize;
    return track.TrackSize == kUnknownTrackSize ? 0 : FormatCapacity(device);
  }
  return FormatCapacity(device);
}

uint32_t FreeBlocksOnDisc(TSCSIDevice& device) {
  if (!Writable(device)) return 0;
  const TMedium medium = DiscIs(device);
  SetWriteParameters(device, false, false, false, medium);
  if (ReadLastTrack(device)) {
    const uint32_t trackSize = device.TrackInformation.TrackSize;
    const uint32_t freeBlocks = device.TrackInformation.FreeBlocks;
    if (trackSize == kUnknownTrackSize) return 0;
    // A disc written over in place offers its whole track but for the volume already there,
    // since a new one goes behind it. A restricted-overwrite DVD-RW is such a disc: its track
    // is its formatted size, all of it free to a write; the format capacity less the track
    // would call every formatted one full.
    if (TraitsOf(medium).IsOverwritable()) return BlocksLeft(trackSize, VolumeSizeOnDisc(device));
    return std::max(trackSize, freeBlocks);
  }
  if (!TraitsOf(medium).IsOverwritable()) return 0;
  // The format capacity is asked before the volume is looked for, in the command log as well.
  const uint32_t capacity = FormatCapacity(device);
  return BlocksLeft(capacity, VolumeSizeOnDisc(device));
}

uint32_t FormatCapacity(TSCSIDevice& device) {
  std::array<uint8_t, kFormatCapacitiesLength> list{};
  SRB_ExecSCSICmd srb =
      CommandBlock(kDataIn, {SCSI_READ_FORMAT_CAPACITIES, 0, 0, 0, 0, 0, 0, 0, kFormatCapacitiesLength, 0}, list.data(),
                   kFormatCapacitiesLength);
  if (ExecuteCommand(device, srb) != SS_COMP) return 0;
  std::array<uint32_t, kDescriptorsConverted> blocks{};
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = GetBE32(&list[kFirstDescriptor + i * kDescriptorSize]);
  // A full format of 2048-byte blocks (format type 0, parameter 2048) is the size a burn can fill.
  static constexpr uint8_t kFullFormat[4] = {0x00, 0x00, 0x08, 0x00};
  for (std::size_t i = 0; i < kDescriptorsSearched; ++i) {
    const uint8_t* type = &list[kFirstDescriptor + i * kDescriptorSize + 4];
    if (std::memcmp(type, kFullFormat, sizeof kFullFormat) == 0) return blocks[i];
  }
  return blocks[0];  // the current or maximum capacity
}

uint32_t VolumeSizeOnDisc(TSCSIDevice& device, uint32_t sessionStart) {
  std::array<uint8_t, kSectorSize> sector;
  sector.fill(0xFF);
  SetWriteParameters(device, device.TestWrite, device.BurnProof, false, DiscIs(device));
  // A supplementary descriptor's figure wins over the primary one's when both are there.
  uint32_t blocks = 0;
  if (FindVolumeSize(device, sessionStart, 2, sector, blocks)) return blocks;
  if (FindVolumeSize(device, sessionStart, 1, sector, blocks)) return blocks;
  return 0;
}

namespace {

bool WaitNotReady(TSCSIDevice& device, TNotReadyWait order, const std::function<void()>& ask, uint32_t pollMs,
                  uint32_t limitMs) {
  const auto notReady = [&device] { return device.LastSenseInfo.AddSenseCode == 0x04; };
  uint64_t waited = 0;
  if (order == TNotReadyWait::AskFirst) ask();
  for (;;) {
    // A drive that has gone is not waited for, and is not ready either.
    if (device.NoDrive) return false;
    if (order == TNotReadyWait::AskFirst && !notReady()) return true;
    if (waited >= limitMs) return false;
    if (order == TNotReadyWait::PauseAfterEach) ask();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    waited += pollMs;
    if (order != TNotReadyWait::PauseAfterEach) ask();
    if (device.NoDrive) return false;
    if (order != TNotReadyWait::AskFirst && !notReady()) return true;
  }
}

}  // namespace

bool WaitWhileNotReady(TSCSIDevice& device, uint32_t pollMs, uint32_t limitMs) {
  return WaitNotReady(
      device, TNotReadyWait::AskFirst, [&device] { ReadDiscInformation(device, &device.BGFDI, 42); }, pollMs, limitMs);
}

bool WaitWhileNotReady(TSCSIDevice& device, TNotReadyWait order, const std::function<void()>& ask) {
  return WaitNotReady(device, order, ask, device.NotReadyPollMs, device.NotReadyLimitMs);
}

}  // namespace kbp
