// What every command of morvik-vrecorder shares: how it fails, how its command line is read,
// and where it prints.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vrecorder/vrMedia.h"
#include "tools/vrecorder/vrTool.h"

namespace vrecorder::tool {

// --- Failures -----------------------------------------------------------------------------------

// A command that cannot go on: its exit status and the one line that says why. Thrown from
// wherever the problem is found, so that every helper can stop the command without each caller
// passing a status up.
struct TFailure {
  int Status;
  std::string Message;
};

[[noreturn]] void Refuse(std::string message);

// Bad usage of `command`, with its synopsis so that the user sees the right form at once.
[[noreturn]] void WrongUsage(const std::string& command, const std::string& why);

// "WHAT: the system's reason" for the error number `error`.
std::string SystemError(const std::string& what, int error = errno);

std::string DriveName(char letter);

// A drive whose disc state cannot be read, with the command that discards it.
std::string DamagedMessage(char letter, const std::string& why);

// --- Arguments ----------------------------------------------------------------------------------

struct TOption {
  std::string_view Name;
  bool TakesValue;
};

// What follows "COMMAND LETTER": operands in order, options by name ("" for a flag).
struct TArguments {
  char Letter = '?';
  std::vector<std::string> Operands;
  std::map<std::string, std::string, std::less<>> Options;

  bool Has(std::string_view name) const { return Options.find(name) != Options.end(); }
  const std::string* Value(std::string_view name) const {
    const auto found = Options.find(name);
    return found == Options.end() ? nullptr : &found->second;
  }
};

// "COMMAND LETTER OPERAND... OPTION..." with `least` to `most` operands after the letter and
// options in any place. Usage errors come before a bad letter: a letter is only looked at when
// the command line has the right shape.
TArguments ParseArguments(const std::vector<std::string>& args, std::size_t least, std::size_t most,
                          std::initializer_list<TOption> known);

uint64_t NumberFrom(const std::string& command, const std::string& text, uint64_t least, uint64_t most,
                    const std::string& what);

// Text that goes into a line of the drive file and into INQUIRY: a line break would start a key
// of its own.
const std::string& Printable(const std::string& text, const std::string& what);

TMediumKind MediumFrom(const std::string& name);
std::vector<TMediumKind> MediaFrom(const std::string& list);

// --- Output -------------------------------------------------------------------------------------

struct TStreams {
  std::FILE* Out;
  std::FILE* Err;
};

}  // namespace vrecorder::tool
