// A shared library loaded at run time: dlopen on opening, dlclose when the object goes.
#pragma once

#include <string>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at `path` (a name without a slash is looked for on the library path);
  // false, with the reason in Error(), when it cannot be loaded. A library already open is
  // closed first.
  bool Open(const std::string& path);
  void Close();
  [[nodiscard]] bool IsOpen() const { return handle_ != nullptr; }

  // The address of an exported symbol, or nullptr (the reason in Error()).
  void* Symbol(const std::string& name);
  [[nodiscard]] const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform
