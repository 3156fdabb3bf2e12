#include "tools/morvik-cli/sources.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/codepage.h"
#include "platform/findfile.h"

namespace morvik::cli {

namespace {

bool IsDirectory(const kbp::WIN32_FIND_DATAW& fd) {
  return (fd.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string_view NameOf(const kbp::WIN32_FIND_DATAW& fd) {
  const std::u16string_view name(fd.cFileName, platform::MAX_PATH);
  return name.substr(0, std::min(name.find(u'\0'), name.size()));
}

int64_t SizeOf(const kbp::WIN32_FIND_DATAW& fd) {
  return static_cast<int64_t>((static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
}

bool IsFolderSource(std::u16string_view path) {
  kbp::WIN32_FIND_DATAW fd;
  return platform::FindOne(path, fd) == platform::FindStatus::Found && IsDirectory(fd);
}

// The engine adds a folder source's contents under the source path without one trailing
// slash, joined to each name with a slash unless it already ends in one.
std::u16string ContentsPrefix(std::u16string_view folder) {
  if (folder.size() > 1 && folder.back() == u'/') folder.remove_suffix(1);
  std::u16string prefix(folder);
  if (prefix.empty() || prefix.back() != u'/') prefix += u'/';
  return prefix;
}

std::string Narrow(std::u16string_view wide) { return platform::WideToSystem(wide); }

void PrintOverlongName(const std::string& path, const OverlongName& name, std::FILE* err) {
  std::fprintf(err, "morvik-cli: cannot add '%s': the name of '%s' has %zu characters; a disc holds at most %d\n",
               path.c_str(), Narrow(name.path).c_str(), name.length, kbp::kMaxLongNameLength);
}

// Says why the engine refused a source, the reason it gives first: an error it left names
// the file it could not open. Without one the layout itself refused an entry.
void PrintAddFailure(kbp::TKilnBurnerPro& burner, const std::string& path, std::u16string_view wide,
                     std::FILE* err) {
  const uint32_t error = burner.ErrorNumber();
  if (error != 0) {
    // The number is consumed; its text names the file the engine could not open.
    std::fprintf(err, "morvik-cli: cannot add '%s': %s\n", path.c_str(),
                 kbp::ErrorText(error, burner.ErrorFileName()).c_str());
  } else if (const std::optional<OverlongName> overlong = FindOverlongName(wide)) {
    PrintOverlongName(path, *overlong, err);
  } else {
    std::fprintf(err,
                 "morvik-cli: cannot add '%s': the layout refused it (a name of more than %d "
                 "characters, or a file and a folder of the same name)\n",
                 path.c_str(), kbp::kMaxLongNameLength);
  }
}

bool AddSource(kbp::TKilnBurnerPro& burner, const std::string& path, std::u16string_view wide, bool isFolder,
               std::FILE* err) {
  const bool added = isFolder ? burner.InsertDirW(u"\\", wide, u"*.*", true, false) != nullptr
                              : burner.InsertFileW(u"\\", wide) != nullptr;
  if (!added) PrintAddFailure(burner, path, wide, err);
  return added;
}

// Walks a source folder in the order the engine adds it (sub-folders with everything below
// them first, then the files), stopping at the first name too long for a disc. A link back
// up the tree is not entered again, as the engine does not enter it.
class OverlongNameSearch {
 public:
  std::optional<OverlongName> InFolder(const std::u16string& folder, const platform::FileIdentity& identity) {
    ancestors_.push_back(identity);
    const std::vector<kbp::WIN32_FIND_DATAW> listing = List(folder);
    std::optional<OverlongName> found;
    for (const kbp::WIN32_FIND_DATAW& fd : listing) {
      if (!IsDirectory(fd) || IsBeingSearched(fd.Identity)) continue;
      const std::u16string path = ContentsPrefix(folder) + std::u16string(NameOf(fd));
      found = Check(path, fd);
      if (!found) found = InFolder(path, fd.Identity);
      if (found) break;
    }
    for (const kbp::WIN32_FIND_DATAW& fd : listing) {
      if (found) break;
      if (!IsDirectory(fd)) found = Check(ContentsPrefix(folder) + std::u16string(NameOf(fd)), fd);
    }
    ancestors_.pop_back();
    return found;
  }

  static std::optional<OverlongName> Check(const std::u16string& path, const kbp::WIN32_FIND_DATAW& fd) {
    const std::size_t length = NameOf(fd).size();
    if (length <= static_cast<std::size_t>(kbp::kMaxLongNameLength)) return std::nullopt;
    return OverlongName{path, length};
  }

 private:
  bool IsBeingSearched(const platform::FileIdentity& id) const {
    return std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end();
  }

  static std::vector<kbp::WIN32_FIND_DATAW> List(const std::u16string& folder) {
    std::vector<kbp::WIN32_FIND_DATAW> listing;
    platform::FindFile find;
    kbp::WIN32_FIND_DATAW fd;
    for (platform::FindStatus s = find.First(ContentsPrefix(folder) + u"*", fd); s == platform::FindStatus::Found;
         s = find.Next(fd)) {
      listing.push_back(fd);
    }
    return listing;
  }

  std::vector<platform::FileIdentity> ancestors_;
};

// Where a file of a source lands on the disc ("/sub/x.txt"): a folder source's contents go
// to the root, a file source to the root itself. `sourceTop` is the PATH given on the
// command line, `filePath` the file's source path below it (the file itself for a file
// source), `nameOnDisc` the name the file gets.
std::u16string DiscPathOf(std::u16string_view sourceTop, bool topIsFolder, std::u16string_view filePath,
                          std::u16string_view nameOnDisc) {
  std::u16string onDisc = u"/";
  if (topIsFolder) {
    const std::u16string prefix = ContentsPrefix(sourceTop);
    if (filePath.starts_with(prefix)) {
      const std::u16string_view below = filePath.substr(prefix.size());
      const std::size_t slash = below.rfind(u'/');
      if (slash != std::u16string_view::npos) onDisc += below.substr(0, slash + 1);
    }
  }
  return onDisc + std::u16string(nameOnDisc);
}

}  // namespace

bool AddSourcePath(kbp::TKilnBurnerPro& burner, const std::string& path, std::FILE* err) {
  const std::u16string wide = platform::SystemToWide(path);
  return AddSource(burner, path, wide, IsFolderSource(wide), err);
}

SourceSet::SourceSet(kbp::TKilnBurnerPro& burner) : burner_(burner) {
  burner_.SetOnAddFile([this](kbp::TObject*, const char16_t* sourcePath, kbp::WIN32_FIND_DATAW& fd, bool&) {
    // Folders carry no source path; folders of one name merge, and only files can collide.
    if (sourcePath != nullptr) OnFile(sourcePath, fd);
  });
}

SourceSet::~SourceSet() { burner_.SetOnAddFile(nullptr); }

bool SourceSet::Add(const std::string& path, std::FILE* err) {
  top_ = platform::SystemToWide(path);
  topIsFolder_ = IsFolderSource(top_);
  return AddSource(burner_, path, top_, topIsFolder_, err);
}

void SourceSet::OnFile(const char16_t* sourcePath, const kbp::WIN32_FIND_DATAW& fd) {
  const std::u16string_view source(sourcePath);
  const std::u16string onDisc = DiscPathOf(top_, topIsFolder_, source, NameOf(fd));
  const auto [claim, isFirst] = claims_.try_emplace(onDisc, Claim{std::u16string(source), fd.Identity});
  // The same file given twice loses nothing.
  if (!isFirst && !(claim->second.identity == fd.Identity)) {
    collisions_.push_back({claim->second.source, std::u16string(source), onDisc});
  }
}

bool CheckFolderCount(const kbp::TKilnBurnerPro& burner, std::FILE* err) {
  if (burner.DirCount() <= kbp::kMaxPathTableFolders) return true;
  std::fprintf(err, "morvik-cli: the tree has %u folders; an ISO 9660 volume holds at most %zu\n", burner.DirCount(),
               kbp::kMaxPathTableFolders);
  return false;
}

std::optional<OverlongName> FindOverlongName(std::u16string_view source) {
  kbp::WIN32_FIND_DATAW fd;
  if (platform::FindOne(source, fd) != platform::FindStatus::Found) return std::nullopt;
  // A folder source's own name goes nowhere: its contents go to the root.
  if (!IsDirectory(fd)) return OverlongNameSearch::Check(std::u16string(source), fd);
  return OverlongNameSearch().InFolder(std::u16string(source), fd.Identity);
}

bool SourceChangedSinceAdded(const kbp::TFileEntry& entry) {
  kbp::WIN32_FIND_DATAW now;
  if (platform::FindOne(entry.Path.View(), now) != platform::FindStatus::Found || IsDirectory(now)) return true;
  return SizeOf(now) != entry.FileSize || now.ftLastWriteTime.Value() != entry.SourceWriteTime.Value();
}

std::optional<std::string> ChangedSourceNote(const kbp::TKilnBurnerPro& burner, uint32_t number,
                                             const std::optional<std::u16string>& fileName) {
  if (number != kbp::kErrorOpeningFile || !fileName) return std::nullopt;
  const auto& files = burner.Entries();
  const auto source = std::find_if(files.begin(), files.end(), [&](const kbp::pFileEntry e) {
    return !e->IsFolder() && !e->Path.IsNil() && e->Path.View() == *fileName;
  });
  if (source == files.end() || !SourceChangedSinceAdded(**source)) return std::nullopt;
  return "morvik-cli: '" + Narrow(*fileName) + "' changed while being read";
}

}  // namespace morvik::cli
