// The help texts of morvik-cli's commands. Each command keeps its own text beside its argument
// parser; `COMMAND --help` prints it alone and `morvik-cli --help` lists them all, so an option
// is described in one place only.
#pragma once

#include <string>
#include <string_view>

namespace morvik::cli {

struct CommandHelp {
  // The command line after "morvik-cli ", e.g. "ls IMAGE".
  std::string_view synopsis;
  // What the command does, then its options, one per line; lines end with '\n' and stay
  // within 72 columns so that they still fit when the overall help indents them.
  std::string_view about;
  std::string_view options;
};

// What `COMMAND --help` prints: a usage line, then what the command does and its options.
inline std::string CommandUsage(const CommandHelp& help) {
  return "Usage: morvik-cli " + std::string(help.synopsis) + "\n\n" + std::string(help.about) +
         "\nOptions:\n" + std::string(help.options);
}

// Puts `indent` before every line of `text`.
inline std::string Indented(std::string_view text, std::string_view indent) {
  std::string result;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    result.append(indent).append(text.substr(start, next - start));
    start = next;
  }
  return result;
}

// A command's entry in the overall help: its synopsis, with the rest indented beneath it.
inline std::string CommandSummary(const CommandHelp& help) {
  return "  " + std::string(help.synopsis) + "\n" + Indented(help.about, "      ") +
         Indented(help.options, "      ");
}

}  // namespace morvik::cli
