// Plain records with the shapes of the Windows records that the engine's interfaces are
// written against: find data, file times and broken-down system times. They carry no
// behaviour; the functions that fill them live in findfile.h and systime.h.
#pragma once

#include <cstdint>

namespace platform {

// The first message number free for a program's private use.
inline constexpr uint32_t WM_USER = 1024;

// File attribute bits as they appear in find data.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, split in two halves.
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;

  [[nodiscard]] uint64_t Value() const {
    return (static_cast<uint64_t>(dwHighDateTime) << 32) | dwLowDateTime;
  }
  static FILETIME FromValue(uint64_t v) {
    return FILETIME{static_cast<uint32_t>(v & 0xFFFFFFFFu), static_cast<uint32_t>(v >> 32)};
  }
};

// A broken-down calendar time; every field is 16 bits wide.
struct SYSTEMTIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;      // 1..12
  uint16_t wDayOfWeek = 0;  // 0 = Sunday
  uint16_t wDay = 0;        // 1..31
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;

  friend bool operator==(const SYSTEMTIME&, const SYSTEMTIME&) = default;
};

inline constexpr int MAX_PATH = 260;
inline constexpr int ALTERNATE_NAME_LENGTH = 14;

// Identity of the object a find-data record describes (device and inode of the followed
// object). Windows find data has no such field; the engine uses it to notice a folder that
// is already being added further up the same tree.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What the system says of the object beyond Windows' fields (lstat for an object listed as it
// is, stat for a followed link): what a disc carrying Linux attributes records. Times are UTC.
struct SourceStat {
  uint32_t Mode = 0;  // st_mode: type bits and permissions; 0 when not filled
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  uint32_t Links = 0;
  uint64_t RDev = 0;
  int64_t AccessSeconds = 0;
  uint32_t AccessNanoseconds = 0;
  int64_t ModifySeconds = 0;
  uint32_t ModifyNanoseconds = 0;
  int64_t ChangeSeconds = 0;
  uint32_t ChangeNanoseconds = 0;
};

// Find data: one record with wide (UTF-16) names, one with 8-bit names in the system code page.
template <typename Char>
struct FindData {
  uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  uint32_t dwReserved0 = 0;
  uint32_t dwReserved1 = 0;
  Char cFileName[MAX_PATH] = {};
  Char cAlternateFileName[ALTERNATE_NAME_LENGTH] = {};
  FileIdentity Identity;
  SourceStat Stat;
};
using WIN32_FIND_DATAW = FindData<char16_t>;
using WIN32_FIND_DATAA = FindData<char>;

}  // namespace platform
