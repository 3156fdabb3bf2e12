#include "platform/findfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <mutex>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/codepage.h"
#include "platform/systime.h"
#include "platform/textcompare.h"
#include "platform/utf16.h"

namespace platform {
namespace {

// ---- Names in 8.3 form

bool IsShortNameChar(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
  return std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
}

char16_t UpperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

std::u16string UpperAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpperAscii(c);
  return out;
}

bool AllShortNameChars(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return IsShortNameChar(c); });
}

// The characters of `text` that may stand in an 8.3 name, upper-cased, at most `limit`.
std::u16string ShortNameCharsOf(std::u16string_view text, std::size_t limit) {
  std::u16string out;
  for (const char16_t c : text) {
    if (out.size() == limit) break;
    if (IsShortNameChar(c)) out.push_back(UpperAscii(c));
  }
  return out;
}

struct ShortNameStem {
  std::u16string basis;  // up to 6 characters, never empty
  std::u16string ext;    // up to 3 characters, may be empty
};

ShortNameStem StemOf(std::u16string_view name) {
  const std::size_t firstNonDot = name.find_first_not_of(u'.');
  const std::u16string_view rest =
      firstNonDot == std::u16string_view::npos ? std::u16string_view{} : name.substr(firstNonDot);
  const std::size_t lastDot = rest.rfind(u'.');
  const std::u16string_view base = lastDot == std::u16string_view::npos ? rest : rest.substr(0, lastDot);
  const std::u16string_view ext =
      lastDot == std::u16string_view::npos ? std::u16string_view{} : rest.substr(lastDot + 1);
  ShortNameStem stem{ShortNameCharsOf(base, 6), ShortNameCharsOf(ext, 3)};
  if (stem.basis.empty()) stem.basis.push_back(u'_');
  return stem;
}

// BASIS~N.EXT, the basis shortened so that BASIS~N keeps to eight characters.
std::u16string ComposeShortName(const ShortNameStem& stem, uint32_t n) {
  const std::string digits = std::to_string(n);
  const std::size_t room = digits.size() < 7 ? 7 - digits.size() : 0;
  std::u16string out = stem.basis.substr(0, room);
  out.push_back(u'~');
  out.append(digits.begin(), digits.end());
  if (!stem.ext.empty()) out.append(u".").append(stem.ext);
  return out;
}

struct U16Hash {
  std::size_t operator()(const std::u16string& s) const { return std::hash<std::u16string>{}(s); }
};

// Names of one folder given in listing order. Valid 8.3 names claim their upper-case form
// first; then each other name takes the smallest free number of its stem. Every stem keeps
// the next number to try, so a folder with thousands of names of one stem stays linear.
std::vector<std::u16string> GenerateShortNamesInOrder(const std::vector<std::u16string>& names) {
  std::vector<std::u16string> result(names.size());
  std::unordered_set<std::u16string, U16Hash> taken;
  taken.reserve(names.size());
  std::vector<bool> valid(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    valid[i] = IsValidShortName(names[i]);
    if (valid[i]) taken.insert(UpperAscii(names[i]));
  }
  std::unordered_map<std::u16string, uint32_t, U16Hash> nextNumber;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (valid[i]) continue;
    const ShortNameStem stem = StemOf(names[i]);
    uint32_t& n = nextNumber.try_emplace(stem.basis + u'.' + stem.ext, 1).first->second;
    std::u16string candidate = ComposeShortName(stem, n);
    while (!taken.insert(candidate).second) candidate = ComposeShortName(stem, ++n);
    ++n;
    result[i] = std::move(candidate);
  }
  return result;
}

// ---- Masks

std::u32string FoldedCodePoints(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out.push_back(FoldCase(utf16::NextCodePoint(text, i)));
  return out;
}

