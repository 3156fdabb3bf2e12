// The texts of the progress panels and of the completion lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/logic/NumberFormat.h"

namespace morvik::app {

// The progress timer ticks ten times a second, the erase animation twenty times.
inline constexpr uint32_t kProgressTicksPerSecond = 10;
inline constexpr uint32_t kEraseTicksPerSecond = 20;

// m + "min " + s + "s" for the whole seconds that `ticks` ticks make: 753 progress ticks are
// "1min 15s".
std::string ElapsedText(uint32_t ticks, uint32_t ticksPerSecond = kProgressTicksPerSecond);
inline std::string EraseElapsedText(uint32_t ticks) { return ElapsedText(ticks, kEraseTicksPerSecond); }

inline constexpr char kExecutedPrefix[] = "Executed: ";  // writing
inline constexpr char kDonePrefix[] = "Done: ";          // verifying

// prefix + A + "MB of " + B + " MB (" + P + "%)" for `position` of `maximum` blocks of 2048
// bytes, A and B in MiB as "#,##0.00", P as "0.00". Without the percentage while nothing is
// done yet, and when the maximum is 0 (there is nothing to divide by).
std::string AmountText(std::string_view prefix, uint32_t position, uint32_t maximum,
                       const NumberSeparators& separators = LocaleSeparators());

// "Speed: " + speed as "0.00" + " KB/s".
std::string SpeedText(double kbPerSecond, const NumberSeparators& separators = LocaleSeparators());
// The second panel: "ElapsedTime: " + elapsed + ", " + speed text.
std::string ElapsedAndSpeedText(uint32_t ticks, double kbPerSecond,
                                const NumberSeparators& separators = LocaleSeparators());

// The hidden maximum-speed label: the speed as "#0" + " kB/s".
std::string MaxSpeedLabel(uint32_t kbPerSecond);

// A progress bar's range and position, in one unit and within what a bar holds.
struct BarValues {
  int maximum = 0;
  int position = 0;
};
// `position` of `maximum` in the same unit; the position never beyond the maximum.
BarValues BarOf(uint64_t maximum, uint64_t position);
// The cache bar: the component gives the cache's size in MiB but its fill in bytes. Both are
// weighed in KiB, so that the bar shows the fill (a bar in MiB would round a packet away).
BarValues CacheBar(uint32_t cacheSizeMiB, uint64_t fillBytes);

// "Writing done. Elapsed time: 1min 15s." and the like.
std::string WritingDoneLine(bool failed, uint32_t ticks);
std::string ErasingDoneLine(bool failed, uint32_t ticks);

}  // namespace morvik::app
