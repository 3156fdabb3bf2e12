// The transfer measurement around READ (10) and WRITE (10): running totals and averages since
// the drive was selected, and a ring of the last transfers for the current rate. The
// application polls the figures from its own thread while a worker transfers; they are
// display values, so a stale one is acceptable.
#include "engine/device/kbpBenchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>

#include "engine/device/kbpCapabilities.h"
#include "engine/device/kbpCommands.h"

namespace kbp {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kBlockSize = 2048;
constexpr double kLargestFigure = 65535.0;

// Milliseconds with their fraction: a transfer shorter than a millisecond still adds its time,
// so the average never divides bytes by a total of nothing.
double TickCountMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

uint64_t PerformanceCounter() { return static_cast<uint64_t>(Clock::now().time_since_epoch().count()); }

// A rate beyond what the 16-bit figure holds shows as its largest value instead of wrapping
// round to a small one.
uint16_t Figure(double value) { return static_cast<uint16_t>(std::min(value, kLargestFigure)); }

void AddSample(TSCSIDevice& device, uint64_t bytes, uint64_t ticks) {
  int32_t index = device.qIndex.load();
  if (index < 0 || index >= static_cast<int32_t>(kBenchmarkSamples)) index = 0;
  device.qTime[static_cast<std::size_t>(index)] = ticks;
  device.qBytes[static_cast<std::size_t>(index)] = bytes;
  device.qIndex = index + 1;
}

// Bytes per second over the ring, rounded up; 0 while it holds no time or no bytes.
double CurrentRate(const TSCSIDevice& device) {
  uint64_t ticks = 0;
  uint64_t bytes = 0;
  for (std::size_t i = 0; i < kBenchmarkSamples; ++i) {
    ticks += device.qTime[i].load();
    bytes += device.qBytes[i].load();
  }
  const double ms = static_cast<double>(ticks) * device.QPFreq;
  if (ms <= 0 || bytes == 0) return 0;
  return std::ceil(static_cast<double>(bytes) / ms * 1000.0);
}

// KiB/s over everything moved since the totals were zeroed, to the nearest whole figure.
uint16_t Average(double bytes, double ms) {
  if (ms / 1000.0 <= 0) return 0;
  return Figure(std::nearbyint((bytes / 1024.0) / (ms / 1000.0)));
}

// The poller receives the figure of its previous call, and the current rate is stored for the
// next one.
uint16_t TakeFigure(std::atomic<uint16_t>& stored, const TSCSIDevice& device) {
  return stored.exchange(Figure(std::ceil(CurrentRate(device) / 1024.0)));
}

}  // namespace

void ResetBenchmark(TSCSIDevice& device) {
  for (std::size_t i = 0; i < kBenchmarkSamples; ++i) {
    device.qTime[i] = 0;
    device.qBytes[i] = 0;
  }
  device.qIndex = 0;
  device.QPFreq = 1000.0 * static_cast<double>(Clock::period::num) / static_cast<double>(Clock::period::den);
}

uint16_t BMWriteSpeed(TSCSIDevice& device) { return TakeFigure(device.bmWriteSpeed, device); }

uint16_t BMReadSpeed(TSCSIDevice& device) { return TakeFigure(device.bmReadSpeed, device); }

bool ReadBlocks(TSCSIDevice& device, uint32_t lba, uint16_t count, void* buffer) {
  device.bmRStart = TickCountMs();
  if (device.bmAvgReadSpeed == 0) device.bmAvgReadSpeed = CurrentReadSpeed(device);
  const uint64_t bytes = uint64_t{count} * kBlockSize;
  const uint64_t t0 = PerformanceCounter();
  device.bmRSize += static_cast<double>(bytes);
  const uint8_t status = SendRead10(device, lba, count, buffer);
  device.bmRStop = TickCountMs();
  device.bmRTotal += device.bmRStop - device.bmRStart;
  device.bmAvgReadSpeed = Average(device.bmRSize, device.bmRTotal);
  ++device.bmRCounter;
  AddSample(device, bytes, PerformanceCounter() - t0);
  return status == SS_COMP;
}

bool WriteBlocks(TSCSIDevice& device, uint32_t lba, uint16_t count, uint32_t size, const void* buffer) {
  if (device.bmAvgWriteSpeed == 0) device.bmAvgWriteSpeed = CurrentWriteSpeed(device);
  device.bmWStart = TickCountMs();
  const uint64_t t0 = PerformanceCounter();
  device.bmWSize += size;
  const uint8_t status = SendWrite10(device, lba, count, size, buffer);
  AddSample(device, size, PerformanceCounter() - t0);
  device.bmWStop = TickCountMs();
  device.bmWTotal += device.bmWStop - device.bmWStart;
  device.bmAvgWriteSpeed = Average(device.bmWSize, device.bmWTotal);
  ++device.bmWCounter;
  return status == SS_COMP;
}

}  // namespace kbp
