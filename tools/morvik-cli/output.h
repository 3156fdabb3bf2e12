// The file that -o names: "-" for standard output, an existing file replaced only when the
// user says so (--force), and an image built where a failure cannot cost the older file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "jobs/DiscCopy.h"
#include "platform/fileio.h"

namespace morvik::cli {

// "-o -": the image goes to standard output.
inline bool IsStandardOutput(const std::string& output) { return output == "-"; }

// What -o may not write to without --force, else an empty text: a file that is there (a
// block device too; a character device or a pipe, /dev/null among them, keeps nothing that
// a write would destroy).
std::string ReplaceProblem(const std::string& output, bool force);

// What -o - may not write to, else an empty text: a terminal, which would show the image.
std::string StandardOutputProblem(std::FILE* out);

// Whether -o names something written as it stands rather than a file made anew: standard
// output, or what is there and is no regular file (a device, a pipe).
bool WritesInPlace(const std::string& output);

// Bytes written in order to a descriptor: standard output, or a device or a pipe opened as it
// is (nothing created or emptied).
class StreamOutput {
 public:
  explicit StreamOutput(const std::string& output, std::FILE* out);
  ~StreamOutput();
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0 && error_ == 0; }
  [[nodiscard]] int Descriptor() const { return fd_; }
  bool Write(const uint8_t* bytes, std::size_t count);
  [[nodiscard]] const char* Error() const;

 private:
  int fd_ = -1;
  bool owned_ = false;
  platform::File file_;  // writes through a duplicate of fd_, all of each block or an error
  int error_ = 0;
};

// Where the engine builds an image file that -o names (not written in place), chosen once the
// layout is ready:
// - nothing there yet: the file itself, created here first so that nothing that appears
//   meanwhile is emptied, and removed again when the image does not complete;
// - a file there (with --force; through a link, the file it leads to): a new file beside it,
//   which takes its place once the image is complete, so that a failure leaves the older one
//   as it was.
class ImageTarget {
 public:
  explicit ImageTarget(std::string output) : output_(std::move(output)) {}
  ~ImageTarget();
  ImageTarget(const ImageTarget&) = delete;
  ImageTarget& operator=(const ImageTarget&) = delete;

  // Chooses and creates what is written to; false, with `error` set, when a file there may
  // not be replaced (it appeared since ReplaceProblem looked) or the file beside it cannot
  // be created.
  bool Choose(bool force, std::string& error);
  // The path the engine writes.
  [[nodiscard]] const std::string& Path() const { return written_; }
  // The complete image takes the place of the older file; false, with `error` set, when it
  // cannot (the older file is then left as it was).
  bool Commit(std::string& error);

 private:
  bool ChooseBeside(std::string& error);

  std::string output_;
  std::string written_;
  std::optional<jobs::ImageFileOutput> beside_;
  // The file created here under the name asked for, which goes again unless committed.
  std::optional<std::pair<dev_t, ino_t>> created_;
};

}  // namespace morvik::cli
