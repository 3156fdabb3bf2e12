#include "jobs/LayoutFill.h"

#include <sys/stat.h>

#include <map>
#include <string_view>
#include <utility>

#include "jobs/EngineError.h"

namespace morvik::jobs {

namespace {

// Who claimed a path on the disc first.
struct Claim {
  std::string source;
  decltype(kbp::WIN32_FIND_DATAW::Identity) identity;
};

// The component adds a folder's contents under its path without one trailing slash, joined
// to each name with a slash unless it already ends in one.
std::string ContentsPrefix(std::string_view folder) {
  if (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  std::string prefix(folder);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return prefix;
}

// Where a file lands: below the root as it sits below its folder entry (`top`, ending in a
// separator), or at the root itself for a file entry (`top` empty).
std::string DiscPathOf(std::string_view top, std::string_view source, std::string_view name) {
  std::string onDisc = "/";
  if (!top.empty() && source.starts_with(top)) {
    const std::string_view below = source.substr(top.size());
    const std::size_t slash = below.rfind('/');
    if (slash != std::string_view::npos) onDisc += below.substr(0, slash + 1);
  }
  return onDisc + std::string(name);
}

class ClashWatch {
 public:
  explicit ClashWatch(kbp::TKilnBurnerPro& burner) : burner_(burner) {
    burner_.SetOnAddFile([this](kbp::TObject*, const char16_t* sourcePath, kbp::WIN32_FIND_DATAW& fd, bool&) {
      // Folders carry no source path: folders of one name merge, only files can clash.
      if (sourcePath != nullptr) OnFile(kbp::TKilnBurnerPro::SystemText(sourcePath), fd);
    });
  }
  ~ClashWatch() { burner_.SetOnAddFile(nullptr); }
  ClashWatch(const ClashWatch&) = delete;
  ClashWatch& operator=(const ClashWatch&) = delete;

  // The folder entry being added, its contents going to the root; "" for a file entry.
  void SetTop(const std::string& folder) {
    top_ = folder.empty() ? folder : ContentsPrefix(folder);
    keepsPath_ = false;
  }
  // A folder entry that keeps its own path below the root: its files cannot meet another's.
  void SetKeepsPath() {
    top_.clear();
    keepsPath_ = true;
  }
  std::vector<LayoutClash> Take() { return std::move(clashes_); }

 private:
  void OnFile(const std::string& source, const kbp::WIN32_FIND_DATAW& fd) {
    const std::string onDisc =
        keepsPath_ ? source : DiscPathOf(top_, source, kbp::TKilnBurnerPro::SystemText(fd.cFileName));
    const auto [claim, isFirst] = claims_.try_emplace(onDisc, Claim{source, fd.Identity});
    // The same file listed twice loses nothing.
    if (!isFirst && !(claim->second.identity == fd.Identity)) clashes_.push_back({claim->second.source, source, onDisc});
  }

  kbp::TKilnBurnerPro& burner_;
  std::string top_;
  bool keepsPath_ = false;
  std::map<std::string, Claim> claims_;
  std::vector<LayoutClash> clashes_;
};

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FillResult AddToLayout(kbp::TKilnBurnerPro& burner, const std::vector<std::string>& paths, bool savePath) {
  FillResult result;
  ClashWatch watch(burner);
  for (const std::string& path : paths) {
    // What the drive answered before is not this entry's refusal.
    burner.ErrorNumber();
    bool added = false;
    if (IsFolder(path)) {
      if (savePath) {
        watch.SetKeepsPath();
      } else {
        watch.SetTop(path);
      }
      added = burner.InsertDir("\\", path, "*.*", true, savePath) != nullptr;
    } else {
      // A path that has gone is handed over too: the component's refusal names it.
      watch.SetTop("");
      added = burner.InsertFile("\\", path) != nullptr;
    }
    if (!added) {
      EngineError error = TakeEngineError(burner);
      result.refused.push_back({path, std::move(error.text), std::move(error.file), error.osError});
    }
  }
  result.clashes = watch.Take();
  return result;
}

FillResult FillLayout(kbp::TKilnBurnerPro& burner, const std::vector<std::string>& paths, bool savePath) {
  burner.ClearAll();
  return AddToLayout(burner, paths, savePath);
}

}  // namespace morvik::jobs
