// Message boxes and file dialogs, as the window's flows need them. The window shows them with
// Qt; tests put in their own answers, so every flow runs without a screen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "jobs/JobHandler.h"

namespace morvik::app {

// One entry of a file dialog's filter list. Patterns match as the program has always matched
// them: case-insensitively, "*.*" matching every name, with or without a dot.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

// The add-files dialog's filters; the chosen index (1-based) decides how the files are read.
inline const std::vector<FileFilter> kAddFilesFilters = {
    {"AudioFiles", {"*.wav", "*.tta", "*.ogg", "*.flac", "*.ape", "*.mpc", "*.wv", "*.mp3", "*.wma", "*.m4a", "*.aac"}},
    {"ZirelaPlaylist (.slist)", {"*.slist"}},
    {"AllFiles", {"*.*"}},
};
// The image dialogs' filter.
inline const std::vector<FileFilter> kImageFilters = {{"ISO9660 Image File", {"*.ISO"}}};

using jobs::Answer;
using jobs::ConfirmButtons;

// The window's handler: the questions of the jobs, and the file dialogs. Texts are in the
// locale's code page, paths native, as everywhere in the window's logic.
class Dialogs : public jobs::JobHandler {
 public:
  // Several files; empty when cancelled. `filterIndex` (1-based) is the filter shown first on
  // the way in and the one the user ended with on the way out.
  virtual std::vector<std::string> OpenFiles(const std::vector<FileFilter>& filters, int& filterIndex) = 0;
  // One file to read or to write; nullopt when cancelled.
  virtual std::optional<std::string> OpenFile(const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::string> SaveFile(const std::vector<FileFilter>& filters) = 0;
};

}  // namespace morvik::app
