#include "tools/morvik-cli/sources.h"

#include <algorithm>
#include <cstring>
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
// the file it could not open, the source itself or one below it. Without one the layout itself
// refused an entry.
void PrintAddFailure(const jobs::LayoutRefusal& refusal, std::FILE* err) {
  const char* path = refusal.path.c_str();
  if (refusal.file && *refusal.file == refusal.path && refusal.osError != 0) {
    std::fprintf(err, "morvik-cli: cannot add '%s': %s\n", path, std::strerror(refusal.osError));
  } else if (refusal.file) {
    std::fprintf(err, "morvik-cli: cannot add '%s': %s\n", path,
                 FileErrorText(kbp::kErrorOpeningFile, *refusal.file, refusal.osError).c_str());
  } else if (!refusal.error.empty()) {
    std::fprintf(err, "morvik-cli: cannot add '%s': %s\n", path, refusal.error.c_str());
  } else if (const std::optional<OverlongName> overlong = FindOverlongName(platform::SystemToWide(refusal.path))) {
    PrintOverlongName(refusal.path, *overlong, err);
  } else {
    std::fprintf(err,
                 "morvik-cli: cannot add '%s': the layout refused it (a name of more than %d "
                 "characters, or a file and a folder of the same name)\n",
                 path, kbp::kMaxLongNameLength);
  }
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

}  // namespace

jobs::FillResult AddSourcePaths(kbp::TKilnBurnerPro& burner, const std::vector<jobs::LayoutSource>& sources,
                                const jobs::ExcludePatterns& exclude, std::FILE* err) {
  jobs::FillResult result = jobs::AddSourcesToLayout(burner, sources, exclude);
  for (const jobs::LayoutRefusal& refusal : result.refused) PrintAddFailure(refusal, err);
  for (const jobs::LayoutLeftOut& left : result.leftOut) {
    std::fprintf(err, "morvik-cli: left out '%s': %s\n", left.path.c_str(), left.reason.c_str());
  }
  return result;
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

std::string FileErrorText(uint32_t number, const std::string& file, int osError) {
  const bool writing = number == kbp::kErrorCreatingFile;
  std::string text = std::string(writing ? "cannot write '" : "cannot read '") + file + "'";
  if (osError != 0) return text + ": " + std::strerror(osError);
  return writing ? text + ": it is one of the sources" : text;
}

std::optional<std::string> ChangedSourceText(const kbp::TKilnBurnerPro& burner, uint32_t number,
                                             const std::optional<std::u16string>& fileName) {
  if (number != kbp::kErrorOpeningFile || !fileName) return std::nullopt;
  const auto& files = burner.Entries();
  const auto source = std::find_if(files.begin(), files.end(), [&](const kbp::pFileEntry e) {
    return !e->IsFolder() && !e->Path.IsNil() && e->Path.View() == *fileName;
  });
  if (source == files.end() || !SourceChangedSinceAdded(**source)) return std::nullopt;
  return "'" + Narrow(*fileName) + "' changed while being read";
}

}  // namespace morvik::cli
