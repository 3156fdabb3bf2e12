// The program's private temporary folder, where the command log and temporary images go.
// Nothing is written to a shared folder under a name others could guess and plant first.
#pragma once

#include <string>

namespace platform {

// $XDG_RUNTIME_DIR/morvik when XDG_RUNTIME_DIR is set and is a directory, else
// ${TMPDIR:-/tmp}/morvik-<uid>; created with mode 0700 when missing. One that exists is taken
// only when it is a real directory (not a link), owned by the user, with no access for group
// and others and full access for the user; it is never repaired, since it may be someone
// else's. Empty, with the reason in `error` (when given), when the folder is unusable.
std::string PrivateTempFolder(std::string* error = nullptr);

// Creates (or empties) the file `name` (a plain name, no folders) in the private temporary
// folder for writing, with mode 0600, without following a link planted under that name. The
// descriptor is closed on exec. -1 with the reason in `error` (when given).
int CreatePrivateFile(const std::string& name, std::string* error = nullptr);

}  // namespace platform
