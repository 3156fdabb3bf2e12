// The command log: a plain-text trace of the drive search and of every command, one line per
// command, for diagnosing drives in the field. Lines are built by pure functions; the record's
// fdbg is the open file (CR LF line ends, 8-bit text).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/device/kbpDeviceTypes.h"

namespace kbp {

// The fixed name of the log DeviceCan(DC_OPEN_FIXED_LOG) opens, in the private temporary folder.
inline constexpr const char* kFixedLogName = "kilnbp.elg";

// Fills the command-name table: 22-character names, blank-padded; other opcodes empty.
void InitCommandNames(std::array<std::string, 256>& names);

struct TLogTime {
  unsigned Minute, Second, Millisecond;  // of the current UTC time
};
// The line of one ended command, CR LF included. `passThrough` adds ", " and the OS error.
std::string CommandLogLine(const SRB_ExecSCSICmd& srb, const std::string& name, const TLogTime& time,
                           bool passThrough, uint32_t lastWinError);
TLogTime LogTimeNow();

// Creates the log at `path` (replacing a file of that name) and writes its first line. False,
// logging off, when it cannot be created.
bool OpenCommandLog(TSCSIDevice& device, const std::string& path);
// Opens the fixed log in the private temporary folder.
bool OpenFixedCommandLog(TSCSIDevice& device);
// False when no log was open.
bool CloseCommandLog(TSCSIDevice& device);
void LogText(TSCSIDevice& device, const std::string& text);

}  // namespace kbp
