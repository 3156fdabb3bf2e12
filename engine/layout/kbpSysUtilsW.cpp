/*
 * Converts an 8-bit find-data record to the wide form and reads zero-terminated text out of
 * fixed-size buffers.
 */
#include "engine/layout/kbpSysUtilsW.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"

namespace kbp {

std::u16string_view FixedView(const char16_t* buffer, std::size_t capacity) {
  // When no zero lies within capacity, the view spans the whole buffer, so a full, unterminated
  // name is read without going past its end.
  const char16_t* end = std::find(buffer, buffer + capacity, u'\0');
  return {buffer, static_cast<std::size_t>(end - buffer)};
}

std::string_view FixedView(const char* buffer, std::size_t capacity) {
  const char* end = std::find(buffer, buffer + capacity, '\0');
  return {buffer, static_cast<std::size_t>(end - buffer)};
}

platform::WIN32_FIND_DATAW FindDataAToW(const platform::WIN32_FIND_DATAA& a) {
  platform::WIN32_FIND_DATAW w;
  w.dwFileAttributes = a.dwFileAttributes;
  w.ftCreationTime = a.ftCreationTime;
  w.ftLastAccessTime = a.ftLastAccessTime;
  w.ftLastWriteTime = a.ftLastWriteTime;
  w.nFileSizeHigh = a.nFileSizeHigh;
  w.nFileSizeLow = a.nFileSizeLow;
  w.dwReserved0 = a.dwReserved0;
  w.dwReserved1 = a.dwReserved1;
  w.Identity = a.Identity;
  w.Stat = a.Stat;
  // Each name is read up to its zero, converted through the system code page, and written back cut
  // to fit its fixed wide buffer with a terminator.
  CopyToFixed(w.cFileName, platform::MAX_PATH,
              platform::SystemToWide(FixedView(a.cFileName, platform::MAX_PATH)));
  CopyToFixed(w.cAlternateFileName, platform::ALTERNATE_NAME_LENGTH,
              platform::SystemToWide(FixedView(a.cAlternateFileName, platform::ALTERNATE_NAME_LENGTH)));
  return w;
}

}  // namespace kbp
