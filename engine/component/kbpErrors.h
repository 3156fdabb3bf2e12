// The texts of the engine's error numbers (the numbers themselves are in kbpDefs.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/layout/kbpDefs.h"

namespace kbp {

// Texts of an error number; `fileName` is the path errors 2 and 3 name (nullopt: none set).
std::string ErrorText(uint32_t number, const std::optional<std::u16string>& fileName);
std::u16string ErrorTextW(uint32_t number, const std::optional<std::u16string>& fileName);

}  // namespace kbp
