// The burn list turned into the component's layout: each path byte for byte as the list holds
// it, a folder's contents to the root, a file to the root. What could not go in, and two
// entries whose files would land on one path on the disc (the layout keeps only the later
// one), are returned as data: a disc or an image without some of the list is not what the
// user asked for, so the front ends start nothing then.
#pragma once

#include <optional>
#include <string>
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

struct FillResult {
  std::vector<LayoutRefusal> refused;
  std::vector<LayoutClash> clashes;
  [[nodiscard]] bool Complete() const { return refused.empty() && clashes.empty(); }
};

// Adds every path in order to the layout as it stands (which may hold a session imported from
// the disc). `savePath` recreates a folder's own path below the root instead (the window's
// hidden choice).
FillResult AddToLayout(kbp::TKilnBurnerPro& burner, const std::vector<std::string>& paths, bool savePath = false);

// Empties the component's layout first.
FillResult FillLayout(kbp::TKilnBurnerPro& burner, const std::vector<std::string>& paths, bool savePath = false);

}  // namespace morvik::jobs
