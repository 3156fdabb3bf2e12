// Runs a command function of ours (arguments, output stream, error stream) in-process and
// captures what it prints.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace morvik::test {

struct CapturedRun {
  int status;
  std::string out;
  std::string err;
};

inline std::string ReadAllOf(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

using CommandFunction = int (*)(const std::vector<std::string>&, std::FILE*, std::FILE*);

inline CapturedRun RunCapturing(CommandFunction command, const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = command(args, out, err);
  CapturedRun run{status, ReadAllOf(out), ReadAllOf(err)};
  std::fclose(out);
  std::fclose(err);
  return run;
}

}  // namespace morvik::test
