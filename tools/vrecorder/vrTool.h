// morvik-vrecorder: the virtual recorder's drives, from the command line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vrecorder {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// add LETTER [--vendor V] [--product P] [--revision R] | list | remove LETTER | --help
int RunTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace vrecorder
