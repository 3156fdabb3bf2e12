#include "platform/systime.h"

#include <chrono>
#include <limits>

namespace platform {
namespace {

constexpr uint64_t kTicksPerSecond = 10'000'000;  // file times count 100 ns
constexpr uint32_t kNanosecondsPerTick = 100;

// Largest whole second a FILETIME can hold after 1970.
constexpr int64_t kMaxSecondsAfterUnixEpoch =
    static_cast<int64_t>((std::numeric_limits<uint64_t>::max() - kFileTimeUnixEpoch) / kTicksPerSecond);
constexpr int64_t kSecondsBeforeUnixEpoch = static_cast<int64_t>(kFileTimeUnixEpoch / kTicksPerSecond);

SYSTEMTIME FromTm(const std::tm& tm, uint32_t nanoseconds) {
  SYSTEMTIME st;
  st.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  st.wDay = static_cast<uint16_t>(tm.tm_mday);
  st.wHour = static_cast<uint16_t>(tm.tm_hour);
  st.wMinute = static_cast<uint16_t>(tm.tm_min);
  // A leap second (60) has no place in the Windows record.
  st.wSecond = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  st.wMilliseconds = static_cast<uint16_t>(nanoseconds / 1'000'000);
  return st;
}

// localtime_r keeps the time-zone rules it found first. Re-reading them costs a look at
// /etc/localtime, too much once per file of a large tree, so only the questions about "now"
// (asked once per layout) refresh them.
bool LocalTm(std::time_t when, std::tm& tm) { return localtime_r(&when, &tm) != nullptr; }

bool FreshLocalTm(std::time_t when, std::tm& tm) {
  tzset();
  return LocalTm(when, tm);
}

int32_t OffsetMinutes(const std::tm& tm) { return static_cast<int32_t>(tm.tm_gmtoff / 60); }

// The standard offset of the zone while daylight time is in force: the offset of the nearest
// moment, up to a year away, when it is not. Zones whose rules changed keep the answer of
// their current rules this way, which the C library's `timezone` does not always give.
int32_t StandardOffsetMinutes(std::time_t now, const std::tm& current) {
  constexpr std::time_t kWeek = 7 * 24 * 3600;
  for (std::time_t step = kWeek; step <= 53 * kWeek; step += kWeek) {
    for (const std::time_t when : {now - step, now + step}) {
      std::tm tm{};
      if (localtime_r(&when, &tm) != nullptr && tm.tm_isdst == 0) return OffsetMinutes(tm);
    }
  }
  // A zone that is always on daylight time: take the usual hour.
  return OffsetMinutes(current) - 60;
}

}  // namespace

FILETIME FileTimeOf(const timespec& ts) {
  return UnixToFileTime(static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec));
}

FILETIME UnixToFileTime(int64_t seconds, uint32_t nanoseconds) {
  if (seconds < -kSecondsBeforeUnixEpoch) return FILETIME{};
  if (seconds >= kMaxSecondsAfterUnixEpoch) return FILETIME::FromValue(std::numeric_limits<uint64_t>::max());
  const auto ticksFromFileEpoch = static_cast<uint64_t>(seconds + kSecondsBeforeUnixEpoch) * kTicksPerSecond;
  return FILETIME::FromValue(ticksFromFileEpoch + (nanoseconds % 1'000'000'000u) / kNanosecondsPerTick);
}

void FileTimeToUnix(FILETIME ft, int64_t& seconds, uint32_t& nanoseconds) {
  const uint64_t value = ft.Value();
  const uint64_t wholeSeconds = value / kTicksPerSecond;
  nanoseconds = static_cast<uint32_t>(value % kTicksPerSecond) * kNanosecondsPerTick;
  // Both counts start at the same second boundary, so flooring is the division above.
  seconds = static_cast<int64_t>(wholeSeconds) - kSecondsBeforeUnixEpoch;
}

FILETIME GetSystemTimeAsFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return UnixToFileTime(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
}

SYSTEMTIME FileTimeToSystemTime(FILETIME ft) {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  FileTimeToUnix(ft, seconds, nanoseconds);
  const auto when = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&when, &tm) == nullptr) return SYSTEMTIME{};
  return FromTm(tm, nanoseconds);
}

SYSTEMTIME FileTimeToLocalSystemTime(FILETIME ft) {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  FileTimeToUnix(ft, seconds, nanoseconds);
  std::tm tm{};
  if (!LocalTm(static_cast<std::time_t>(seconds), tm)) return SYSTEMTIME{};
  return FromTm(tm, nanoseconds);
}

SYSTEMTIME AddMinutes(const SYSTEMTIME& t, int32_t minutes) {
  std::tm tm{};
  tm.tm_year = t.wYear - 1900;
  tm.tm_mon = t.wMonth - 1;
  tm.tm_mday = t.wDay;
  tm.tm_hour = t.wHour;
  tm.tm_min = t.wMinute + minutes;
  tm.tm_sec = t.wSecond;
  const std::time_t seconds = timegm(&tm);  // normalises the fields as UTC
  return FileTimeToSystemTime(UnixToFileTime(static_cast<int64_t>(seconds),
                                             static_cast<uint32_t>(t.wMilliseconds) * 1000000u));
}

int32_t LocalUtcOffsetMinutes(std::time_t when) {
  std::tm tm{};
  return LocalTm(when, tm) ? OffsetMinutes(tm) : 0;
}

int32_t LocalUtcOffsetMinutesNow() {
  std::tm tm{};
  return FreshLocalTm(std::time(nullptr), tm) ? OffsetMinutes(tm) : 0;
}

TimeZoneInformation GetTimeZoneInformation() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  TimeZoneInformation info;
  if (!FreshLocalTm(now, tm)) return info;
  const int32_t current = OffsetMinutes(tm);
  if (tm.tm_isdst > 0) {
    const int32_t standard = StandardOffsetMinutes(now, tm);
    info.Bias = -standard;
    info.DaylightBias = -(current - standard);
    info.DaylightInEffect = true;
  } else {
    info.Bias = -current;
  }
  return info;
}

uint32_t GetTickCount() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));  // wraps like the 32-bit original
}

int64_t QueryPerformanceCounter() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

int64_t QueryPerformanceFrequency() { return 1'000'000'000; }

}  // namespace platform
