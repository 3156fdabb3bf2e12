// An owned, zero-terminated UTF-16 string that can also be absent ("nil"): the form in
// which entries keep their names and source paths. One allocation holds the length and
// the characters, so an entry pays eight bytes per name beyond the text itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kbp {

class WideName {
 public:
  WideName() = default;
  explicit WideName(std::u16string_view text) { Assign(text); }
  WideName(WideName&&) noexcept = default;
  WideName& operator=(WideName&&) noexcept = default;
  WideName(const WideName&) = delete;
  WideName& operator=(const WideName&) = delete;

  void Assign(std::u16string_view text) {
    const auto length = static_cast<uint32_t>(text.size());
    auto block = std::make_unique_for_overwrite<char16_t[]>(kHeader + text.size() + 1);
    std::memcpy(block.get(), &length, sizeof length);
    if (!text.empty()) std::memcpy(block.get() + kHeader, text.data(), text.size() * sizeof(char16_t));
    block[kHeader + text.size()] = u'\0';
    data_ = std::move(block);
  }
  void Reset() { data_.reset(); }

  [[nodiscard]] bool IsNil() const { return data_ == nullptr; }
  explicit operator bool() const { return data_ != nullptr; }

  [[nodiscard]] std::size_t Length() const {
    if (!data_) return 0;
    uint32_t length = 0;
    std::memcpy(&length, data_.get(), sizeof length);
    return length;
  }
  [[nodiscard]] bool Empty() const { return Length() == 0; }

  // The text; empty when nil.
  [[nodiscard]] std::u16string_view View() const {
    return data_ ? std::u16string_view(data_.get() + kHeader, Length()) : std::u16string_view();
  }
  // Zero-terminated text, or nullptr when nil.
  [[nodiscard]] const char16_t* CStr() const { return data_ ? data_.get() + kHeader : nullptr; }
  [[nodiscard]] std::u16string Str() const { return std::u16string(View()); }

  // Bytes of the text's allocation, for accounting.
  [[nodiscard]] std::size_t AllocatedBytes() const {
    return data_ ? (kHeader + Length() + 1) * sizeof(char16_t) : 0;
  }

 private:
  static constexpr std::size_t kHeader = sizeof(uint32_t) / sizeof(char16_t);
  std::unique_ptr<char16_t[]> data_;
};

}  // namespace kbp
