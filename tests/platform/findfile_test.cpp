/*
 * Tests the platform's directory search on a POSIX file system: folders are built in a temporary
 * tree, searched through FindFile, FindOne and the mask and short-name helpers, and the resulting
 * WIN32_FIND_DATAW records are checked for names, attributes, sizes, times, identity and alternate
 * names. Most tests use the FindFileTest fixture, which activates a UTF-8 locale before any native
 * path is converted to UTF-16 and owns the tree. The List helper drives a search in the required
 * order: First once, then Next until the status is no longer Found. Permission checks that root
 * would bypass run in a forked child that drops its privileges and reports through its exit code.
 */
#include "platform/findfile.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/systime.h"
#include "tests/platform/scoped_locale.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace {

using platform::FindFile;
using platform::FindStatus;
using platform::WIN32_FIND_DATAW;
using platform_test::ScopedLocale;

// Attribute bits in the form the search reports them. The expected tables show kNormal only on
// plain files with no other bit: a read-only file reports kReadOnly alone.
constexpr uint32_t kDirectory = platform::FILE_ATTRIBUTE_DIRECTORY;
constexpr uint32_t kHidden = platform::FILE_ATTRIBUTE_HIDDEN;
constexpr uint32_t kReadOnly = platform::FILE_ATTRIBUTE_READONLY;
constexpr uint32_t kNormal = platform::FILE_ATTRIBUTE_NORMAL;

using morvik::test::TempTree;
using morvik::test::U8;

// A failed ASSERT inside a void helper returns only from the helper, so the calling test keeps
// running after such a failure.
void MakeFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path; }
void SetMode(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0) << path; }

// Converts through the active locale, so callers outside the fixture set C.UTF-8 themselves first.
std::u16string Wide(const std::string& native) { return platform::SystemToWide(native); }
std::u16string NameOf(const WIN32_FIND_DATAW& data) { return data.cFileName; }
std::u16string AlternateOf(const WIN32_FIND_DATAW& data) { return data.cAlternateFileName; }
// Joins the two 32-bit halves. For example, high 1 and low 2^30 + 3 give 5 GiB + 3.
uint64_t SizeOf(const WIN32_FIND_DATAW& data) {
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// FILETIME values count 100 ns ticks from kFileTimeUnixEpoch. For example, 1'234'567'890 s and
// 123'456'700 ns give 12'345'678'901'234'567 ticks past that epoch. The tests pick whole multiples
// of 100 ns so that the division drops nothing.
uint64_t ExpectedFileTime(const timespec& ts) {
  return platform::kFileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10'000'000u +
         static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

// Outcome of one search: the status of First, the error read right after it, and every entry found
// in order.
struct Listing {
  FindStatus first = FindStatus::NoMatch;
  int error = 0;
  std::vector<WIN32_FIND_DATAW> entries;

  [[nodiscard]] std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (const WIN32_FIND_DATAW& e : entries) names.push_back(NameOf(e));
    return names;
  }
  // Returns the first entry with that name, or nullptr. The pointer stays valid only while this
  // Listing lives and its vector is not changed.
  [[nodiscard]] const WIN32_FIND_DATAW* Find(std::u16string_view name) const {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const WIN32_FIND_DATAW& e) { return NameOf(e) == name; });
    return it == entries.end() ? nullptr : &*it;
  }
};

// The error is sampled only after First. The loop ends at the first status from Next that is not
// Found, so an error raised by Next is not kept.
Listing List(std::u16string_view pattern) {
  Listing listing;
  FindFile find;
  WIN32_FIND_DATAW data;
  listing.first = find.First(pattern, data);
  listing.error = find.Error();
  for (FindStatus status = listing.first; status == FindStatus::Found; status = find.Next(data)) {
    listing.entries.push_back(data);
  }
  return listing;
}

// locale_ is declared before tree_, so the locale is active while the tree is built and stays
// active until the tree is gone.
class FindFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(locale_.Active()); }

  // Absolute path inside the tree as UTF-16. W("") serves as the folder prefix that a mask is
  // appended to.
  [[nodiscard]] std::u16string W(const std::string& relative) const { return Wide(tree_.Path(relative)); }

  ScopedLocale locale_{"C.UTF-8"};
  TempTree tree_;
};

