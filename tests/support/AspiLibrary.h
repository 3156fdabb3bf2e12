// An ASPI-style library (the virtual recorder's) loaded as a host loads it: dlopen, its two
// entry points, and the enumeration a host runs before its first command.
#pragma once

#include <string>

#include "engine/device/kbpSCSIDefs.h"
#include "platform/dynlib.h"

namespace morvik::test {

struct AspiLibrary {
  platform::DynamicLibrary library;
  kbp::TGetASPI32SupportInfo support = nullptr;
  kbp::TSendASPI32Command send = nullptr;

  // Empty on success, else what went wrong. The enumeration reads the drives of the state
  // folder as it is now.
  std::string Open(const char* path) {
    if (!library.Open(path)) return library.Error();
    support = reinterpret_cast<kbp::TGetASPI32SupportInfo>(library.Symbol("GetASPI32SupportInfo"));
    send = reinterpret_cast<kbp::TSendASPI32Command>(library.Symbol("SendASPI32Command"));
    if (support == nullptr || send == nullptr) return std::string(path) + " lacks the ASPI entry points";
    support();
    return {};
  }
};

}  // namespace morvik::test
