// The device record: the drives found, the selected one, and everything known about it. The
// component holds one by value; worker threads receive a pointer. One thread issues commands
// at a time (the caller's, or the one operation's worker); the fields the application polls
// while a worker transfers are atomics, read as display values.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/kbpSCSIDefs.h"
#include "engine/layout/kbpDefs.h"
#include "engine/layout/kbpNotify.h"

namespace platform {
class MessageWindow;
class DynamicLibrary;
}  // namespace platform

namespace kbp {

struct TLibraryRequest;  // one request on its way through the library (kbpWNASPI32.cpp)

inline constexpr std::size_t kMaxDevices = 26;
inline constexpr std::size_t kDeviceNameSize = 128;
inline constexpr uint8_t kNoAddress = 255;  // target or LUN of no drive
// Host numbers are the kernel's: machines with many USB or iSCSI hosts pass 255, so no host
// is told by a value no host number reaches, not by the byte's 255.
inline constexpr uint32_t kNoHost = UINT32_MAX;

// One drive found by InitializeASPI.
struct TDeviceEntry {
  char DriveLetter = '?';
  uint8_t DeviceType = 0;
  uint32_t HaId = 0;  // the library's adapter, or the system's host number
  uint8_t Target = 0;
  uint8_t Lun = 0;
  std::array<char, kDeviceNameSize> Name{};  // NUL-terminated
};

// An optical drive the pass-through search found but could not open, so that it is missing
// from the list: a front end can then say why instead of showing nothing.
struct TUnopenedDrive {
  char DriveLetter = '?';  // the letter it would have had
  std::string Node;        // its device node
  int OsError = 0;         // errno of the last attempt to open it
};

// The capabilities page (2Ah) as the drive returns it (bytes 0 to 63; 16-bit fields in host
// order once read), and the maxima of its default-values form.
struct TModePage2A {
  uint8_t PageCode;
  uint8_t PageLen;
  uint8_t ReadInfo;
  uint8_t WriteInfo;
  uint8_t OtherInfo;  // bit 7: buffer-underrun-free recording
  uint8_t CDDASupported;
  uint8_t Lock;
  uint8_t SepChanVol;
  uint16_t MaxReadSpeed;
  uint16_t NumVolLevels;
  uint16_t BufferSize;
  uint16_t CurReadSpeed;
  uint8_t Reserved16;
  uint8_t BCK;
  uint16_t MaxWriteSpeed;
  uint16_t CurWriteSpeed;
  uint8_t Others[50];
  uint16_t DeviceMaxReadSpeed;
  uint16_t DeviceMaxWriteSpeed;
};
static_assert(sizeof(TModePage2A) == 76 && offsetof(TModePage2A, MaxWriteSpeed) == 18 &&
              offsetof(TModePage2A, DeviceMaxReadSpeed) == 72);

// The reply of GET CONFIGURATION for one feature, as received (big-endian), except
// CurrentProfile, which DiscIs turns to host order.
struct TConfigHeader {
  uint32_t DataLength;
  uint16_t Reseverd1;
  uint16_t CurrentProfile;
  uint16_t FeatureCode;
  uint8_t Version;
  uint8_t AdditionalLength;
  uint8_t info;
  uint8_t OtherData[101];
};
static_assert(offsetof(TConfigHeader, FeatureCode) == 8 && offsetof(TConfigHeader, info) == 12);
inline constexpr uint16_t kConfigHeaderSize = 114;

// What the drive can do, as flags read from its capabilities page and features.
struct TDC {
  bool Read_CDR, Read_CDRW, Read_Method2, Read_DVDR, Read_DVDRW, Read_DVDRAM, Read_DVDPLUSR, Read_DVDPLUSRDL,
      Read_DVDPLUSRW, Read_DVDROM, Read_BDROM, Read_BDR, Read_BDRE, Read_HDDVDROM, Read_HDDVDR, Read_HDDVDRAM,
      Write_CDR, Write_CDRW, Write_DVDR, Write_DVDRW, Write_DVDRAM, Write_DVDPLUSR, Write_DVDPLUSRDL,
      Write_DVDPLUSRW, Write_BDR, Write_BDRE, Write_HDDVDR, Write_HDDVDRAM, TestWrite, UnderRunProtection;
};

// The disc information block as received (not byte-swapped).
struct TDiscInformation {
  uint8_t DataLen[2];
  uint8_t info;  // bits 1..0 disc status, bits 3..2 state of the last session, bit 4 erasable
  uint8_t FirstTrack;
  uint8_t Sessions;
  uint8_t FirstTrackOfLastSession;
  uint8_t LastTrackOfLastSession;
  uint8_t info2;
  uint8_t DiscType;
  uint8_t Resvd1, Resvd2, Resvd3;
  uint8_t DiscIdentification[4];
  uint8_t Resvd4[48];
};
static_assert(sizeof(TDiscInformation) == 64);

// The track information block; DataLength and the six 32-bit fields in host order once read.
struct TTrackInformation {
  uint16_t DataLength;
  uint8_t TrackNumber;
  uint8_t SessionNumber;
  uint8_t Reserved1;
  uint8_t info1;  // bits 3..0 track mode
  uint8_t info2;  // bit 6 blank, bit 5 packet, bit 4 fixed packet, bits 3..0 data mode
  uint8_t Reserved2;
  uint32_t TrackStartAddress;
  uint32_t NextWritableAddress;
  uint32_t FreeBlocks;
  uint32_t FixedPacketSize;
  uint32_t TrackSize;
  uint32_t LastRecordedAddress;
  uint8_t TrackNumber2;
  uint8_t SessionNumber2;
  uint8_t Res3, Res4, Res5, Res6;
};
inline constexpr uint8_t kTrackInformationSize = 38;

// The write parameters page (05h) as the engine builds it, bytes numbered as in the page.
struct TModePage05 {
  uint8_t PageCode;
  uint8_t PageLen;
  uint8_t WriteType;  // bit 6 BUFE, bit 5 LS_V, bit 4 test write, bits 3..0 write type
  uint8_t TrackMode;  // bits 7..6 multi-session, bit 5 FP, bits 3..0 track mode
  uint8_t DBType;
  uint8_t LinkSize;
  uint8_t Res6;
  uint8_t Init_App_Code;
  uint8_t SessionFormat;
  uint8_t Res9;
  uint8_t PacketSize[4];   // big-endian
  uint8_t PauseLength[2];  // big-endian
  uint8_t MediaCatNo[16];
  uint8_t ISRC[16];
  uint8_t SubHeader[4];
  uint8_t Vendors[20];
};
static_assert(sizeof(TModePage05) == 72);

inline constexpr std::size_t kBenchmarkSamples = 64;
inline constexpr std::size_t kTmpBufferSize = 65535;

struct TSCSIDevice {
  TSCSIDevice();
  ~TSCSIDevice();
  TSCSIDevice(const TSCSIDevice&) = delete;
  TSCSIDevice& operator=(const TSCSIDevice&) = delete;

  // --- The transport -----------------------------------------------------------------------
  intptr_t Handle = -1;                       // open descriptor of the selected drive
  platform::MessageWindow* hWNDFE = nullptr;  // the component's hidden window, or none
  // tmpBuffer (65,535 bytes) with tmpBuffer2 directly behind it: a 65,536-byte transfer from
  // tmpBuffer takes the first byte of tmpBuffer2, which stays zero.
  std::array<uint8_t, kTmpBufferSize + 65537> Scratch{};
  uint8_t* tmpBuffer() { return Scratch.data(); }
  uint8_t* tmpBuffer2() { return Scratch.data() + kTmpBufferSize; }
  std::array<std::string, 256> cn;  // command names by opcode, for the log
  std::array<TDeviceEntry, kMaxDevices> Devices{};
  uint8_t NoOfDevices = 0;
  std::vector<TUnopenedDrive> UnopenedDrives;  // of the last search, in letter order
  char DriveLetter = '?';
  uint8_t DeviceType = 255;
  uint32_t LastWinError = 0;  // errno of the last pass-through call
  bool CloseFH = false;       // close the drive after every command
  bool DoNotUseSPTI = false;
  bool ASPIInitialized = false;
  bool UsingSPTI = false;
  // Shared with every request the library was left holding after its wait ran out: the
  // library stays loaded until it can no longer complete one, whatever InitializeASPI does.
  std::shared_ptr<platform::DynamicLibrary> AspiLibrary;
  // The request and data memory that commands through the library reuse while they complete.
  std::shared_ptr<TLibraryRequest> LibraryRequest;
  // Requests the library still holds after their wait ran out, counted since the record was
  // made: a caller whose data the library reads in place keeps that data while any is.
  uint32_t RequestsGivenUp = 0;
  // The data of the writes now sent stays where it is, unchanged, for as long as the program
  // runs should a request be given up on: the library may then read it in place.
  bool WriteDataStays = false;
  TSendASPI32Command SendASPI32Command = nullptr;
  // How long a command the library answered pending is waited for. Far above the slowest
  // real command (a full blank or format without the immediate bit), the same bound as the
  // pass-through leg's time-out; a library that never completes is given up on after it.
  uint32_t PendingTimeoutMs = 12000u * 1000u;
  TSRB_GetDiskInfo srbdi{};
  uint8_t SelectedDevice = 0;
  uint32_t HaID = kNoHost;
  uint8_t Target = kNoAddress;
  uint8_t Lun = kNoAddress;
  TMedium Medium = mtUNKNOWN;
  TSENSE LastSenseInfo{};
  TSENSE FailureSense{};  // the sense of the command whose failure ended the last write's data phase
  bool TargetBusy = false;
  // The last command found no drive to answer it: the library has none at the address, the
  // device node is gone (a drive unplugged or removed), or no drive is selected at all.
  // Nothing is worth retrying then.
  bool NoDrive = false;
  std::FILE* fdbg = nullptr;  // the open command log
  // Additional sense code (high byte) and qualifier (low byte) of the last command whose
  // sense had a non-zero code.
  std::atomic<uint16_t> DeviceError{0};

