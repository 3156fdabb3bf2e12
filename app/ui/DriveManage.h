// The drive's door and the system's view of its disc: a machine drive through its device node,
// a virtual recorder's through the component, which speaks only to the selected drive.
#pragma once

#include <string>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::ui {

// Whether the system sees a volume in the drive: a disc with data on it.
bool DiscInDrive(char letter, const std::string& devRoot, kbp::TKilnBurnerPro& burner);
// Opens or closes the drive's tray; a drive that cannot do it is left as it is.
void MoveTray(char letter, const std::string& devRoot, kbp::TKilnBurnerPro& burner, bool open);

}  // namespace morvik::ui