// '*' any run, '?' one character; the last '*' seen is widened on a mismatch, which is
// enough because a later '*' can absorb whatever an earlier one would have.
bool WildcardMatch(std::u32string_view name, std::u32string_view mask) {
  std::size_t n = 0;
  std::size_t m = 0;
  std::size_t starMask = std::u32string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == U'*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::u32string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

bool MatchesEveryName(std::u16string_view mask) { return mask == u"*" || mask == u"*.*"; }

// ---- Reading folders

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool Valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

UniqueFd OpenFolder(const std::string& path) {
  return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Every name in the folder except "." and "..", in byte order. Returns errno, 0 on success.
int ReadNames(int folderFd, std::vector<std::string>& names) {
  // A fresh open of the folder has its own read position, so the caller's descriptor can be
  // read again later.
  const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    const int error = errno;
    close(fd);
    return error;
  }
  names.clear();
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return errno;
  std::sort(names.begin(), names.end());
  return 0;
}

std::vector<std::u16string> WideNames(const std::vector<std::string>& names) {
  std::vector<std::u16string> wide;
  wide.reserve(names.size());
  for (const std::string& name : names) wide.push_back(SystemToWide(name));
  return wide;
}

// ---- The folders' alternate names, kept while the folder is unchanged

// Every name of a folder (bytes) and its alternate name, empty when it needs none.
using ShortNameMap = std::unordered_map<std::string, std::u16string>;

// A folder's entries change only together with its modification and status-change times;
// size and link count catch the changes made within one tick of a coarse file-system clock.
struct FolderState {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  off_t size = 0;
  nlink_t links = 0;

  static FolderState Of(const struct stat& st) {
    return FolderState{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size, st.st_nlink};
  }
  friend bool operator==(const FolderState& a, const FolderState& b) {
    return a.device == b.device && a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec && a.size == b.size && a.links == b.links;
  }
};

// The last few folders' maps. Adding the files of one big folder one by one asks for the same
// map again and again; building it costs a read and a sort of the whole folder.
class ShortNameCache {
 public:
  std::shared_ptr<const ShortNameMap> Find(const FolderState& state) {
    const std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.state == state; });
    if (it == entries_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().map;
  }

  void Store(const FolderState& state, std::shared_ptr<const ShortNameMap> map) {
    const std::lock_guard lock(mutex_);
    entries_.remove_if(
        [&](const Entry& e) { return e.state.device == state.device && e.state.inode == state.inode; });
    if (entries_.size() == kCapacity) entries_.pop_back();
    entries_.push_front(Entry{state, std::move(map)});
  }

 private:
  static constexpr std::size_t kCapacity = 8;
  struct Entry {
    FolderState state;
    std::shared_ptr<const ShortNameMap> map;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

ShortNameCache& Cache() {
  static ShortNameCache cache;
  return cache;
}

std::shared_ptr<const ShortNameMap> BuildShortNameMap(const std::vector<std::string>& names,
                                                      const std::vector<std::u16string>& wide) {
  std::vector<std::u16string> alternates = GenerateShortNamesInOrder(wide);
  auto map = std::make_shared<ShortNameMap>();
  map->reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) map->emplace(names[i], std::move(alternates[i]));
  return map;
}

bool CoversExactly(const ShortNameMap& map, const std::vector<std::string>& names) {
  return map.size() == names.size() &&
         std::all_of(names.begin(), names.end(), [&](const std::string& n) { return map.count(n) != 0; });
}

// The map of a folder already read in full (names in byte order).
std::shared_ptr<const ShortNameMap> ShortNamesOfListing(const FolderState& state,
                                                        const std::vector<std::string>& names,
                                                        const std::vector<std::u16string>& wide) {
  std::shared_ptr<const ShortNameMap> cached = Cache().Find(state);
  if (cached && CoversExactly(*cached, names)) return cached;
  std::shared_ptr<const ShortNameMap> built = BuildShortNameMap(names, wide);
  Cache().Store(state, built);
  return built;
}

// The alternate name of one entry of a folder, reading the folder only when its map is not
// cached. A folder that cannot be listed still lets its entries be found; their alternate
// names are then made as if each were alone.
std::u16string AlternateNameOf(const std::string& folder, const std::string& name,
                               const std::u16string& wideName) {
  if (IsValidShortName(wideName)) return {};
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) {
    const FolderState state = FolderState::Of(st);
    if (const auto cached = Cache().Find(state)) {
      if (const auto it = cached->find(name); it != cached->end()) return it->second;
    }
    const UniqueFd fd = OpenFolder(folder);
    std::vector<std::string> names;
    if (fd.Valid() && ReadNames(fd.Get(), names) == 0) {
      const auto map = BuildShortNameMap(names, WideNames(names));
      Cache().Store(state, map);
      if (const auto it = map->find(name); it != map->end()) return it->second;
    }
  }
  return GenerateShortNamesInOrder({wideName}).front();
}

// ---- Find data

