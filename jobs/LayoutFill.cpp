#include "jobs/LayoutFill.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "jobs/EngineError.h"
#include "platform/codepage.h"
#include "platform/findfile.h"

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

bool IsDirectory(const kbp::WIN32_FIND_DATAW& fd) {
  return (fd.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string NameOf(const kbp::WIN32_FIND_DATAW& fd) {
  const std::u16string_view name(fd.cFileName, platform::MAX_PATH);
  return kbp::TKilnBurnerPro::SystemText(name.substr(0, std::min(name.find(u'\0'), name.size())));
}

// The patterns split by what they are matched against.
class ExcludeFilter {
 public:
  explicit ExcludeFilter(const ExcludePatterns& patterns) {
    for (const std::string& pattern : patterns) {
      if (pattern.find('/') == std::string::npos) {
        namePatterns_.push_back(pattern);
      } else {
        // Paths are matched from the folder given: a leading slash stands for it.
        const std::size_t start = std::min(pattern.find_first_not_of('/'), pattern.size());
        pathPatterns_.push_back(pattern.substr(start));
      }
    }
  }

  // The folder source whose entries come next; "" for a file source, which is never left out.
  void SetSource(const std::string& folder) {
    prefix_ = folder.empty() ? folder : ContentsPrefix(folder);
    excludedFolders_.clear();
    // The component names no folder's source path: the folders that path patterns leave out
    // are known by their identity instead, found before the component walks the source.
    kbp::WIN32_FIND_DATAW top;
    if (!prefix_.empty() && !pathPatterns_.empty() &&
        platform::FindOne(platform::SystemToWide(folder), top) == platform::FindStatus::Found) {
      std::vector<platform::FileIdentity> ancestors{top.Identity};
      CollectExcludedFolders(folder, "", ancestors);
    }
  }

  [[nodiscard]] bool Excludes(const char16_t* sourcePath, const kbp::WIN32_FIND_DATAW& fd) const {
    // Every entry of a large tree passes here: without patterns, nothing is converted.
    if (prefix_.empty() || (namePatterns_.empty() && pathPatterns_.empty())) return false;
    if (MatchesName(NameOf(fd))) return true;
    if (sourcePath == nullptr) {
      return IsDirectory(fd) && std::find(excludedFolders_.begin(), excludedFolders_.end(), fd.Identity) !=
                                    excludedFolders_.end();
    }
    const std::string source = kbp::TKilnBurnerPro::SystemText(sourcePath);
    return source.starts_with(prefix_) && MatchesPath(source.substr(prefix_.size()));
  }

 private:
  [[nodiscard]] bool MatchesName(const std::string& name) const {
    return std::any_of(namePatterns_.begin(), namePatterns_.end(),
                       [&](const std::string& p) { return ::fnmatch(p.c_str(), name.c_str(), 0) == 0; });
  }
  [[nodiscard]] bool MatchesPath(const std::string& relative) const {
    return std::any_of(pathPatterns_.begin(), pathPatterns_.end(), [&](const std::string& p) {
      return ::fnmatch(p.c_str(), relative.c_str(), FNM_PATHNAME) == 0;
    });
  }

  // Walks the folders below `folder` as the component does (a link back up the tree is not
  // entered), noting those a path pattern leaves out; what a folder left out holds goes with it.
  void CollectExcludedFolders(const std::string& folder, const std::string& relative,
                              std::vector<platform::FileIdentity>& ancestors) {
    platform::FindFile find;
    kbp::WIN32_FIND_DATAW fd;
    std::vector<kbp::WIN32_FIND_DATAW> folders;
    for (platform::FindStatus s = find.First(platform::SystemToWide(ContentsPrefix(folder) + "*"), fd);
         s == platform::FindStatus::Found; s = find.Next(fd)) {
      if (IsDirectory(fd)) folders.push_back(fd);
    }
    for (const kbp::WIN32_FIND_DATAW& sub : folders) {
      if (std::find(ancestors.begin(), ancestors.end(), sub.Identity) != ancestors.end()) continue;
      const std::string name = NameOf(sub);
      const std::string path = relative + name;
      if (MatchesPath(path)) {
        excludedFolders_.push_back(sub.Identity);
      } else if (!MatchesName(name)) {
        ancestors.push_back(sub.Identity);
        CollectExcludedFolders(ContentsPrefix(folder) + name, path + "/", ancestors);
        ancestors.pop_back();
      }
    }
  }

  std::vector<std::string> namePatterns_;
  std::vector<std::string> pathPatterns_;
  std::string prefix_;
  std::vector<platform::FileIdentity> excludedFolders_;
};

// Watches what the component adds: leaves out what the patterns match, and notes two files
// that land on one path on the disc.
class ClashWatch {
 public:
  explicit ClashWatch(kbp::TKilnBurnerPro& burner, const ExcludePatterns& exclude = {})
      : burner_(burner), exclude_(exclude) {
    burner_.SetOnAddFile([this](kbp::TObject*, const char16_t* sourcePath, kbp::WIN32_FIND_DATAW& fd, bool& skip) {
      skip = exclude_.Excludes(sourcePath, fd);
      // Folders carry no source path: folders of one name merge, only files can clash.
      if (!skip && sourcePath != nullptr) OnFile(kbp::TKilnBurnerPro::SystemText(sourcePath), fd);
    });
  }
  ~ClashWatch() { burner_.SetOnAddFile(nullptr); }
  ClashWatch(const ClashWatch&) = delete;
  ClashWatch& operator=(const ClashWatch&) = delete;

  // The folder entry being added, its contents going to the disc folder `discFolder` ("" for
  // the root); "" for a file entry, which lands in `discFolder`.
  void SetTop(const std::string& folder, const std::string& discFolder = "") {
    top_ = folder.empty() ? folder : ContentsPrefix(folder);
    discFolder_ = discFolder;
    keepsPath_ = false;
    exclude_.SetSource(folder);
  }
  // A folder entry that keeps its own path below the root: its files cannot meet another's.
  void SetKeepsPath() {
    top_.clear();
    discFolder_.clear();
    keepsPath_ = true;
    exclude_.SetSource("");
  }
  std::vector<LayoutClash> Take() { return std::move(clashes_); }

 private:
  void OnFile(const std::string& source, const kbp::WIN32_FIND_DATAW& fd) {
    const std::string onDisc =
        keepsPath_ ? source : discFolder_ + DiscPathOf(top_, source, kbp::TKilnBurnerPro::SystemText(fd.cFileName));
    const auto [claim, isFirst] = claims_.try_emplace(onDisc, Claim{source, fd.Identity});
    // The same file listed twice loses nothing.
    if (!isFirst && !(claim->second.identity == fd.Identity)) clashes_.push_back({claim->second.source, source, onDisc});
  }

  kbp::TKilnBurnerPro& burner_;
  ExcludeFilter exclude_;
  std::string top_;
  std::string discFolder_;
  bool keepsPath_ = false;
  std::map<std::string, Claim> claims_;
  std::vector<LayoutClash> clashes_;
};

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DiscPathProblem(std::string_view onDisc) {
  if (onDisc.empty() || onDisc.front() != '/') return "the path on the disc must start with '/'";
  if (onDisc.find('\\') != std::string_view::npos) return "names on a disc cannot hold a backslash";
  std::size_t pos = 0;
  while (pos < onDisc.size()) {
    const std::size_t end = std::min(onDisc.find('/', pos), onDisc.size());
    const std::string_view component = onDisc.substr(pos, end - pos);
    if (component == "." || component == "..") return "the path on the disc may not hold '.' or '..'";
    pos = end + 1;
  }
  return {};
}

namespace {

// The component's form of a disc folder ("/a/b" or "/a/b/"): "\\a\\b".
std::string ComponentPath(std::string_view discFolder) {
  std::string path;
  std::size_t pos = 0;
  while (pos < discFolder.size()) {
    const std::size_t end = std::min(discFolder.find('/', pos), discFolder.size());
    if (end > pos) path += "\\" + std::string(discFolder.substr(pos, end - pos));
    pos = end + 1;
  }
  return path.empty() ? "\\" : path;
}

// Creates the folders of `discFolder` that are not there yet; false when one cannot be (a file
// of that name is there).
bool CreateDiscFolder(kbp::TKilnBurnerPro& burner, std::string_view discFolder) {
  std::string parent = "\\";
  std::size_t pos = 0;
  while (pos < discFolder.size()) {
    const std::size_t end = std::min(discFolder.find('/', pos), discFolder.size());
    if (end > pos) {
      const std::string name(discFolder.substr(pos, end - pos));
      if (burner.CreateDir(parent, name) == nullptr) return false;
      parent += (parent.size() > 1 ? "\\" : "") + name;
    }
    pos = end + 1;
  }
  return true;
}

// The folder part of a disc path and the name a file gets there: "/a/b.txt" is "/a" and
// "b.txt"; "/a/" is "/a" and no name (the file keeps its own).
std::pair<std::string, std::string> SplitDiscPath(const std::string& onDisc) {
  const std::size_t slash = onDisc.rfind('/');
  return {onDisc.substr(0, slash), onDisc.substr(slash + 1)};
}

// Normalised so that clashes name one path however the disc path was spelt: "/a//b/" is "/a/b".
std::string DiscFolderOf(std::string_view discFolder) {
  const std::string path = ComponentPath(discFolder);
  std::string folder = path == "\\" ? "" : path;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  return folder;
}

bool AddOne(kbp::TKilnBurnerPro& burner, ClashWatch& watch, const LayoutSource& source, bool savePath) {
  const std::string& path = source.path;
  const bool isFolder = IsFolder(path);
  // A file's disc path names the file; a folder's, the folder its contents go into.
  const auto [discFolder, discName] =
      isFolder ? std::pair(source.onDisc, std::string()) : SplitDiscPath(source.onDisc.empty() ? "/" : source.onDisc);
  // The folders on the way are the user's own: no pattern leaves them out.
  watch.SetTop("");
  if (!CreateDiscFolder(burner, discFolder)) return false;
  if (isFolder) {
    if (savePath) {
      watch.SetKeepsPath();
    } else {
      watch.SetTop(path, DiscFolderOf(discFolder));
    }
    return burner.InsertDir(ComponentPath(discFolder), path, "*.*", true, savePath) != nullptr;
  }
  // A path that has gone is handed over too: the component's refusal names it.
  watch.SetTop("", DiscFolderOf(discFolder));
  if (discName.empty()) return burner.InsertFile(ComponentPath(discFolder), path) != nullptr;
  return burner.InsertFileWithName(ComponentPath(discFolder), path, discName, "") != nullptr;
}

FillResult AddAll(kbp::TKilnBurnerPro& burner, const std::vector<LayoutSource>& sources,
                  const ExcludePatterns& exclude, bool savePath) {
  FillResult result;
  ClashWatch watch(burner, exclude);
  for (const LayoutSource& source : sources) {
    // What the drive answered before is not this entry's refusal.
    burner.ErrorNumber();
    if (!AddOne(burner, watch, source, savePath)) {
      EngineError error = TakeEngineError(burner);
      result.refused.push_back({source.path, std::move(error.text), std::move(error.file), error.osError});
    }
  }
  result.clashes = watch.Take();
  for (kbp::TKilnBurnerPro::TLeftOutEntry& left : burner.TakeLeftOut()) {
    result.leftOut.push_back({std::move(left.Path), std::move(left.Reason)});
  }
  return result;
}

}  // namespace

FillResult AddSourcesToLayout(kbp::TKilnBurnerPro& burner, const std::vector<LayoutSource>& sources,
                              const ExcludePatterns& exclude) {
  return AddAll(burner, sources, exclude, false);
}

FillResult AddToLayout(kbp::TKilnBurnerPro& burner, const std::vector<std::string>& paths, bool savePath) {
  std::vector<LayoutSource> sources;
  sources.reserve(paths.size());
  for (const std::string& path : paths) sources.push_back({path, ""});
  return AddAll(burner, sources, {}, savePath);
}

FillResult FillLayout(kbp::TKilnBurnerPro& burner, const std::vector<std::string>& paths, bool savePath) {
  burner.ClearAll();
  return AddToLayout(burner, paths, savePath);
}

}  // namespace morvik::jobs