// The expected order is byte order: '.' (0x2E) < 'A' (0x41) < 'b' (0x62), and "ro-dir" precedes
// "ro.txt" because '-' is 0x2D. A leading dot gives Hidden, a mode without write bits gives
// ReadOnly, and folders report size 0.
TEST_F(FindFileTest, ListsEveryEntryInByteOrderWithItsAttributes) {
  tree_.File("b.txt", "hello");
  tree_.File("A.txt");
  tree_.File(".hidden", "x");
  tree_.File("ro.txt", "abc");
  SetMode(tree_.Path("ro.txt"), 0444);
  tree_.Dir("sub");
  tree_.Dir(".git");
  tree_.Dir("ro-dir");
  SetMode(tree_.Path("ro-dir"), 0555);
  struct Expected {
    std::u16string name;
    uint32_t attributes;
    uint64_t size;
  };
  const std::vector<Expected> expected = {
      {u".git", kDirectory | kHidden, 0},
      {u".hidden", kHidden, 1},
      {u"A.txt", kNormal, 0},
      {u"b.txt", kNormal, 5},
      {u"ro-dir", kDirectory | kReadOnly, 0},
      {u"ro.txt", kReadOnly, 3},
      {u"sub", kDirectory, 0},
  };
  const Listing listing = List(W("*"));
  ASSERT_EQ(listing.first, FindStatus::Found);
  ASSERT_EQ(listing.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(U8(expected[i].name));
    EXPECT_EQ(NameOf(listing.entries[i]), expected[i].name);
    EXPECT_EQ(listing.entries[i].dwFileAttributes, expected[i].attributes);
    EXPECT_EQ(SizeOf(listing.entries[i]), expected[i].size);
  }
}

