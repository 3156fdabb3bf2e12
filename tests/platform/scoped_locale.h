// Sets the program's locale for one test and puts the previous one back afterwards, so the
// order in which tests run does not matter.
#pragma once

#include <clocale>
#include <string>

namespace platform_test {

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False when the system does not have the locale (the previous one is still in force).
  [[nodiscard]] bool Active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

}  // namespace platform_test
