// Layouts for tests: memory files whose bytes are a function of their position, so that any
// byte of an image can be checked without a file on disk.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/component/kbpKilnBPro.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "tests/support/Text.h"

namespace morvik::test {

// The byte at `position` of a pattern file: never zero, so that holes cannot pass for data.
inline uint8_t PatternByte(uint64_t position) { return static_cast<uint8_t>(1 + position % 251); }

// `size` bytes of the pattern from `position` on: what a pattern file holds there. Blocks of
// 2048 bytes differ from one to the next, and patterns from different positions differ.
inline std::string PatternText(std::size_t size, uint64_t position = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(PatternByte(position + i));
  return bytes;
}

inline kbp::TGetDataEvent PatternData() {
  return [](kbp::TObject*, kbp::pFileEntry, int64_t position, void* buffer, uint32_t& size) {
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < size; ++i) out[i] = PatternByte(static_cast<uint64_t>(position) + i);
  };
}

// A memory file of `size` pattern bytes under `destPath`, named `name` (and `alternate`).
inline kbp::pFileEntry AddMemoryFile(kbp::TKilnBurnerPro& burner, std::u16string_view destPath,
                                     const std::string& name, int64_t size,
                                     const std::string& alternate = "", uint32_t attributes = 0) {
  kbp::WIN32_FIND_DATAW fd;
  kbp::CopyToFixed(fd.cFileName, platform::MAX_PATH, W(name));
  kbp::CopyToFixed(fd.cAlternateFileName, platform::ALTERNATE_NAME_LENGTH, W(alternate));
  fd.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
  fd.nFileSizeLow = static_cast<uint32_t>(size);
  fd.dwFileAttributes = attributes;
  return burner.InsertMemoryFileW(destPath, fd, PatternData());
}

}  // namespace morvik::test
