#include "platform/tempfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Joined(std::string folder, const std::string& name) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder != "/") folder += '/';
  return folder + name;
}

std::string FolderPath() {
  // The runtime folder is private to the user and emptied at logout, the best place; the
  // variable is only trusted when it names a real folder by an absolute path.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    return Joined(runtime, "morvik");
  }
  const char* tmp = std::getenv("TMPDIR");
  return Joined(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "morvik-" + std::to_string(::geteuid()));
}

// Why the folder at `path` could not be opened as one, told from what sits there.
std::string NotAFolderReason(const std::string& path, int openError) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return "the temporary folder " + path + " is a symbolic link; remove the link";
    if (!S_ISDIR(st.st_mode)) return "the temporary folder " + path + " is not a folder; remove it";
  }
  return "cannot open the temporary folder " + path + ": " + std::strerror(openError);
}

// Opens the private folder, making it when missing, and checks that nobody but the user can
// reach into it. The descriptor lets the caller create files relative to the very folder that
// was checked, whatever happens to the path meanwhile.
int OpenPrivateFolder(const std::string& path, std::string* error) {
  bool created = false;
  if (::mkdir(path.c_str(), kFolderMode) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    SetError(error, "cannot create the temporary folder " + path + ": " + std::strerror(errno));
    return -1;
  }
  // A link in the folder's place is refused, not followed: in a shared /tmp anybody can plant
  // one pointing at a folder of theirs, and would then read the log and the images.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, NotAFolderReason(path, errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetError(error, "cannot examine the temporary folder " + path + ": " + std::strerror(errno));
    ::close(fd);
    return -1;
  }
  const uid_t user = ::geteuid();
  if (st.st_uid != user) {
    SetError(error, "the temporary folder " + path + " belongs to user " + std::to_string(st.st_uid) +
                        ", not to this user (" + std::to_string(user) + "); remove it");
    ::close(fd);
    return -1;
  }
  // The umask may have taken bits from a folder made just now; it is ours, so it gets exactly
  // the mode it should have. One that was already there is left as its owner made it.
  if (created && (st.st_mode & 07777) != kFolderMode) {
    if (::fchmod(fd, kFolderMode) != 0) {
      SetError(error, "cannot set the mode of the temporary folder " + path + ": " + std::strerror(errno));
      ::close(fd);
      return -1;
    }
    st.st_mode = (st.st_mode & ~static_cast<mode_t>(07777)) | kFolderMode;
  }
  if ((st.st_mode & 0077) != 0) {
    SetError(error, "the temporary folder " + path + " is open to other users (mode " + ModeText(st.st_mode) +
                        "); make it private with 'chmod 700 " + path + "' or remove it");
    ::close(fd);
    return -1;
  }
  if ((st.st_mode & 0700) != 0700) {
    SetError(error, "the temporary folder " + path + " does not let its owner read, write and enter it (mode " +
                        ModeText(st.st_mode) + "); make it 'chmod 700 " + path + "' or remove it");
    ::close(fd);
    return -1;
  }
  return fd;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::string PrivateTempFolder(std::string* error) {
  const std::string path = FolderPath();
  const int fd = OpenPrivateFolder(path, error);
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

int CreatePrivateFile(const std::string& name, std::string* error) {
  if (!IsPlainName(name)) {
    SetError(error, "'" + name + "' is not a plain file name for the temporary folder");
    return -1;
  }
  const std::string folderPath = FolderPath();
  const int folder = OpenPrivateFolder(folderPath, error);
  if (folder < 0) return -1;
  const std::string path = Joined(folderPath, name);
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  const int openError = errno;
  ::close(folder);
  if (fd < 0) {
    SetError(error, openError == ELOOP ? path + " is a symbolic link; refused to write through it"
                                       : "cannot create " + path + ": " + std::strerror(openError));
    return -1;
  }
  // A file that was there already keeps its old mode through the truncation; the mode asked
  // for applies only to a new one, and then less the umask.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || ((st.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0)) {
    SetError(error, "cannot make " + path + " private: " + std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace platform
