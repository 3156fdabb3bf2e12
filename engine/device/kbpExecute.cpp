// The drive list, the selected drive, and ExecuteCommand: the one place where a request block
// gets its address, the write-address rule of DeviceCan(DC_CLEAR_WRITE_ADDRESS_HIGH), its log
// line and its sense turned into DeviceError.
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

#include "engine/device/kbpCapabilities.h"
#include "engine/device/kbpCommandLog.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpSPTI.h"
#include "engine/device/kbpTransport.h"
#include "engine/device/kbpWNASPI32.h"
#include "platform/dynlib.h"

namespace kbp {

TSCSIDevice::TSCSIDevice() = default;
TSCSIDevice::~TSCSIDevice() { CloseDevice(*this); }

namespace {

// What InitializeASPI keeps of the record it resets.
struct TKept {
  bool BurnProof, FinalizeDisc, CloseFH;
  platform::MessageWindow* Window;
  uint32_t PendingTimeoutMs;
};

void Reset(TSCSIDevice& device) {
  const TKept kept{device.BurnProof, device.FinalizeDisc, device.CloseFH, device.hWNDFE, device.PendingTimeoutMs};
  CloseDevice(device);
  device.AspiLibrary.reset();
  device.SendASPI32Command = nullptr;
  device.Scratch.fill(0);
  device.Devices.fill(TDeviceEntry{});
  device.NoOfDevices = 0;
  device.UnopenedDrives.clear();
  device.DriveLetter = '?';
  device.DeviceType = 0;
  device.LastWinError = 0;
  device.DoNotUseSPTI = false;
  device.ASPIInitialized = false;
  device.UsingSPTI = false;
  device.srbdi = TSRB_GetDiskInfo{};
  device.SelectedDevice = 0;
  device.HaID = kNoHost;
  device.Target = device.Lun = kNoAddress;
  device.Medium = mtUNKNOWN;
  device.LastSenseInfo = TSENSE{};
  device.FailureSense = TSENSE{};
  device.TargetBusy = false;
  device.NoDrive = false;
  device.DeviceError = 0;
  device.DeviceBufferSize = 0;
  device.DeviceBufferPosition = 0;
  device.TrackInformation = TTrackInformation{};
  device.DiscInformation = TDiscInformation{};
  device.BGFDI = TDiscInformation{};
  device.ConfigHeader = TConfigHeader{};
  device.ModePage2A = TModePage2A{};
  device.dc = TDC{};
  device.TV = false;
  device.QuickErase = false;
  device.ModePage05 = TModePage05{};
  device.WriteSpeed = device.ReadSpeed = 0;
  device.TestWrite = false;
  device.BurnProof = kept.BurnProof;
  device.FinalizeDisc = kept.FinalizeDisc;
  device.CloseFH = kept.CloseFH;
  device.hWNDFE = kept.Window;
  device.PendingTimeoutMs = kept.PendingTimeoutMs;
}

// No drive answered the command: the library knows none at the address, or the pass-through
// found no device behind the node (or no node to open).
bool NoDriveAnswered(const TSCSIDevice& device, uint8_t answer) {
  if (answer == SS_NO_DEVICE) return true;
  if (!device.UsingSPTI || answer == SS_COMP) return false;
  const uint32_t error = device.LastWinError;
  return error == ENODEV || error == ENXIO || error == ENOENT || error == EBADF;
}

// Bytes below blank in the INQUIRY identity are shown as blanks.
std::string CleanField(const uint8_t* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return text;
}

}  // namespace

std::string DeviceNameOf(uint32_t haId, uint8_t target, uint8_t lun, char letter, const uint8_t* inquiry,
                         bool inquiryCompleted) {
  std::string vendor, product, revision;
  if (inquiryCompleted && inquiry[0] == 5) {
    vendor = CleanField(inquiry + 8, 8);
    product = CleanField(inquiry + 16, 16);
    revision = CleanField(inquiry + 32, 4);
  }
  return std::to_string(haId) + ":" + std::to_string(target) + ":" + std::to_string(lun) + "," + letter + ": " +
         vendor + " " + product + " " + revision + " ";
}

bool InitializeASPI(TSCSIDevice& device, bool doNotUseSPTI, const std::string& aspiLibraryPath,
                    const std::string& logFile) {
  Reset(device);
  if (!logFile.empty()) OpenCommandLog(device, logFile);
  InitCommandNames(device.cn);
  device.NoOfDevices = 0;
  device.DoNotUseSPTI = doNotUseSPTI;
  if (!doNotUseSPTI && ScanPassThroughDrives(device)) {
    device.ASPIInitialized = true;
    device.UsingSPTI = true;
    return true;
  }
  device.NoOfDevices = 0;
  return ScanLibraryDrives(device, aspiLibraryPath);
}

std::string GetDeviceName(const TSCSIDevice& device, uint8_t index) {
  if (index >= device.NoOfDevices) return {};
  return std::string(device.Devices[index].Name.data());
}

bool SelectDevice(TSCSIDevice& device, uint8_t index) {
  device.HaID = kNoHost;
  device.Target = device.Lun = kNoAddress;
  device.DeviceType = 255;
  device.DriveLetter = '?';
  device.bmWTotal = device.bmWSize = device.bmRTotal = device.bmRSize = 0;
  if (index >= device.NoOfDevices) return false;
  const TDeviceEntry& entry = device.Devices[index];
  device.SelectedDevice = index;
  device.HaID = entry.HaId;
  device.Target = entry.Target;
  device.Lun = entry.Lun;
  device.DriveLetter = entry.DriveLetter;
  device.DeviceType = entry.DeviceType;
  CloseDriveHandle(device);
  const bool answered = Inquiry(device, device.tmpBuffer());
  // A drive reports a power-on reset or a new disc once, to the next command but INQUIRY: taken
  // here, it would otherwise refuse the capabilities reading and leave the drive looking as if
  // it could do nothing.
  TestUnitReady(device);
  ReadCapabilities(device);
  return answered;
}

bool SelectDeviceByLetter(TSCSIDevice& device, char letter) {
  if (letter == '\0' || device.NoOfDevices == 0) return false;
  bool selected = false;
  for (uint8_t i = 0; i < device.NoOfDevices; ++i) {
    if (device.Devices[i].DriveLetter == letter) selected = SelectDevice(device, i);
  }
  return selected;
}

uint8_t ExecuteCommand(TSCSIDevice& device, SRB_ExecSCSICmd& srb) {
  if (!device.ASPIInitialized || device.HaID == kNoHost || device.Target == kNoAddress) {
    // Refused before any drive saw it: there is none to answer, and the sense and busy state
    // of an earlier command must not be taken for this one's (an old "not ready" or "no sense"
    // would be retried and waited on for minutes).
    device.NoDrive = true;
    device.TargetBusy = false;
    device.LastSenseInfo = TSENSE{};
    srb.SRB_Status = SS_ERR;
    return SS_ERR;
  }
  // The block's adapter is a byte, as the library's interface has it: the library's adapters
  // are numbered from 0 and fit. The pass-through leg addresses the drive by its node instead,
  // whatever its host number.
  srb.SRB_HaId = static_cast<uint8_t>(device.HaID);
  srb.SRB_Target = device.Target;
  srb.SRB_Lun = device.Lun;
  srb.SRB_SenseLen = kSenseLength;
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  if (device.TV && srb.CDBByte[0] == SCSI_WRITE10) {
    srb.CDBByte[2] = 0;
    srb.CDBByte[3] = 0;
  }
  const uint8_t answer = device.UsingSPTI ? SendPassThrough(device, srb) : SendThroughLibrary(device, srb);
  if (device.fdbg != nullptr) {
    LogText(device, CommandLogLine(srb, device.cn[srb.CDBByte[0]], LogTimeNow(), device.UsingSPTI, device.LastWinError));
  }
  device.TargetBusy = answer != SS_PENDING && answer != SS_COMP && srb.SRB_TargStat == STATUS_BUSY;
  device.NoDrive = NoDriveAnswered(device, answer);
  std::memcpy(&device.LastSenseInfo, srb.SenseArea, sizeof device.LastSenseInfo);
  if (device.LastSenseInfo.AddSenseCode != 0) {
    device.DeviceError = static_cast<uint16_t>(device.LastSenseInfo.AddSenseCode * 256 + device.LastSenseInfo.AddSenQual);
  }
  return srb.SRB_Status;
}

void CloseDevice(TSCSIDevice& device) {
  CloseCommandLog(device);
  CloseDriveHandle(device);
}

void CloseDriveHandle(TSCSIDevice& device) {
  if (device.Handle >= 0) ::close(static_cast<int>(device.Handle));
  device.Handle = -1;
}

}  // namespace kbp
