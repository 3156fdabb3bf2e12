// What the engine and an ASPI-style library (the virtual recorder among them) exchange: the
// request blocks, the completion event, the sense data and the codes of the ASPI calls, and
// the MMC vocabulary every command builder and every drive model speaks (opcodes, sense keys,
// the medium types). The library includes this header and nothing else of the engine, so it
// includes nothing of the engine itself.
//
// The request blocks keep the field order of the ASPI for Win32 records. On 64-bit Linux the
// data buffer pointer and the completion event are pointer-sized, so the offsets after them
// move; each block's layout is spelt out below and checked at compile time, because two
// separately built binaries must agree on it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kbp {

// --- ASPI calls ------------------------------------------------------------------------------

// SRB_Cmd: what a request block asks.
inline constexpr uint8_t SC_HA_INQUIRY = 0x00;     // host adapter inquiry
inline constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;  // execute a SCSI command
inline constexpr uint8_t SC_GET_DISK_INFO = 0x06;  // drive information (its drive letter)

// SRB_Status.
inline constexpr uint8_t SS_PENDING = 0x00;      // still running; the completion event follows
inline constexpr uint8_t SS_COMP = 0x01;         // completed without error
inline constexpr uint8_t SS_ERR = 0x04;          // completed with an error
inline constexpr uint8_t SS_INVALID_CMD = 0x80;  // an SRB_Cmd the library does not know
inline constexpr uint8_t SS_INVALID_HA = 0x81;   // no such host adapter
inline constexpr uint8_t SS_NO_DEVICE = 0x82;    // no device at that address
inline constexpr uint8_t SS_INVALID_SRB = 0xE0;  // the request block itself is malformed

// SRB_HaStat: what the host adapter reports besides the target's status.
inline constexpr uint8_t HASTAT_OK = 0x00;
inline constexpr uint8_t HASTAT_DO_DU = 0x12;  // data overrun or underrun: the buffer does not fit the transfer

// SRB_Flags.
inline constexpr uint8_t SRB_DIR_IN = 0x08;        // data from the device
inline constexpr uint8_t SRB_DIR_OUT = 0x10;       // data to the device
inline constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;  // signal SRB_PostProc when a pending command ends

// SRB_TargStat: the SCSI status the target answered.
inline constexpr uint8_t STATUS_GOOD = 0x00;
inline constexpr uint8_t STATUS_CHKCOND = 0x02;
inline constexpr uint8_t STATUS_BUSY = 0x08;

// Sense bytes the engine asks for (SRB_SenseLen) and the room the block has for them.
inline constexpr uint8_t kSenseLength = 24;
inline constexpr std::size_t kSenseAreaSize = 32;

// The completion event of a request block. It belongs to the requester, who fills in Signal;
// a library that answered SS_PENDING calls Signal once, from any thread, after it has written
// the block's results. A plain record with a function pointer, so that the two binaries share
// no class layout beyond it.
struct TCompletionEvent {
  void (*Signal)(TCompletionEvent* Event) = nullptr;
};

// Fixed-format sense data (response code 70h): 18 bytes and room for more.
struct TSENSE {
  uint8_t ErrorCode;
  uint8_t SegmentNum;
  uint8_t SenseKey;
  uint8_t InfoByte0, InfoByte1, InfoByte2, InfoByte3;
  uint8_t AddSenLen;
  uint8_t ComSpecInf0, ComSpecInf1, ComSpecInf2, ComSpecInf3;
  uint8_t AddSenseCode;
  uint8_t AddSenQual;
  uint8_t FieldRepUCode;
  uint8_t SenKeySpec15, SenKeySpec16, SenKeySpec17;
  uint8_t AddSenseBytes[14];
};
static_assert(sizeof(TSENSE) == 32);
static_assert(offsetof(TSENSE, SenseKey) == 2 && offsetof(TSENSE, AddSenseCode) == 12 &&
              offsetof(TSENSE, AddSenQual) == 13 && offsetof(TSENSE, SenKeySpec15) == 15);

// SC_EXEC_SCSI_CMD. Offsets on 64-bit Linux:
//   0 SRB_Cmd  1 SRB_Status  2 SRB_HaId  3 SRB_Flags  4 SRB_Hdr_Rsvd (4)  8 SRB_Target  9 SRB_Lun
//   10 SRB_Rsvd1 (2)  12 SRB_BufLen (4)  16 SRB_BufPointer (8)  24 SRB_SenseLen  25 SRB_CDBLen
//   26 SRB_HaStat  27 SRB_TargStat  28 (4 bytes of alignment)  32 SRB_PostProc (8)
//   40 SRB_Rsvd2 (4)  44 SRB_Rsvd3 (16)  60 CDBByte (16)  76 SenseArea (32)  108 (4) = 112 bytes.
// Builders clear the whole block before filling it.
struct SRB_ExecSCSICmd {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint16_t SRB_Rsvd1;
  uint32_t SRB_BufLen;
  uint8_t* SRB_BufPointer;
  uint8_t SRB_SenseLen;
  uint8_t SRB_CDBLen;
  uint8_t SRB_HaStat;
  uint8_t SRB_TargStat;
  TCompletionEvent* SRB_PostProc;
  uint32_t SRB_Rsvd2;
  uint8_t SRB_Rsvd3[16];
  uint8_t CDBByte[16];
  uint8_t SenseArea[kSenseAreaSize];
};

// SC_HA_INQUIRY: 60 bytes; HA_Count is the number of host adapters.
struct SRB_HAInquiry {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t HA_Count;
  uint8_t HA_SCSI_ID;
  uint8_t HA_ManagerId[16];
  uint8_t HA_Identifier[16];
  uint8_t HA_Unique[16];
  uint16_t HA_Rsvd1;
};

