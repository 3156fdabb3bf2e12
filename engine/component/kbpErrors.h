// The engine's error numbers and their texts, and the messages by which worker threads
// report the end of their operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/messagewindow.h"

namespace kbp {

// Pending error numbers. Any number not listed is a device error: additional sense code
// times 256 plus its qualifier.
inline constexpr uint32_t kErrorNone = 0;
inline constexpr uint32_t kErrorNotPrepared = 1;
inline constexpr uint32_t kErrorOpeningFile = 2;
inline constexpr uint32_t kErrorCreatingFile = 3;
inline constexpr uint32_t kErrorAborted = 4;

// Messages posted to the component's hidden window.
inline constexpr uint32_t WM_ERASE_DONE = platform::WM_USER + 101;     // 1125
inline constexpr uint32_t WM_WRITE_DONE = platform::WM_USER + 102;     // 1126
inline constexpr uint32_t WM_VERIFY_DONE = platform::WM_USER + 103;    // 1127
inline constexpr uint32_t WM_SMARTREF_DONE = platform::WM_USER + 104;  // 1128

// Texts of an error number; `fileName` is the path errors 2 and 3 name (nullopt: none set).
std::string ErrorText(uint32_t number, const std::optional<std::u16string>& fileName);
std::u16string ErrorTextW(uint32_t number, const std::optional<std::u16string>& fileName);

}  // namespace kbp
