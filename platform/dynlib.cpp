#include "platform/dynlib.h"

#include <dlfcn.h>

#include <utility>

namespace platform {

namespace {

std::string LastError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool DynamicLibrary::Open(const std::string& path) {
  Close();
  // Symbols resolved at once, so that a library that cannot work fails here and not at its
  // first call; kept local, so that two libraries may export the same names.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  error_ = handle_ != nullptr ? std::string() : LastError();
  return handle_ != nullptr;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

void* DynamicLibrary::Symbol(const std::string& name) {
  if (handle_ == nullptr) {
    error_ = "no library is open";
    return nullptr;
  }
  ::dlerror();  // a null symbol is told from a missing one by dlerror alone
  void* address = ::dlsym(handle_, name.c_str());
  if (address == nullptr) error_ = LastError();
  return address;
}

}  // namespace platform