// SC_GET_DISK_INFO: 24 bytes; SRB_Int13HDriveInfo is the drive letter's index ('A' = 0).
struct TSRB_GetDiskInfo {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint8_t SRB_DriveFlags;
  uint8_t SRB_Int13HDriveInfo;
  uint8_t SRB_Heads;
  uint8_t SRB_Sectors;
  uint8_t SRB_Rsvd1[10];
};

static_assert(sizeof(void*) == 8, "the request block layout is laid down for 64-bit systems");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8 && offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12 &&
              offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16 && offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 24 &&
              offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 27 && offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 32 &&
              offsetof(SRB_ExecSCSICmd, SRB_Rsvd2) == 40 && offsetof(SRB_ExecSCSICmd, CDBByte) == 60 &&
              offsetof(SRB_ExecSCSICmd, SenseArea) == 76 && sizeof(SRB_ExecSCSICmd) == 112);
static_assert(offsetof(SRB_HAInquiry, HA_Count) == 8 && offsetof(SRB_HAInquiry, HA_Unique) == 42 &&
              sizeof(SRB_HAInquiry) == 60);
static_assert(offsetof(TSRB_GetDiskInfo, SRB_Target) == 8 && offsetof(TSRB_GetDiskInfo, SRB_Int13HDriveInfo) == 11 &&
              sizeof(TSRB_GetDiskInfo) == 24);

// The library's entry points, as dlsym finds them. GetASPI32SupportInfo answers SS_COMP in
// bits 8-15 and the number of host adapters in bits 0-7; SendASPI32Command takes any of the
// request blocks above (told apart by SRB_Cmd) and answers its SRB_Status.
extern "C" {
using TGetASPI32SupportInfo = uint32_t (*)();
using TSendASPI32Command = uint32_t (*)(void* Srb);
}

// --- MMC ---------------------------------------------------------------------------------------

// Operation codes of the commands the engine sends.
inline constexpr uint8_t SCSI_TEST_UNIT_READY = 0x00;
inline constexpr uint8_t SCSI_REZERO_UNIT = 0x01;
inline constexpr uint8_t SCSI_REQUEST_SENSE = 0x03;
inline constexpr uint8_t SCSI_FORMAT_UNIT = 0x04;
inline constexpr uint8_t SCSI_INQUIRY = 0x12;
inline constexpr uint8_t SCSI_START_STOP_UNIT = 0x1B;
inline constexpr uint8_t SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL = 0x1E;
inline constexpr uint8_t SCSI_READ_FORMAT_CAPACITIES = 0x23;
inline constexpr uint8_t SCSI_READ_CAPACITY = 0x25;
inline constexpr uint8_t SCSI_READ10 = 0x28;
inline constexpr uint8_t SCSI_WRITE10 = 0x2A;
inline constexpr uint8_t SCSI_SYNCHRONIZE_CACHE = 0x35;
inline constexpr uint8_t SCSI_READ_TOC_PMA_ATIP = 0x43;
inline constexpr uint8_t SCSI_GET_CONFIGURATION = 0x46;
inline constexpr uint8_t SCSI_GET_EVENT_STATUS_NOTIFICATION = 0x4A;
inline constexpr uint8_t SCSI_READ_DISC_INFORMATION = 0x51;
inline constexpr uint8_t SCSI_READ_TRACK_INFORMATION = 0x52;
inline constexpr uint8_t SCSI_RESERVE_TRACK = 0x53;
inline constexpr uint8_t SCSI_MODE_SELECT10 = 0x55;
inline constexpr uint8_t SCSI_MODE_SENSE10 = 0x5A;
inline constexpr uint8_t SCSI_CLOSE_TRACK_SESSION = 0x5B;
inline constexpr uint8_t SCSI_READ_BUFFER_CAPACITY = 0x5C;
inline constexpr uint8_t SCSI_SEND_CUE_SHEET = 0x5D;
inline constexpr uint8_t SCSI_BLANK = 0xA1;
inline constexpr uint8_t SCSI_SET_STREAMING = 0xB6;
inline constexpr uint8_t SCSI_SET_CD_SPEED = 0xBB;
inline constexpr uint8_t SCSI_SEND_DVD_STRUCTURE = 0xBF;

// Sense keys.
inline constexpr uint8_t SENSE_NO_SENSE = 0x0;
inline constexpr uint8_t SENSE_NOT_READY = 0x2;
inline constexpr uint8_t SENSE_MEDIUM_ERROR = 0x3;
inline constexpr uint8_t SENSE_HARDWARE_ERROR = 0x4;
inline constexpr uint8_t SENSE_ILLEGAL_REQUEST = 0x5;
inline constexpr uint8_t SENSE_UNIT_ATTENTION = 0x6;

// The medium in a drive: the key of every per-medium rule.
enum TMedium : uint8_t {
  mtUNKNOWN = 0,
  mtCDROM,
  mtCDR,
  mtCDRW,
  mtDVDROM,
  mtDVDR,
  mtDVDRAM,
  mtDVDRW,  // exists, but no query answers it
  mtDVDRWRO,
  mtDVDRWSR,
  mtDVDPLUSRW,
  mtDVDPLUSR,
  mtDVDPLUSRDL,
  mtBDROM,
  mtBDRSR,
  mtBDRRR,
  mtBDRE,
  mtHDDVDROM,
  mtHDDVDR,
  mtHDDVDRAM,
  mtDDCDROM,
  mtDDCDR,
  mtDDCDRW,
};
static_assert(mtDDCDRW == 22);

}  // namespace kbp
