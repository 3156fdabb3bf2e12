// Keeps the machine awake while a disc is written, erased or verified, or an image built: a
// desktop that suspends after its idle minutes would cut a long write in the middle and ruin
// the disc. logind holds the block for as long as the descriptor it hands out stays open, so
// the block also ends when the program dies, however it dies.
#pragma once

#include <string>

namespace platform {

class SleepInhibitor {
 public:
  SleepInhibitor() = default;
  ~SleepInhibitor() { Release(); }
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Asks logind on the system bus to block sleep and the idle action for `reason` (the
  // operation, as the desktop shows it), giving up the block held before. False, and nothing
  // said, where no logind answers (a bare session, a container): the operation runs all the same.
  bool Take(const std::string& reason);
  // Gives the block up; nothing when none is held.
  void Release();
  [[nodiscard]] bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
