// The component's status as the message list names it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvik::app {

// Indexed by the component's ComponentStatus. The spellings are the program's own and are
// kept as users have always seen them.
inline constexpr std::array<std::string_view, 12> kComponentStatusTexts = {
    "Burner is ready.",
    "Writing.",
    "Erasing.",
    "Backgroung format.",
    "Closing disc, please wait.",
    "Closing disc.",
    "Preparing.",
    "Aborting.",
    "Importing session.",
    "Burn error: Aborting.",
    "Verifying.",
    "Gen. Sm. Ref",
};

// The text for a status; empty for a value the table does not know.
constexpr std::string_view ComponentStatusText(uint16_t status) {
  return status < kComponentStatusTexts.size() ? kComponentStatusTexts[status] : std::string_view{};
}

// The status line is added only when the list does not already end with it, so a running
// operation leaves each status it passed through once. `lastLine` is the list's last line,
// empty for an empty list. A status the table does not know adds nothing rather than a blank
// line.
inline std::optional<std::string> StatusLineToAdd(std::string_view lastLine, uint16_t status) {
  const std::string_view text = ComponentStatusText(status);
  if (text.empty() || text == lastLine) return std::nullopt;
  return std::string(text);
}

}  // namespace morvik::app
