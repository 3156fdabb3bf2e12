/*
 * Turns a command line into checked values, and any problem into a thrown TFailure carrying its
 * exit status and message, so every helper here either returns a valid value or stops the command.
 * ParseArguments splits options from operands and takes the first operand as the drive letter. The
 * other helpers check the operands and option values it returns.
 */
#include "tools/vrecorder/vrToolSupport.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

namespace vrecorder::tool {

// Every refusal made here exits with kExitFailed.
void Refuse(std::string message) { throw TFailure{kExitFailed, std::move(message)}; }

std::string SystemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string DriveName(char letter) { return std::string("drive ") + letter; }

std::string DamagedMessage(char letter, const std::string& why) {
  return DriveName(letter) + ": " + why + "; run 'morvik-vrecorder eject " + letter + "' to discard it";
}

namespace {

// Only a single character counts: "c" becomes 'C', while "" or "cd" become '\0' and are refused.
char LetterFrom(const std::string& text) {
  const char c = text.size() == 1 ? text[0] : '\0';
  const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper < 'A' || upper > 'Z') Refuse("'" + text + "' is no drive letter (A to Z)");
  return upper;
}

}  // namespace

TArguments ParseArguments(const std::vector<std::string>& args, std::size_t least, std::size_t most,
                          std::initializer_list<TOption> known) {
  const std::string& command = args.front();
  TArguments parsed;
  std::vector<std::string> operands;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is an operand, not an option.
    if (arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    const auto option = std::find_if(known.begin(), known.end(), [&](const TOption& o) { return o.Name == arg; });
    if (option == known.end()) WrongUsage(command, "unknown option '" + arg + "'");
    if (parsed.Has(arg)) WrongUsage(command, arg + " given twice");
    // The value is always the next argument, even one starting with '-', and ++i skips it so it is
    // never read as an operand.
    if (option->TakesValue && i + 1 >= args.size()) WrongUsage(command, arg + " needs a value");
    parsed.Options[arg] = option->TakesValue ? args[++i] : std::string();
  }
  if (operands.empty()) WrongUsage(command, "give a drive LETTER");
  // The letter is not counted: "load c img" gives operands {"c", "img"} and a count of 1.
  const std::size_t count = operands.size() - 1;
  if (count < least || count > most) WrongUsage(command, count < least ? "too few operands" : "too many operands");
  parsed.Letter = LetterFrom(operands.front());
  parsed.Operands.assign(operands.begin() + 1, operands.end());
  return parsed;
}

uint64_t NumberFrom(const std::string& command, const std::string& text, uint64_t least, uint64_t most,
                    const std::string& what) {
  uint64_t n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  // from_chars takes no sign or spaces, "12x" stops early so ptr != end, and values past uint64_t
  // give result_out_of_range.
  if (text.empty() || ec != std::errc{} || ptr != end || n < least || n > most) {
    WrongUsage(command, what + " takes a number from " + std::to_string(least) + " to " + std::to_string(most) +
                            ", not '" + text + "'");
  }
  return n;
}

const std::string& Printable(const std::string& text, const std::string& what) {
  // Bytes from 0x80 up pass, so UTF-8 text is kept.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    Refuse(what + " takes printable text only");
  }
  return text;
}

TMediumKind MediumFrom(const std::string& name) {
  const std::optional<TMediumKind> kind = MediumNamed(name);
  if (!kind) Refuse("unknown medium '" + name + "' (one of " + MediaText(AllMedia()) + ")");
  return *kind;
}

std::vector<TMediumKind> MediaFrom(const std::string& list) {
  std::string bad;
  const std::optional<std::vector<TMediumKind>> media = ParseMedia(list, bad);
  if (!media) Refuse("unknown medium '" + bad + "' (one of " + MediaText(AllMedia()) + ")");
  // An empty list parses without error but is still refused here.
  if (media->empty()) Refuse("a drive takes at least one medium");
  return *media;
}

}  // namespace vrecorder::tool
