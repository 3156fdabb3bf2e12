/*
 * Formats and writes the command log. InitCommandNames fills the opcode-to-name table the record
 * keeps. After each command, CommandLogLine turns the finished request block, a LogTimeNow stamp
 * and the name from that table into one text line, which LogText appends to the record's open
 * file. Opening either kind of log first closes the one already open, so a record holds at most
 * one file in fdbg, and each new log begins with the same first line.
 */
#include "engine/device/kbpCommandLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/tempfolder.h"

namespace kbp {

namespace {

// People compare logs of different drives line by line, so every name keeps its width.
constexpr std::pair<uint8_t, const char*> kCommandNames[] = {
    {0x00, "TEST UNIT READY       "}, {0x01, "REWIND UNIT           "}, {0x03, "REQUEST SENSE         "},
    {0x04, "FORMAT UNIT           "}, {0x12, "INQUIRY               "}, {0x1B, "START STOP UNIT       "},
    {0x1E, "PREVENT/ALLOW REMOVAL "}, {0x23, "READ FORMAT CAPACITIES"}, {0x25, "READ CAPACITY         "},
    {0x28, "READ (10)             "}, {0x2A, "WRITE (10)            "}, {0x2B, "SEEK (10)             "},
    {0x2E, "WRITE AND VERIFY (10) "}, {0x2F, "VERIFY (10)           "}, {0x35, "SYNCHRONIZE CACHE     "},
    {0x42, "READ SUB-CHANNEL      "}, {0x43, "READ TOC/PMA/ATIP     "}, {0x45, "PLAY AUDIO (10)       "},
    {0x46, "GET CONFIGURATION     "}, {0x47, "PLAY AUDIO MSF        "}, {0x4A, "GET EVENT/STATUS NOTIF"},
    {0x4B, "PAUSE/RESUME          "}, {0x4E, "STOP PLAY/SCAN        "}, {0x51, "READ DISC INFORMATION "},
    {0x52, "READ TRACK INFORMATION"}, {0x53, "RESERVE TRACK         "}, {0x54, "SEND OPC INFORMATION  "},
    {0x55, "MODE SELECT (10)      "}, {0x58, "REPAIR TRACK          "}, {0x5A, "MODE SENSE (10)       "},
    {0x5B, "CLOSE TRACK/SESSION   "}, {0x5C, "READ BUFFER CAPACITY  "}, {0x5D, "SEND CUE SHEET        "},
    {0xA1, "BLANK                 "}, {0xA2, "SEND EVENT            "}, {0xA3, "SEND KEY              "},
    {0xA4, "REPORT KEY            "}, {0xA5, "PLAY AUDIO (12)       "}, {0xA6, "LOAD/UNLOAD CD/DVD    "},
    {0xA7, "SET READ AHEAD        "}, {0xA8, "READ (12)             "}, {0xAA, "WRITE (12)            "},
    {0xAC, "GET PERFORMANCE       "}, {0xAD, "READ DVD STRUCTURE    "}, {0xB6, "SET STREAMING         "},
    {0xB9, "READ CD MSF           "}, {0xBA, "SCAN                  "}, {0xBB, "SET CD SPEED          "},
    {0xBD, "MECHANISM STATUS      "}, {0xBE, "READ CD               "}, {0xBF, "SEND DVD STRUCTURE    "},
};

// Written as the first line of every log, by both openers.
constexpr const char* kFirstLine = "GetKilnBVersion";
// Caps the data bytes dumped per line: a 2,048-byte read shows only its first 100 bytes (300
// characters of hex), while a shorter transfer shows all of its bytes.
constexpr std::size_t kLoggedDataBytes = 100;

// Formats into a 96-byte piece and appends it; vsnprintf cuts longer output to 95 characters plus
// the terminator rather than writing past the piece.
__attribute__((format(printf, 2, 3))) void Append(std::string& line, const char* format, ...) {
  char piece[96];
  va_list values;
  va_start(values, format);
  std::vsnprintf(piece, sizeof piece, format, values);
  va_end(values);
  line += piece;
}

}  // namespace

void InitCommandNames(std::array<std::string, 256>& names) {
  // Every entry is emptied first, so a table filled before keeps no stale name; opcodes missing
  // from kCommandNames then log with an empty name.
  names.fill(std::string());
  for (const auto& [opcode, name] : kCommandNames) names[opcode] = name;
}

TLogTime LogTimeNow() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Only minute, second and millisecond of the epoch count are kept, so the stamp wraps every
  // hour: 3,723,456 ms gives 62 % 60 = 2 minutes, 3,723 % 60 = 3 seconds and 456 ms, logged as
  // 02:03:456.
  return TLogTime{static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                  static_cast<unsigned>(ms % 1000)};
}

