/*
 * Turns timer ticks, block positions and speeds into the panel and completion texts, and clamps
 * counts into the int range a progress bar takes. Numbers go through NumberFormat with the
 * separators passed in; ticks are divided by the timer's rate before minutes and seconds are
 * split.
 */
#include "app/logic/ProgressText.h"

#include <algorithm>
#include <limits>

#include "app/logic/Messages.h"

namespace morvik::app {

namespace {

// Blocks are 2048 bytes, so 512 make one MiB: 1024 blocks give 2.00.
double MiB(uint32_t blocks) { return static_cast<double>(blocks) * 2048.0 / 1024.0 / 1024.0; }

}  // namespace

std::string ElapsedText(uint32_t ticks, uint32_t ticksPerSecond) {
  const uint32_t seconds = ticks / ticksPerSecond;
  return std::to_string(seconds / 60) + "min " + std::to_string(seconds % 60) + "s";
}

std::string AmountText(std::string_view prefix, uint32_t position, uint32_t maximum,
                       const NumberSeparators& separators) {
  std::string text(prefix);
  text += FormatGrouped(MiB(position), 2, separators) + "MB of " + FormatGrouped(MiB(maximum), 2, separators) + " MB";
  if (position != 0 && maximum != 0) {
    text += " (" + FormatPlain(static_cast<double>(position) / maximum * 100.0, 2, separators) + "%)";
  }
  return text;
}

std::string SpeedText(double kbPerSecond, const NumberSeparators& separators) {
  return "Speed: " + FormatPlain(kbPerSecond, 2, separators) + " KB/s";
}

std::string ElapsedAndSpeedText(uint32_t ticks, double kbPerSecond, const NumberSeparators& separators) {
  return "ElapsedTime: " + ElapsedText(ticks) + ", " + SpeedText(kbPerSecond, separators);
}

std::string MaxSpeedLabel(uint32_t kbPerSecond) { return std::to_string(kbPerSecond) + " kB/s"; }

BarValues BarOf(uint64_t maximum, uint64_t position) {
  // The top is capped at INT_MAX so both casts stay in range, and the position is capped at that
  // capped top, not at the raw maximum.
  const uint64_t top = std::min<uint64_t>(maximum, std::numeric_limits<int>::max());
  return {static_cast<int>(top), static_cast<int>(std::min(position, top))};
}

BarValues CacheBar(uint32_t cacheSizeMiB, uint64_t fillBytes) {
  // A 128 MiB cache becomes 131072 KiB; 3000000 bytes of fill become 2929 KiB, with the remainder
  // dropped.
  return BarOf(static_cast<uint64_t>(cacheSizeMiB) * 1024, fillBytes / 1024);
}

std::string WritingDoneLine(bool failed, uint32_t ticks) {
  return (failed ? kWritingDoneWithError : kWritingDone) + ElapsedText(ticks) + ".";
}

std::string ErasingDoneLine(bool failed, uint32_t ticks) {
  // Erase ticks come twenty a second, so 300 of them read "0min 15s".
  return (failed ? kErasingDoneWithError : kErasingDone) + EraseElapsedText(ticks) + ".";
}

}  // namespace morvik::app
