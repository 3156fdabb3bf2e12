// File systems whose files describe the running system instead of holding data: /proc claims
// the whole address space in one file and reaches back into the tree through every process's
// folders, /sys holds many thousands of entries of one page each, and the others (devpts,
// cgroup, debugfs, tracefs, ...) are of the same kind. Adding "/" must neither weigh nor copy
// them. File systems that hold real files, tmpfs and FUSE among them, are not of this kind.
#pragma once

#include <string>

namespace platform {

// Whether a file system of this type (statfs's f_type) is one of them.
bool IsPseudoFileSystemType(unsigned long type);

// Whether the folder at the native `path` lies on one of them; false when the system cannot
// tell (the folder is gone, or cannot be reached).
bool OnPseudoFileSystem(const std::string& path);

}  // namespace platform