std::string CommandLogLine(const SRB_ExecSCSICmd& srb, const std::string& name, const TLogTime& time,
                           bool passThrough, uint32_t lastWinError) {
  std::string line;
  const auto address = reinterpret_cast<uintptr_t>(srb.SRB_BufPointer);
  // A buffer off a 4-byte boundary slows some drivers down; the log names it.
  if (address % 4 != 0) Append(line, "- NAL -> %" PRIXPTR " ", address);
  Append(line, "%02u:%02u:%03u ", time.Minute, time.Second, time.Millisecond);
  line += name;
  // Fixed-width hex fields keep the columns aligned: opcode, flags, CDB length,
  // adapter:target:LUN, status, and the buffer length in at least five hex digits.
  Append(line, " (%02X) {%02X:%02X} - %01X:%01X:%01X <%02X> [%05X] ", srb.CDBByte[0], srb.SRB_Flags, srb.SRB_CDBLen,
         srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun, srb.SRB_Status, srb.SRB_BufLen);
  // CDB bytes 1 to 15 are printed whatever SRB_CDBLen says, so the bytes past a short command come
  // out as the block holds them (zero in blocks from CommandBlock).
  for (std::size_t i = 1; i < 16; ++i) Append(line, "%02X ", srb.CDBByte[i]);
  line += "| ";
  // A block with no data pointer shows no data even when SRB_BufLen is non-zero; the dump reads
  // the buffer after the command, so a read shows what arrived.
  const std::size_t shown = srb.SRB_BufPointer == nullptr ? 0 : std::min<std::size_t>(srb.SRB_BufLen, kLoggedDataBytes);
  for (std::size_t i = 0; i < shown; ++i) Append(line, "%02X ", srb.SRB_BufPointer[i]);
  // Bytes 12 and 13 of the sense area, the additional sense code and qualifier in fixed-format
  // sense data, end every line.
  Append(line, "%02X:%02X", srb.SenseArea[12], srb.SenseArea[13]);
  // lastWinError holds the errno of a pass-through call, so it is appended only when passThrough
  // is set.
  if (passThrough) Append(line, ", %u", lastWinError);
  line += "\r\n";
  return line;
}

bool OpenCommandLog(TSCSIDevice& device, const std::string& path) {
  // Closing first means reopening never leaks the previous FILE; "wb" then truncates a file
  // already at path, and binary mode writes the CR LF line ends byte for byte.
  CloseCommandLog(device);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;  // logging stays off; the caller goes on
  device.fdbg = file;
  LogText(device, std::string(kFirstLine) + "\r\n");
  return true;
}

bool OpenFixedCommandLog(TSCSIDevice& device) {
  CloseCommandLog(device);
  // In the user's private folder, created without following a link planted under the name.
  const int fd = platform::CreatePrivateFile(kFixedLogName, nullptr);
  if (fd < 0) return false;
  // The FILE takes over the descriptor, so CloseCommandLog's fclose closes both; if fdopen fails,
  // the descriptor is closed here instead.
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  device.fdbg = file;
  LogText(device, std::string(kFirstLine) + "\r\n");
  return true;
}

bool CloseCommandLog(TSCSIDevice& device) {
  if (device.fdbg == nullptr) return false;
  std::fclose(device.fdbg);
  // Resetting fdbg after fclose keeps LogText and a second close from using the freed FILE.
  device.fdbg = nullptr;
  return true;
}

void LogText(TSCSIDevice& device, const std::string& text) {
  // With logging off, each call returns at once. The flush after every write puts each line in the
  // file before the next command runs, so a log stays complete up to a hang or an abrupt end of
  // the program.
  if (device.fdbg == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), device.fdbg);
  std::fflush(device.fdbg);
}

}  // namespace kbp