TEST_F(FindFileTest, TimesAndIdentityComeFromTheFollowedObject) {
  tree_.File("data.bin", std::string(1234, 'x'));
  // Both times are whole multiples of 100 ns, so the converted values can be compared exactly.
  const timespec times[2] = {{1'000'000'000, 111'111'100}, {1'234'567'890, 123'456'700}};  // access, write
  ASSERT_EQ(utimensat(AT_FDCWD, tree_.Path("data.bin").c_str(), times, 0), 0);
  tree_.Link("link.bin", "data.bin");
  struct stat st {};
  // Taken after the link is made, because the creation time is expected from st_ctim, the
  // status-change time, of the target.
  ASSERT_EQ(stat(tree_.Path("data.bin").c_str(), &st), 0);
  // The link must report exactly the target's times, device, inode and size.
  for (const char* name : {"data.bin", "link.bin"}) {
    SCOPED_TRACE(name);
    WIN32_FIND_DATAW data;
    ASSERT_EQ(platform::FindOne(W(name), data), FindStatus::Found);
    EXPECT_EQ(data.ftLastWriteTime.Value(), ExpectedFileTime(times[1]));
    EXPECT_EQ(data.ftLastAccessTime.Value(), ExpectedFileTime(times[0]));
    EXPECT_EQ(data.ftCreationTime.Value(), ExpectedFileTime(st.st_ctim));
    EXPECT_EQ(data.Identity.Device, static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(data.Identity.Inode, static_cast<uint64_t>(st.st_ino));
    EXPECT_EQ(SizeOf(data), 1234u);
    EXPECT_EQ(data.dwFileAttributes, kNormal);
  }
}

TEST_F(FindFileTest, SizesAbove4GiBAreSplitInHalves) {
  // 5 GiB + 3 is created sparse so no disk space is used. It splits into high 1 and low 2^30 + 3.
  const off_t size = (off_t{5} << 30) + 3;
  tree_.SparseFile("big.iso", size);
  WIN32_FIND_DATAW one;
  ASSERT_EQ(platform::FindOne(W("big.iso"), one), FindStatus::Found);
  const Listing listing = List(W("*.iso"));
  ASSERT_EQ(listing.entries.size(), 1u);
  // The single lookup and the listing must agree on the split.
  for (const WIN32_FIND_DATAW& data : {one, listing.entries[0]}) {
    EXPECT_EQ(data.nFileSizeHigh, 1u);
    EXPECT_EQ(data.nFileSizeLow, (1u << 30) + 3u);
  }
}

// Matching ignores case, also for non-ASCII ("ä" against "Ä"). "*.*" matches names without a dot,
// and "readme.*" matches bare "readme". "?" takes one character even when it is a surrogate pair.
// "a*b?" matches "abcbd" by backtracking (* = "bc", ? = "d"). An empty mask matches nothing, while
// "*" matches the empty name.
TEST(FindFileMask, MatchesAsWindowsDoes) {
  struct Case {
    std::u16string name;
    std::u16string mask;
    bool matches;
  };
  const std::vector<Case> cases = {
      {u"photo.jpg", u"*.*", true},        {u"readme", u"*.*", true},
      {u".profile", u"*", true},           {u"photo.JPG", u"*.jpg", true},
      {u"PHOTO.jpg", u"*.JpG", true},      {u"photo.jpeg", u"*.jpg", false},
      {u"photo.jpg.txt", u"*.jpg", false}, {u"a.b.jpg", u"*.jpg", true},
      {u"photo.jpg", u"p?oto.jpg", true},  {u"photo.jpg", u"?photo.jpg", false},
      {u"readme", u"readme.*", true},      {u"readme.md", u"readme.*", true},
      {u"readme2", u"readme.*", false},    {u"\u00E4pfel.txt", u"\u00C4*", true},
      {u"\U0001F600.png", u"?.png", true}, {u"abc", u"a*c*", true},
      {u"abcbd", u"a*b?", true},           {u"abcbd", u"a*b", false},
      {u"anything", u"", false},           {u"", u"*", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MatchesMask(c.name, c.mask), c.matches) << U8(c.name) << " / " << U8(c.mask);
  }
}

TEST_F(FindFileTest, MaskSelectsFromTheFolder) {
  for (const char* name : {"photo.jpg", "PHOTO2.JPG", "readme", "notes.txt", "a.b.c", "x.jpeg"})
    tree_.File(name);
  struct Case {
    std::u16string mask;
    std::vector<std::u16string> names;
  };
  const std::vector<std::u16string> all = {u"PHOTO2.JPG", u"a.b.c",  u"notes.txt",
                                           u"photo.jpg",  u"readme", u"x.jpeg"};
  const std::vector<Case> cases = {
      {u"*.*", all},
      {u"*", all},
      {u"*.jpg", {u"PHOTO2.JPG", u"photo.jpg"}},
      {u"?????.jpg", {u"photo.jpg"}},
      {u"readme.*", {u"readme"}},
      {u"*.c", {u"a.b.c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.mask));
    const Listing listing = List(W("") + c.mask);
    EXPECT_EQ(listing.first, FindStatus::Found);
    EXPECT_EQ(listing.Names(), c.names);
  }
  // A mask that hits nothing is NoMatch with error 0, not Unreadable.
  const Listing none = List(W("*.none"));
  EXPECT_EQ(none.first, FindStatus::NoMatch);
  EXPECT_EQ(none.error, 0);
}

TEST(FindFileShortNames, ValidNamesKeepNoneOthersGetNumberedOnes) {
  const ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.Active());
  struct Case {
    std::u16string name;
    std::u16string alternate;
  };
  // Names that are valid short names get an empty alternate; the others get BASIS~N.EXT. The basis
  // is uppercased and loses spaces, '+', brackets, dots and non-ASCII; an empty result becomes
  // "_". The extension is the first three characters after the last dot. N counts per basis and
  // extension, so ANNUAL~1.DOC and ANNUAL~1.XLS coexist, and it skips a name that already exists
  // ("TOOLON~1" forces "toolongname" to ~2).
  const std::vector<Case> cases = {
      {u"README.TXT", u""},
      {u"notes.txt", u""},
      {u"Makefile", u""},
      {u"x.c", u""},
      {u"A~B$.{}", u""},
      {u"TOOLON~1", u""},  // valid as it stands, so the generated names must step over it
      {u"toolongname", u"TOOLON~2"},
      {u"Annual Report 2014.docx", u"ANNUAL~1.DOC"},
      {u"Annual Report 2015.docx", u"ANNUAL~2.DOC"},
      {u"Annual Report.xlsx", u"ANNUAL~1.XLS"},
      {u".bashrc", u"BASHRC~1"},
      {u"a.b.c", u"AB~1.C"},
      {u"my file+name[1].tar.gz", u"MYFILE~1.GZ"},
      {u"x.html", u"X~1.HTM"},
      {u"\u00E9t\u00E9.txt", u"T~1.TXT"},
      {u"\u65E5\u672C.txt", u"_~2.TXT"},  // E6 97 A5 ...: after the next one in byte order
      {u"\u6587.txt", u"_~1.TXT"},        // E6 96 87
      {u"...", u"_~1"},
      {u"NAME.", u"NAME~1"},
      {u"two..dots", u"TWO~1.DOT"},
  };
  std::vector<std::u16string> names;
  for (const Case& c : cases) names.push_back(c.name);
  const std::vector<std::u16string> alternates = platform::GenerateShortNames(names);
  ASSERT_EQ(alternates.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(alternates[i], cases[i].alternate) << U8(cases[i].name);
    // Validity and the need for an alternate must agree for every case.
    EXPECT_EQ(platform::IsValidShortName(cases[i].name), cases[i].alternate.empty());
  }
  // The numbers follow the byte order of the names, not the order they are given in.
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Fixed seed, so the shuffle is the same on every run.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<std::u16string> shuffled;
  for (const std::size_t i : order) shuffled.push_back(names[i]);
  const std::vector<std::u16string> again = platform::GenerateShortNames(shuffled);
  // Each name must get the same alternate at any position.
  for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(again[k], alternates[order[k]]);
}

TEST(FindFileShortNames, ValidityRules) {
  struct Case {
    std::u16string name;
    bool valid;
  };
  // A valid name has one to eight characters plus an optional dot and one to three more. Lowercase
  // is accepted; a leading, trailing or second dot is not. The listed punctuation passes, while
  // space, '+', '[', ']', ';' and non-ASCII fail.
  const std::vector<Case> cases = {
      {u"A", true},        {u"ABCDEFGH.IJK", true}, {u"abcdefgh.ijk", true}, {u"ABCDEFGHI", false},
      {u"A.IJKL", false},  {u"A.B.C", false},       {u".A", false},          {u"A.", false},
      {u"", false},        {u"A B", false},         {u"A+B", false},         {u"\u00C4.TXT", false},
      {u"!#$%&'()", true}, {u"-@^_`{}~", true},     {u"A[1]", false},        {u"A;B", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IsValidShortName(c.name), c.valid) << U8(c.name);
  }
}

// The basis is cut so that it, the tilde and the number fit in eight characters. Numbers 1 to 9
// leave six characters, 10 to 99 leave five, and 100 and up leave four. Index 9 holds "010" and
// becomes HOLID~10.JPE. All 120 alternates must differ and fit in twelve characters.
TEST(FindFileShortNames, BasisShrinksAsTheNumberGrows) {
  const ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.Active());
  std::vector<std::u16string> names;
  for (int i = 1; i <= 120; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", i);
    names.push_back(u"Holiday photo " + Wide(number) + u".jpeg");
  }
  const std::vector<std::u16string> alternates = platform::GenerateShortNames(names);
  const std::map<std::size_t, std::u16string> expected = {
      {0, u"HOLIDA~1.JPE"},  {8, u"HOLIDA~9.JPE"},  {9, u"HOLID~10.JPE"},
      {98, u"HOLID~99.JPE"}, {99, u"HOLI~100.JPE"}, {119, u"HOLI~120.JPE"},
  };
  for (const auto& [index, alternate] : expected) EXPECT_EQ(alternates[index], alternate) << index;
  const std::set<std::u16string> distinct(alternates.begin(), alternates.end());
  EXPECT_EQ(distinct.size(), names.size());
  for (const std::u16string& a : alternates) EXPECT_LE(a.size(), 12u);
}

TEST_F(FindFileTest, AlternateNamesAreStableAcrossListingsAndLookups) {
  // Already in byte order ('A' < 'R' < 'S'), so index i in the listings matches generated[i].
  const std::vector<std::string> names = {"Annual Report 2014.docx", "Annual Report 2015.docx", "README.TXT",
                                          "Summer Holiday.jpeg"};
  for (const std::string& name : names) tree_.File(name);
  std::vector<std::u16string> wide;
  for (const std::string& name : names) wide.push_back(Wide(name));
  // Generated over the whole folder, which is what listings and lookups must reproduce.
  const std::vector<std::u16string> generated = platform::GenerateShortNames(wide);
  const Listing first = List(W("*"));
  const Listing second = List(W("*.*"));
  ASSERT_EQ(first.entries.size(), names.size());
  ASSERT_EQ(second.entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(AlternateOf(first.entries[i]), generated[i]);
    EXPECT_EQ(AlternateOf(second.entries[i]), generated[i]);
    WIN32_FIND_DATAW one;
    ASSERT_EQ(platform::FindOne(W(names[i]), one), FindStatus::Found);
    EXPECT_EQ(AlternateOf(one), generated[i]);
  }
  // A mask that shows only some entries still numbers them within the whole folder.
  const Listing partial = List(W("*2015*"));
  ASSERT_EQ(partial.entries.size(), 1u);
  EXPECT_EQ(AlternateOf(partial.entries[0]), u"ANNUAL~2.DOC");
}

// The folder's names are kept between lookups; one added since must still get a number of
// its own, even when the folder's times did not move.
TEST_F(FindFileTest, EntryAddedAfterALookupGetsItsOwnNumber) {
  tree_.File("Quarterly numbers A.ods");
  WIN32_FIND_DATAW first;
  ASSERT_EQ(platform::FindOne(W("Quarterly numbers A.ods"), first), FindStatus::Found);
  tree_.File("Quarterly numbers B.ods");
  WIN32_FIND_DATAW second;
  ASSERT_EQ(platform::FindOne(W("Quarterly numbers B.ods"), second), FindStatus::Found);
  // A was alone when it was looked up and got ~1. B was added later and takes ~2 rather than ~1
  // again.
  EXPECT_EQ(AlternateOf(first), u"QUARTE~1.ODS");
  EXPECT_EQ(AlternateOf(second), u"QUARTE~2.ODS");
  const Listing listing = List(W("*.ods"));
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(AlternateOf(listing.entries[0]), u"QUARTE~1.ODS");
  EXPECT_EQ(AlternateOf(listing.entries[1]), u"QUARTE~2.ODS");
}

TEST_F(FindFileTest, LinksAreFollowedAndObjectsWithoutDataSkipped) {
  tree_.File("file.txt", "12345");
  tree_.Dir("folder");
  tree_.Link("to-file", "file.txt");
  tree_.Link("to-folder", "folder");
  tree_.Link("dangling", "nowhere");
  MakeFifo(tree_.Path("pipe"));
  const Listing listing = List(W("*"));
  // The dangling link and the fifo are left out of the listing. The links to the file and the
  // folder stay, named as links but described by their targets.
  EXPECT_EQ(listing.Names(), (std::vector<std::u16string>{u"file.txt", u"folder", u"to-file", u"to-folder"}));
  const WIN32_FIND_DATAW* toFile = listing.Find(u"to-file");
  const WIN32_FIND_DATAW* file = listing.Find(u"file.txt");
  const WIN32_FIND_DATAW* toFolder = listing.Find(u"to-folder");
  const WIN32_FIND_DATAW* folder = listing.Find(u"folder");
  ASSERT_TRUE(toFile && file && toFolder && folder);
  EXPECT_EQ(toFile->dwFileAttributes, kNormal);
  EXPECT_EQ(SizeOf(*toFile), 5u);
  EXPECT_EQ(toFile->Identity, file->Identity);
  EXPECT_EQ(toFolder->dwFileAttributes, kDirectory);
  EXPECT_EQ(toFolder->Identity, folder->Identity);

  struct Case {
    const char* name;
    FindStatus status;
    int error;
  };
  const std::vector<Case> cases = {
      {"to-folder", FindStatus::Found, 0},
      {"dangling", FindStatus::Unreadable, ENOENT},
      {"pipe", FindStatus::NoMatch, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WIN32_FIND_DATAW data;
    // Starts at -1, so the check proves FindOne writes 0 when it finds something and when it finds
    // nothing.
    int error = -1;
    EXPECT_EQ(platform::FindOne(W(c.name), data, &error), c.status);
    EXPECT_EQ(error, c.error);
  }
}

// A missing folder gives ENOENT, a file used as a folder gives ENOTDIR, and a missing single name
// gives ENOENT. An empty folder is NoMatch with 0 for both "*" and "*.*", so no "." or ".."
// entries are reported.
TEST_F(FindFileTest, MissingAndEmptyFolders) {
  tree_.File("file.txt");
  tree_.Dir("empty");
  struct Case {
    const char* pattern;
    FindStatus status;
    int error;
  };
  const std::vector<Case> cases = {
      {"missing/*", FindStatus::Unreadable, ENOENT},   {"file.txt/*", FindStatus::Unreadable, ENOTDIR},
      {"missing.txt", FindStatus::Unreadable, ENOENT}, {"empty/*", FindStatus::NoMatch, 0},
      {"empty/*.*", FindStatus::NoMatch, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Listing listing = List(W(c.pattern));
    EXPECT_EQ(listing.first, c.status);
    EXPECT_EQ(listing.error, c.error);
  }
}

// Exit codes of the child that runs without privileges.
enum ChildResult : int {
  // Distinct nonzero codes let the parent see which check the child failed.
  kChildOk = 0,
  kChildCannotDropPrivileges = 10,
  kChildListedLockedFolder = 11,
  kChildWrongError = 12,
  kChildMissedReadableEntry = 13,
  kChildWrongAlternateName = 14,
};

// Returns a code instead of asserting, because gtest failures inside a forked child would never
// reach the parent. Mode 0 on "locked" must give Unreadable with EACCES. "pass-only" (0711)
// permits lookup but not listing, so the entry is found and numbered ~1 on its own.
int CheckAsUnprivileged(const TempTree& tree) {
  FindFile find;
  WIN32_FIND_DATAW data;
  if (find.First(Wide(tree.Path("locked/*")), data) != FindStatus::Unreadable)
    return kChildListedLockedFolder;
  if (find.Error() != EACCES) return kChildWrongError;
  // A folder that may be passed through but not read: its entries are still found, their
  // alternate names made as if each were alone.
  if (platform::FindOne(Wide(tree.Path("pass-only/Long File Name.txt")), data) != FindStatus::Found) {
    return kChildMissedReadableEntry;
  }
  if (AlternateOf(data) != u"LONGFI~1.TXT") return kChildWrongAlternateName;
  return kChildOk;
}

TEST_F(FindFileTest, UnreadableFolderReportsEacces) {
  tree_.Dir("locked");
  tree_.File("locked/inside.txt");
  SetMode(tree_.Path("locked"), 0);
  tree_.Dir("pass-only");
  tree_.File("pass-only/Long File Name.txt");
  SetMode(tree_.Path("pass-only"), 0711);
  // Without root the permission bits already apply, so the check runs in this process.
  if (geteuid() != 0) {
    EXPECT_EQ(CheckAsUnprivileged(tree_), kChildOk);
    return;
  }
  // Root reads every folder; the check runs in a child that gives its privileges up.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Switches to the "nobody" id this code uses. Supplementary groups and the gid are dropped
    // before the uid, because after setuid the process could no longer change its groups.
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
      _exit(kChildCannotDropPrivileges);
    // _exit skips unwinding and exit handlers in the child, so the fixture is torn down only by
    // the parent.
    _exit(CheckAsUnprivileged(tree_));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kChildOk);
}

TEST_F(FindFileTest, NameThatIsNotUtf8SurvivesTheRoundTrip) {
  // Byte 0xFF is not valid UTF-8. It comes back as U+DCFF, and feeding that name back must reach
  // the same file. The short name drops it: BAD~1.TXT.
  const std::string native = std::string("bad\xFF") + ".txt";
  tree_.File(native, "abc");
  const Listing listing = List(W("*.txt"));
  ASSERT_EQ(listing.entries.size(), 1u);
  const WIN32_FIND_DATAW& listed = listing.entries[0];
  EXPECT_EQ(NameOf(listed), u"bad\xDCFF.txt");
  EXPECT_EQ(AlternateOf(listed), u"BAD~1.TXT");
  WIN32_FIND_DATAW again;
  ASSERT_EQ(platform::FindOne(W("") + NameOf(listed), again), FindStatus::Found);
  EXPECT_EQ(again.Identity, listed.Identity);
  EXPECT_EQ(NameOf(again), NameOf(listed));
}

// Restores the working folder a test moved to.
class ScopedWorkingFolder {
 public:
  // The current folder is opened before chdir so the destructor can return to it. If that open
  // fails, previous_ is negative and no return happens.
  explicit ScopedWorkingFolder(const std::string& path)
      : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    moved_ = chdir(path.c_str()) == 0;
  }
  ~ScopedWorkingFolder() {
    if (previous_ >= 0) {
      // A destructor cannot report failure, so the result is discarded.
      [[maybe_unused]] const int back = fchdir(previous_);
      close(previous_);
    }
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;
  [[nodiscard]] bool Moved() const { return moved_; }

 private:
  int previous_;
  bool moved_ = false;
};

TEST_F(FindFileTest, PatternWithoutSlashSearchesTheCurrentFolder) {
  tree_.File("one.txt");
  tree_.File("two.txt");
  tree_.File("other.dat");
  const ScopedWorkingFolder cwd(tree_.Root().string());
  ASSERT_TRUE(cwd.Moved());
  // Without a slash the pattern applies to the working folder, and names come back without any
  // folder part.
  EXPECT_EQ(List(u"*.txt").Names(), (std::vector<std::u16string>{u"one.txt", u"two.txt"}));
  WIN32_FIND_DATAW data;
  ASSERT_EQ(platform::FindOne(u"other.dat", data), FindStatus::Found);
  EXPECT_EQ(NameOf(data), u"other.dat");
}

TEST_F(FindFileTest, SingleObjectsAndFolderPaths) {
  tree_.Dir("photos");
  tree_.File("photos/Trip to the sea.png", "png");
  struct Case {
    std::u16string path;
    std::u16string name;
    uint32_t attributes;
  };
  // Without wildcards, First reports the object itself, named by its last component. A trailing
  // slash is ignored, and "/" is named "/".
  const std::vector<Case> cases = {
      {W("photos/Trip to the sea.png"), u"Trip to the sea.png", kNormal},
      {W("photos"), u"photos", kDirectory},
      {W("photos/"), u"photos", kDirectory},
      {u"/", u"/", kDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.path));
    // First without wildcards reports the one object and then nothing more.
    FindFile find;
    WIN32_FIND_DATAW data;
    ASSERT_EQ(find.First(c.path, data), FindStatus::Found);
    EXPECT_EQ(NameOf(data), c.name);
    // Only the directory and normal bits are compared, so other attribute bits do not affect the
    // result.
    EXPECT_EQ(data.dwFileAttributes & (kDirectory | kNormal), c.attributes);
    EXPECT_EQ(find.Next(data), FindStatus::NoMatch);
  }
  WIN32_FIND_DATAW data;
  ASSERT_EQ(platform::FindOne(W("photos/Trip to the sea.png"), data), FindStatus::Found);
  EXPECT_EQ(AlternateOf(data), u"TRIPTO~1.PNG");
}

TEST_F(FindFileTest, NextAfterTheEndAndAfterCloseFindsNothing) {
  tree_.File("only.txt");
  FindFile find;
  WIN32_FIND_DATAW data;
  ASSERT_EQ(find.First(W("*"), data), FindStatus::Found);
  EXPECT_EQ(NameOf(data), u"only.txt");
  EXPECT_EQ(find.Next(data), FindStatus::NoMatch);
  // Next stays NoMatch past the end.
  EXPECT_EQ(find.Next(data), FindStatus::NoMatch);
  // First starts a new search on the same object, and after Close, Next finds nothing.
  ASSERT_EQ(find.First(W("*"), data), FindStatus::Found);
  find.Close();
  EXPECT_EQ(find.Next(data), FindStatus::NoMatch);
}

}  // namespace
