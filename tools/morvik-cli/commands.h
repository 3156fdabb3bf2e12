// The commands of morvik-cli, as functions of their arguments and output streams so that
// tests can run them without starting a process.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace morvik::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// plan [--joliet|--no-joliet] [--iso1999] PATH...
int RunPlan(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// image -o OUT.iso [--volume LABEL] [--no-joliet] [--udf] [--iso1999] [--boot FILE]
//       [--dedupe] [--cache MB] PATH...
int RunImage(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// ls IMAGE
int RunLs(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace morvik::cli