bool IsListable(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }

uint32_t AttributesOf(const struct stat& st, std::u16string_view name) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!name.empty() && name.front() == u'.') attributes |= FILE_ATTRIBUTE_HIDDEN;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

void FillFindData(const struct stat& st, std::u16string_view name, std::u16string_view alternate,
                  WIN32_FIND_DATAW& data) {
  data = WIN32_FIND_DATAW{};
  data.dwFileAttributes = AttributesOf(st, name);
  data.ftCreationTime = FileTimeOf(st.st_ctim);
  data.ftLastAccessTime = FileTimeOf(st.st_atim);
  data.ftLastWriteTime = FileTimeOf(st.st_mtim);
  // Folders have no size of their own on Windows; links and special files have no data.
  const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  data.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  data.nFileSizeLow = static_cast<uint32_t>(size & 0xFFFFFFFFu);
  utf16::CopyToFixed(data.cFileName, MAX_PATH, name);
  utf16::CopyToFixed(data.cAlternateFileName, ALTERNATE_NAME_LENGTH, alternate);
  data.Identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  data.Stat = SourceStat{st.st_mode,
                         st.st_uid,
                         st.st_gid,
                         static_cast<uint32_t>(st.st_nlink),
                         static_cast<uint64_t>(st.st_rdev),
                         st.st_atim.tv_sec,
                         static_cast<uint32_t>(st.st_atim.tv_nsec),
                         st.st_mtim.tv_sec,
                         static_cast<uint32_t>(st.st_mtim.tv_nsec),
                         st.st_ctim.tv_sec,
                         static_cast<uint32_t>(st.st_ctim.tv_nsec)};
}

struct SplitPath {
  std::string folder;  // native bytes
  std::string name;    // native bytes
};

// "a/b/c" -> ("a/b", "c"); "/c" -> ("/", "c"); "c" -> (".", "c").
SplitPath SplitAtLastSlash(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? std::string("/") : std::string(path.substr(0, slash)),
          std::string(path.substr(slash + 1))};
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool HasWildcards(std::u16string_view text) { return text.find_first_of(u"*?") != std::u16string_view::npos; }

FindStatus Unreadable(int error, int* errorOut) {
  if (errorOut != nullptr) *errorOut = error;
  return FindStatus::Unreadable;
}

FindStatus FindOneAs(std::u16string_view path, WIN32_FIND_DATAW& data, int* error, bool asItIs);

}  // namespace

// ---- Public functions

bool MatchesMask(std::u16string_view name, std::u16string_view mask) {
  if (mask.empty()) return false;
  if (MatchesEveryName(mask)) return true;
  const std::u32string foldedName = FoldedCodePoints(name);
  const std::u32string foldedMask = FoldedCodePoints(mask);
  if (WildcardMatch(foldedName, foldedMask)) return true;
  // As on Windows, a mask ending in ".*" also takes the names that lack that extension
  // ("readme.*" finds "readme").
  const std::u32string_view maskView(foldedMask);
  return maskView.size() >= 2 && maskView.substr(maskView.size() - 2) == U".*" &&
         WildcardMatch(foldedName, maskView.substr(0, maskView.size() - 2));
}

bool IsValidShortName(std::u16string_view name) {
  const std::size_t dot = name.find(u'.');
  const std::u16string_view base = name.substr(0, dot);
  const std::u16string_view ext =
      dot == std::u16string_view::npos ? std::u16string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || !AllShortNameChars(base)) return false;
  if (dot == std::u16string_view::npos) return true;
  return !ext.empty() && ext.size() <= 3 && AllShortNameChars(ext);  // a second dot fails here
}

std::vector<std::u16string> GenerateShortNames(const std::vector<std::u16string>& names) {
  // Numbers go out in the byte order of the native names, whatever order the caller gives.
  std::vector<std::string> native;
  native.reserve(names.size());
  for (const std::u16string& name : names) native.push_back(WideToSystem(name));
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return native[a] < native[b]; });
  std::vector<std::u16string> sorted;
  sorted.reserve(names.size());
  for (const std::size_t i : order) sorted.push_back(names[i]);
  std::vector<std::u16string> generated = GenerateShortNamesInOrder(sorted);
  std::vector<std::u16string> result(names.size());
  for (std::size_t k = 0; k < order.size(); ++k) result[order[k]] = std::move(generated[k]);
  return result;
}

