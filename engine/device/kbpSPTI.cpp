// The pass-through leg: SG_IO on the device nodes of the machine's optical drives, found through
// the letter table (D, E, ... for /dev/sr0, /dev/sr1, ...).
#include "engine/device/kbpSPTI.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/device/kbpCommandLog.h"
#include "engine/device/kbpTransport.h"
#include "platform/drives.h"
#include "platform/sgio.h"

namespace kbp {

namespace {

// The same time-out as the engine has always given the pass-through driver: 12,000 seconds.
constexpr uint32_t kPassThroughTimeoutMs = 12000u * 1000u;
// The last slot of Devices. Drives with a SCSI address fill the list from the front and drives
// without one from this slot downward, until the two ends meet.
constexpr std::size_t kBackEntry = kMaxDevices - 1;

// SRB_DIR_IN is tested first, so flags with both direction bits set count as In; flags with
// neither mean no data phase.
platform::DataDirection DirectionOf(uint8_t flags) {
  if ((flags & SRB_DIR_IN) != 0) return platform::DataDirection::In;
  if ((flags & SRB_DIR_OUT) != 0) return platform::DataDirection::Out;
  return platform::DataDirection::None;
}

// A drive that exists but will not open is remembered with the reason of its last attempt: a
// user outside the drive's group would otherwise see no drive and no cause.
int OpenLogged(TSCSIDevice& device, char letter, const std::string& node) {
  std::vector<int> failures;
  const int fd = platform::OpenDeviceNode(node, &failures);
  for (int error : failures) LogText(device, "System Error Code: " + std::to_string(error) + "\r\n");
  // Only a failed open that produced error codes is remembered, and only with the code of its last
  // attempt.
  if (fd < 0 && !failures.empty()) device.UnopenedDrives.push_back(TUnopenedDrive{letter, node, failures.back()});
  return fd;
}

void SetName(TDeviceEntry& entry, const std::string& name) {
  // The name is zeroed first and copied with one byte less than its size, so it always ends in a
  // NUL, even when it is cut short.
  entry.Name.fill('\0');
  std::strncpy(entry.Name.data(), name.c_str(), entry.Name.size() - 1);
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // Only spaces are stripped, at both ends; text that is all spaces gives an empty string.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

uint32_t AdapterAboveAll(std::span<const TDeviceEntry> listed) {
  // Starting from 0 means an empty list gives 1. Drives on HaId 0 and 2 give 3.
  uint32_t highest = 0;
  for (const TDeviceEntry& entry : listed) highest = std::max(highest, entry.HaId);
  return highest + 1;
}

uint8_t SendPassThrough(TSCSIDevice& device, SRB_ExecSCSICmd& srb) {
  if (device.Handle == -1) {
    std::vector<int> failures;
    // A closed handle is reopened here on demand. Unlike OpenLogged, the failure codes are
    // dropped.
    device.Handle = platform::OpenDeviceNode(platform::DeviceNodeOf(device.DriveLetter), &failures);
  }
  // Sense goes into a zeroed local buffer and is copied into the block only on an error, at most
  // kSenseLength (24) of its 32 bytes.
  uint8_t sense[kSenseAreaSize] = {};
  const platform::SgioOutcome outcome = platform::SendScsiCommand(
      static_cast<int>(device.Handle), srb.CDBByte, srb.SRB_CDBLen, DirectionOf(srb.SRB_Flags), srb.SRB_BufPointer,
      srb.SRB_BufLen, sense, srb.SRB_SenseLen, kPassThroughTimeoutMs);
  // Set on every command, so a success overwrites an older error code.
  device.LastWinError = static_cast<uint32_t>(outcome.OsError);
  if (outcome.Ok()) {
    srb.SRB_Status = SS_COMP;
  } else {
    srb.SRB_Status = SS_ERR;
    std::memcpy(srb.SenseArea, sense, std::min<std::size_t>(kSenseLength, sizeof sense));
    srb.SRB_TargStat = outcome.ScsiStatus;
  }
  if (device.CloseFH && device.Handle >= 0) CloseDriveHandle(device);
  return srb.SRB_Status;
}

bool ScanPassThroughDrives(TSCSIDevice& device) {
  unsigned opened = 0;
  std::size_t back = kBackEntry;
  std::vector<char> unaddressed;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const unsigned type = platform::DriveTypeOf(letter);
    const std::string node = platform::DeviceNodeOf(letter);
    if (type != platform::kDriveCdRom) {
      LogText(device, std::string(1, letter) + ": ( " + std::to_string(type) + ")\r\n");
      continue;
    }
    // A letter of the virtual recorder has no node here: its drives are the library's.
    if (node.empty()) continue;
    const int fd = OpenLogged(device, letter, node);
    if (fd < 0) {
      LogText(device, ")\r\n");
      continue;
    }
    const std::optional<platform::ScsiAddress> address = platform::ScsiAddressOf(fd);
    TDeviceEntry* entry = nullptr;
    // With an address and room before the back cursor, the drive takes the next front slot.
    // Without an address it takes the back slot. When neither fits, the drive is still opened,
    // counted and asked, but gets no entry and no name.
    if (address && device.NoOfDevices < back) {
      entry = &device.Devices[device.NoOfDevices++];
      *entry = TDeviceEntry{letter, static_cast<uint8_t>(type), address->Host, address->Target, address->Lun, {}};
    } else if (device.NoOfDevices <= back) {
      entry = &device.Devices[back--];
      *entry = TDeviceEntry{letter, static_cast<uint8_t>(type), 0, 0, 0, {}};
      unaddressed.push_back(letter);
    }
    ++opened;
    device.DriveLetter = letter;
    // SendPassThrough finds the handle open and uses this fd instead of reopening the node.
    device.Handle = fd;
    SRB_ExecSCSICmd srb{};
    srb.SRB_Flags = SRB_EVENT_NOTIFY | SRB_DIR_IN;
    srb.SRB_BufLen = 64;
    srb.SRB_BufPointer = device.tmpBuffer();
    srb.SRB_SenseLen = kSenseLength;
    srb.SRB_CDBLen = 6;
    srb.CDBByte[0] = SCSI_INQUIRY;
    // INQUIRY with a 64-byte allocation length into the zeroed temporary buffer, so a short reply
    // leaves zeros behind it.
    srb.CDBByte[4] = 64;
    std::memset(device.tmpBuffer(), 0, 64);
    const bool answered = SendPassThrough(device, srb) == SS_COMP;
    LogText(device, std::string(1, letter) + ": " + std::to_string(type) + " - ( ");
    if (entry != nullptr) {
      SetName(*entry, DeviceNameOf(entry->HaId, entry->Target, entry->Lun, letter, device.tmpBuffer(), answered));
      LogText(device, entry->Name.data());
    }
    // Every drive is closed after its INQUIRY, whatever CloseFH says.
    CloseDriveHandle(device);
    LogText(device, ")\r\n");
  }
  // Drives without an address go behind the others, on adapters above the highest real one.
  if (opened > 0 && !unaddressed.empty()) {
    // Only the front entries are searched. With drives on HaId 0 and 1, the unaddressed drives get
    // 2, 3 and so on, in the order they were found.
    const uint32_t adapter = AdapterAboveAll(std::span<const TDeviceEntry>(device.Devices.data(), device.NoOfDevices));
    for (std::size_t k = 0; k < unaddressed.size(); ++k) {
      TDeviceEntry moved = device.Devices[kBackEntry - k];
      moved.HaId = adapter + static_cast<uint32_t>(k);
      const std::string name = moved.Name.data();
      // The name is rebuilt from the new address plus the old name from its comma on. "0:0:0,E: X
      // " on adapter 2 becomes "2:0:0,E: X". A name without a comma keeps only the address.
      SetName(moved, Trimmed(std::to_string(moved.HaId) + ":0:0" + name.substr(std::min(name.find(','), name.size()))));
      device.Devices[device.NoOfDevices++] = moved;
    }
  }
  // True when any drive opened, even if none got an entry.
  return opened > 0;
}

}  // namespace kbp
