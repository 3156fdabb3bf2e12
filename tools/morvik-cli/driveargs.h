// What every command that speaks to a drive shares: its options (-d, --aspi, --log), finding
// the drives as the engine does, and selecting one by its letter.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/DriveSession.h"

namespace morvik::cli {

// The help lines of the options every drive command takes, after its own.
#define MORVIK_DRIVE_OPTIONS                                                      \
  "  --aspi[=LIB]     speak to the drives of an ASPI-style library (by default\n" \
  "                   libwnaspi32.so, the virtual recorder) instead of the\n"    \
  "                   machine's optical drives\n"                                 \
  "  --log FILE       write every command sent to a drive to FILE\n"             \
  "  -h, --help       show this command's help and exit\n"

// The help line of --session, the same for every command that reads a session.
#define MORVIK_SESSION_OPTION                                                     \
  "  --session N      the session: 1 is the first, 0 the last (the default,\n"  \
  "                   the volume the system mounts)\n"

// Where no drive is found: someone without a recorder at hand can still try every command on a
// virtual one.
inline constexpr const char* kVirtualDriveHint = "'morvik-vrecorder demo' adds a virtual drive";

struct TDriveArgs {
  bool Help = false;
  bool Aspi = false;
  std::string Library;
  std::string Log;
  std::optional<char> Letter;
};

// A command's own options: called with each argument the common ones do not take, at `i`.
// It returns false when the argument is not one of its options; when it is, it takes its
// value by advancing `i` and sets `error` when the value is bad.
using TOwnOption = std::function<bool(const std::vector<std::string>& args, std::size_t& i, std::string& error)>;

// The options every drive command takes; `-d` only where `needsLetter`. Options are taken in
// order, so a help option answers unless a bad option comes before it. Empty `error` on success.
TDriveArgs ParseDriveArgs(const std::vector<std::string>& args, bool needsLetter, std::string& error,
                          const TOwnOption& own = {});

// A session number option's value: 1 to 99, or 0 for the last session; false with `error` set
// otherwise.
bool ParseSessionNumber(const std::string& option, const std::string& value, uint8_t& session, std::string& error);

// The own options of a command whose only one is "--session N", into `session`.
TOwnOption SessionOption(uint8_t& session);

// The drives found; false with the reason printed when there is none to speak to.
bool FindDrives(kbp::TKilnBurnerPro& burner, const TDriveArgs& a, const char* command, std::FILE* err);

// Tells of each drive of the machine that this user may not open, a line each, and how to get
// in; false when there is none.
bool ReportInaccessibleDrives(const kbp::TKilnBurnerPro& burner, const char* command, std::FILE* err);

// Selects the drive with `letter`; false with the reason printed when there is none such, or
// when the machine's drive with that letter may not be opened by this user.
bool SelectLetter(kbp::TKilnBurnerPro& burner, char letter, const char* command, std::FILE* err);

// Both of the above for a command given -d: the drive is selected when true.
bool OpenDrive(kbp::TKilnBurnerPro& burner, const TDriveArgs& a, const char* command, std::FILE* err);

// The sense of the drive's last refusal as "K/AS/AQ" (hex).
inline std::string SenseOf(const kbp::TKilnBurnerPro& burner) { return jobs::SenseText(burner.LastSense()); }

// The bounds of the waits for a drive that reports not ready, from the environment:
// MORVIK_NOT_READY_POLL_MS (how often the drive is asked again, 5000 by default) and
// MORVIK_NOT_READY_LIMIT_MS (when the wait gives up, 15 minutes by default). Tests shorten them
// to run a drive that never becomes ready within seconds. False with the reason printed when a
// value is not a number of milliseconds.
bool ApplyNotReadyWaits(kbp::TKilnBurnerPro& burner, const char* command, std::FILE* err);

// Before the disc is written or erased: a disc the system has mounted is unmounted through
// udisks2; false, with the mount point printed, when it stays mounted. --yes does not skip it.
bool FreeMountedDisc(char letter, const char* command, std::FILE* err);

// Whether the drive answers with a disc in it; false with the reason printed otherwise.
bool CheckDiscPresent(kbp::TKilnBurnerPro& burner, char letter, const char* command, std::FILE* err);

// A usage error: the reason, a pointer to the command's help, and the usage exit status.
int UsageError(const char* command, const std::string& error, std::FILE* err);

}  // namespace morvik::cli