struct FindFile::Listing {
  struct Match {
    std::string name;
    std::u16string wide;
    std::u16string alternate;
  };
  UniqueFd folder;  // entries are examined relative to it when they are reported
  std::vector<Match> matches;
};

FindFile::FindFile() = default;
FindFile::~FindFile() = default;

FindStatus FindFile::First(std::u16string_view pattern, WIN32_FIND_DATAW& data) {
  Close();
  error_ = 0;
  const std::size_t slash = pattern.rfind(u'/');
  const std::u16string_view mask = slash == std::u16string_view::npos ? pattern : pattern.substr(slash + 1);
  if (!HasWildcards(mask)) {
    listing_ = std::make_unique<Listing>();  // a single object: Next finds nothing more
    return FindOne(pattern, data, &error_);
  }
  const std::string folder = slash == std::u16string_view::npos ? std::string(".")
                             : slash == 0                       ? std::string("/")
                                                                : WideToSystem(pattern.substr(0, slash));
  auto listing = std::make_unique<Listing>();
  listing->folder = OpenFolder(folder);
  struct stat st {};
  if (!listing->folder.Valid() || fstat(listing->folder.Get(), &st) != 0) return Unreadable(errno, &error_);
  std::vector<std::string> names;
  if (const int error = ReadNames(listing->folder.Get(), names); error != 0)
    return Unreadable(error, &error_);
  std::vector<std::u16string> wide = WideNames(names);
  const auto alternates = ShortNamesOfListing(FolderState::Of(st), names, wide);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!MatchesMask(wide[i], mask)) continue;
    std::u16string alternate = alternates->at(names[i]);
    listing->matches.push_back(Listing::Match{std::move(names[i]), std::move(wide[i]), std::move(alternate)});
  }
  listing_ = std::move(listing);
  return Next(data);
}

FindStatus FindFile::Next(WIN32_FIND_DATAW& data) {
  error_ = 0;
  if (!listing_) return FindStatus::NoMatch;
  while (position_ < listing_->matches.size()) {
    const Listing::Match& match = listing_->matches[position_++];
    struct stat st {};
    if (asTheyAre_) {
      // Only what has vanished since the folder was read is passed over.
      if (fstatat(listing_->folder.Get(), match.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      FillFindData(st, match.wide, match.alternate, data);
      return FindStatus::Found;
    }
    // Links are followed; what has vanished since the folder was read, what a link no longer
    // reaches and what holds no data are passed over.
    if (fstatat(listing_->folder.Get(), match.name.c_str(), &st, 0) != 0 || !IsListable(st)) continue;
    FillFindData(st, match.wide, match.alternate, data);
    return FindStatus::Found;
  }
  return FindStatus::NoMatch;
}

void FindFile::Close() {
  listing_.reset();
  position_ = 0;
}

FindStatus FindOne(std::u16string_view path, WIN32_FIND_DATAW& data, int* error) {
  return FindOneAs(path, data, error, false);
}

FindStatus FindOneAsItIs(std::u16string_view path, WIN32_FIND_DATAW& data, int* error) {
  return FindOneAs(path, data, error, true);
}

std::string ReadLinkTarget(std::u16string_view path) {
  const std::string native = WideToSystem(path);
  std::string target(4096, '\0');
  const ssize_t n = readlink(native.c_str(), target.data(), target.size());
  target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return target;
}

namespace {

FindStatus FindOneAs(std::u16string_view path, WIN32_FIND_DATAW& data, int* error, bool asItIs) {
  if (error != nullptr) *error = 0;
  const std::string native = WithoutTrailingSlashes(WideToSystem(path));
  if (native.empty()) return Unreadable(ENOENT, error);
  struct stat st {};
  if ((asItIs ? lstat(native.c_str(), &st) : stat(native.c_str(), &st)) != 0) return Unreadable(errno, error);
  if (!asItIs && !IsListable(st)) return FindStatus::NoMatch;
  const SplitPath parts = SplitAtLastSlash(native);
  if (parts.name.empty()) {  // the root folder itself
    FillFindData(st, u"/", u"", data);
    return FindStatus::Found;
  }
  const std::u16string wideName = SystemToWide(parts.name);
  FillFindData(st, wideName, AlternateNameOf(parts.folder, parts.name, wideName), data);
  return FindStatus::Found;
}

}  // namespace

}  // namespace platform