  // --- Drive and disc state ----------------------------------------------------------------
  std::atomic<uint32_t> DeviceBufferSize{0};
  std::atomic<uint32_t> DeviceBufferPosition{0};  // the free part, as the drive reports it
  TTrackInformation TrackInformation{};
  TDiscInformation DiscInformation{};
  TDiscInformation BGFDI{};
  TConfigHeader ConfigHeader{};
  TModePage2A ModePage2A{};
  TDC dc{};
  bool TV = false;  // WRITE (10) goes out with CDB bytes 2 and 3 cleared

  // --- Transfer measurement ----------------------------------------------------------------
  double bmWStart = 0, bmWStop = 0, bmWTotal = 0, bmWSize = 0;
  uint16_t bmWCounter = 0;
  std::atomic<uint16_t> bmWriteSpeed{0};
  std::atomic<uint16_t> bmAvgWriteSpeed{0};
  double bmRStart = 0, bmRStop = 0, bmRTotal = 0, bmRSize = 0;
  uint8_t bmRCounter = 0;
  std::atomic<uint16_t> bmAvgReadSpeed{0};
  std::atomic<uint16_t> bmReadSpeed{0};
  std::array<std::atomic<uint64_t>, kBenchmarkSamples> qTime{};
  std::array<std::atomic<uint64_t>, kBenchmarkSamples> qBytes{};
  std::atomic<int32_t> qIndex{0};
  double QPFreq = 0;  // milliseconds per performance-counter tick

  // --- Operations ----------------------------------------------------------------------------
  TEraseDoneEvent cbEraseDone;
  bool QuickErase = false;
  TModePage05 ModePage05{};
  uint8_t WriteSpeed = 0;  // low bytes of the speeds last given to SetDeviceSpeed
  uint8_t ReadSpeed = 0;
  bool BurnProof = false;
  bool TestWrite = false;
  bool FinalizeDisc = false;
  // Waits for a drive that reports not ready (formatting, blanking, closing) look every
  // NotReadyPollMs and give up after NotReadyLimitMs: a drive that never becomes ready again
  // ends the operation as failed instead of holding it for ever.
  uint32_t NotReadyPollMs = 5000;
  uint32_t NotReadyLimitMs = 15u * 60u * 1000u;
};
using pSCSIDevice = TSCSIDevice*;

inline void NotifyEraseDone(const TSCSIDevice& device, TObject* sender, bool failed) {
  NotifyEraseDone(device.hWNDFE, device.cbEraseDone, sender, failed);
}

}  // namespace kbp
