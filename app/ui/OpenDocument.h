// The documents that ship with the program, opened through the desktop.
#pragma once

#include <string>

#include "app/logic/Dialogs.h"

namespace morvik::ui {

// Opens `fileName` from beside the program (or the installation's documentation folder) with
// the desktop's program for it. A missing file, or one that no program opens, is said in a
// message box that names the file: a click that does nothing visible leaves the user guessing.
void OpenShippedDocument(app::Dialogs& dialogs, const std::string& appDir, const char* fileName);

}  // namespace morvik::ui
