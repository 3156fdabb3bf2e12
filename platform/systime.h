// Time: file times, local time and its offset from UTC, and the monotonic tick count.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/wintypes.h"

namespace platform {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

FILETIME UnixToFileTime(int64_t seconds, uint32_t nanoseconds);
// Seconds since 1970 (floor) and the nanoseconds within that second.
void FileTimeToUnix(FILETIME ft, int64_t& seconds, uint32_t& nanoseconds);

// The current time as a file time (UTC).
FILETIME GetSystemTimeAsFileTime();

// Split a UTC file time into fields: in UTC, or in local time (the offset in force at that
// moment, as tm_gmtoff gives it). Local conversions use the time-zone rules as last read;
// LocalUtcOffsetMinutesNow and GetTimeZoneInformation read them afresh.
SYSTEMTIME FileTimeToSystemTime(FILETIME ft);
SYSTEMTIME FileTimeToLocalSystemTime(FILETIME ft);

// The same calendar fields `minutes` later (earlier when negative), as plain arithmetic on
// the fields: no time zone is involved.
SYSTEMTIME AddMinutes(const SYSTEMTIME& t, int32_t minutes);

// Offset of local time from UTC in minutes (east positive) at the given moment, and now.
int32_t LocalUtcOffsetMinutes(std::time_t when);
int32_t LocalUtcOffsetMinutesNow();

// What the engine keeps of the time-zone settings: the offsets as Windows expresses them,
// in minutes, with UTC = local time + Bias (+ DaylightBias while daylight time is in force).
struct TimeZoneInformation {
  int32_t Bias = 0;          // -(standard offset)
  int32_t DaylightBias = 0;  // -(daylight offset - standard offset); 0 without daylight time
  bool DaylightInEffect = false;
};
TimeZoneInformation GetTimeZoneInformation();

// Milliseconds from a fixed point, monotonic (wraps like a 32-bit tick count).
uint32_t GetTickCount();
// Monotonic counter in nanoseconds, and its frequency (counts per second).
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();

}  // namespace platform
