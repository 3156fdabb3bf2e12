// Time: file times, local time and its offset from UTC, and the monotonic tick count.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/wintypes.h"

namespace platform {

// Division rounded towards minus infinity: offsets west of Greenwich and instants before
// 1970 must fall on the earlier quarter hour or day, not the later one.
template <typename T>
constexpr T FloorDiv(T a, T b) {
  const T q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A date of the proleptic Gregorian calendar.
struct CivilDate {
  int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// Days from 1970-01-01 to a date, and the date of such a day number (H. Hinnant's algorithms:
// the same answers as counting years of 365 and 366 days from 1970, without the loop).
constexpr int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDiv<int64_t>(year, 400);
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

constexpr CivilDate CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv<int64_t>(z, 146097);
  const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // March = 0
  const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

FILETIME UnixToFileTime(int64_t seconds, uint32_t nanoseconds);
// A time of stat(): the one conversion of file times, so that a time read twice compares equal.
FILETIME FileTimeOf(const timespec& ts);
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
