// The burn list turned into the component's layout: each path byte for byte as the list holds
// it, a folder's contents to the root, a file to the root; or, for the command line, each
// source at a chosen place on the disc and without the entries that patterns leave out. What
// could not go in, and two entries whose files would land on one path on the disc (the layout
// keeps only the later one), are returned as data: a disc or an image without some of the
// list is not what the user asked for, so the front ends start nothing then.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::jobs {

// An entry the component refused.
struct LayoutRefusal {
  std::string path;
  std::string error;  // the component's error text (naming the file it could not read); empty when it gave none
  std::optional<std::string> file;  // the file it could not read, when it named one
  int osError = 0;                  // the system's reason for that (errno); 0 when it gave none
  // What to tell the user: the error, or the entry itself when there is none.
  [[nodiscard]] const std::string& Reason() const { return error.empty() ? path : error; }
};

// Two different source files that would land on one path on the disc.
struct LayoutClash {
  std::string first;
  std::string later;
  std::string onDisc;  // "/sub/x.txt"
};

// An entry of a folder the layout cannot hold as it is (a broken or looping link, a link or a
// special file without Rock Ridge), left out: the rest goes on, and the user is told.
struct LayoutLeftOut {
  std::string path;
  std::string reason;
};

struct FillResult {
  std::vector<LayoutRefusal> refused;
  std::vector<LayoutClash> clashes;
  std::vector<LayoutLeftOut> leftOut;  // told, but no reason to stop
  [[nodiscard]] bool Complete() const { return refused.empty() && clashes.empty(); }
};

// A source and its place on the disc.
struct LayoutSource {
  std::string path;
  // Where it goes, as "/docs/2014" (a folder: the folder its contents go into; a file: its
  // own path, or with a trailing slash the folder it goes into under its own name); the
  // folders on the way are created. Empty: as a burn list's path, to the root.
  std::string onDisc;
};

// What a disc path given for a source is wrong in, empty when nothing: it must be absolute
// and name no "." or ".." (a disc has no such folders) and no backslash (no disc name holds
// one).
std::string DiscPathProblem(std::string_view onDisc);

// fnmatch(3) patterns of entries to leave out of the folders given: a pattern without a slash
// is matched against an entry's name, one with a slash against its path below the folder
// given ("docs/*.tmp", a leading slash ignored), '*' then not crossing a slash. A folder left
// out takes everything in it along; a source given itself is never left out.
using ExcludePatterns = std::vector<std::string>;

// Adds every source in order at its place on the disc, leaving out what `exclude` matches;
// clashes and refusals as AddToLayout.
FillResult AddSourcesToLayout(kbp::TKilnBurnerPro& burner, const std::vector<LayoutSource>& sources,
                              const ExcludePatterns& exclude);

// Adds every path in order to the layout as it stands (which may hold a session imported from
// the disc). `savePath` recreates a folder's own path below the root instead (the window's
// hidden choice).
FillResult AddToLayout(kbp::TKilnBurnerPro& burner, const std::vector<std::string>& paths, bool savePath = false);

// Empties the component's layout first.
FillResult FillLayout(kbp::TKilnBurnerPro& burner, const std::vector<std::string>& paths, bool savePath = false);

}  // namespace morvik::jobs
