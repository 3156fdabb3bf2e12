// Adding the command line's source paths to a layout, shared by the commands that build one.
#pragma once

#include <cstdio>
#include <string>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::cli {

// Adds one source path to the layout's root: a folder's contents (recursively) or a file.
// Prints the engine's reason and returns false when it cannot.
bool AddSourcePath(kbp::TKilnBurnerPro& burner, const std::string& path, std::FILE* err);

}  // namespace morvik::cli
