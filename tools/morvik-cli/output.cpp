#include "tools/morvik-cli/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace morvik::cli {

namespace {

// A file whose bytes a write would destroy.
bool HoldsData(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); }

std::string ExistsText(const std::string& output) { return "'" + output + "' exists; give --force to replace it"; }

// The file a link leads to, else the path itself.
std::string Resolved(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

}  // namespace

std::string ReplaceProblem(const std::string& output, bool force) {
  if (force || IsStandardOutput(output)) return {};
  struct stat st {};
  // A link that leads nowhere is there too: writing through it would create what it names.
  if (::stat(output.c_str(), &st) == 0 ? HoldsData(st) : ::lstat(output.c_str(), &st) == 0) return ExistsText(output);
  return {};
}

std::string StandardOutputProblem(std::FILE* out) {
  if (::isatty(::fileno(out)) == 0) return {};
  return "standard output is a terminal; send it to a file or a pipe (-o - > FILE.iso)";
}

bool WritesInPlace(const std::string& output) {
  struct stat st {};
  return IsStandardOutput(output) || (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
}

StreamOutput::StreamOutput(const std::string& output, std::FILE* out) {
  if (IsStandardOutput(output)) {
    // What the stream already holds goes before the bytes written here.
    std::fflush(out);
    fd_ = ::fileno(out);
  } else {
    fd_ = ::open(output.c_str(), O_WRONLY | O_CLOEXEC);
    owned_ = fd_ >= 0;
  }
  if (fd_ < 0) {
    error_ = errno;
  } else if (!file_.OpenStream(fd_)) {
    error_ = file_.Error();
  }
}

StreamOutput::~StreamOutput() {
  if (owned_) ::close(fd_);
}

bool StreamOutput::Write(const uint8_t* bytes, std::size_t count) {
  if (file_.WriteAll(bytes, count)) return true;
  error_ = file_.Error();
  return false;
}

const char* StreamOutput::Error() const { return std::strerror(error_); }

ImageTarget::~ImageTarget() {
  if (!created_) return;
  // Only the file created here: one that took its name since is someone else's.
  struct stat st {};
  if (::lstat(output_.c_str(), &st) == 0 && st.st_dev == created_->first && st.st_ino == created_->second) {
    ::unlink(output_.c_str());
  }
}

bool ImageTarget::Choose(bool force, std::string& error) {
  written_ = output_;
  struct stat st {};
  if (::stat(output_.c_str(), &st) == 0) {
    if (HoldsData(st) && !force) {
      error = ExistsText(output_);
      return false;
    }
    return S_ISREG(st.st_mode) ? ChooseBeside(error) : true;
  }
  const int fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (::fstat(fd, &st) == 0) created_.emplace(st.st_dev, st.st_ino);
    ::close(fd);
    return true;
  }
  if (errno == EEXIST && !force) {
    error = ExistsText(output_);
    return false;
  }
  // Anything else (no such folder, no permission, a link to nothing with --force): the
  // engine tries the path and says why it cannot create it.
  return true;
}

bool ImageTarget::ChooseBeside(std::string& error) {
  beside_.emplace(Resolved(output_));
  if (!beside_->Create()) {
    error = "cannot create an image file beside '" + output_ + "': " + beside_->Error();
    return false;
  }
  written_ = beside_->TemporaryPath();
  return true;
}

bool ImageTarget::Commit(std::string& error) {
  created_.reset();
  if (beside_ && !beside_->Commit()) {
    error = "cannot replace '" + output_ + "': " + beside_->Error() + "; it is left as it was";
    return false;
  }
  return true;
}

}  // namespace morvik::cli
