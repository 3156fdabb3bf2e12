// Adding whole source folders: order, masks, recreated paths, handlers, loops and folders
// that cannot be read.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/layout/kbpTree.h"
#include "engine/layout/kbpTreeAdd.h"
#include "platform/codepage.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

using morvik::test::TempTree;
using morvik::test::U8;
using morvik::test::W;

// Fixture that fills a temporary source tree on disk, adds it with InsertDirW and reads back the
// burner's layout; the fifth InsertDirW argument turns on SavePath and the fourth turns on
// recursion.
class InsertDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    // ClearAll leaves only the root folder (the failed call below still counts one folder), so
    // CreationOrder starts with this test's own entries.
    burner.ClearAll();
  }

  // "folder/name" for every entry in creation order, folders marked with a slash.
  std::vector<std::string> CreationOrder() const {
    // Files is read in index order up to FileCounter, so the result is the order the walk created
    // the entries. DirPathOf ends with a backslash, so "deep.txt" in \sub\deeper gives
    // "\sub\deeper\deep.txt".
    std::vector<std::string> out;
    for (int i = 0; i < burner.CDFiles.FileCounter; ++i) {
      const pFileEntry e = burner.CDFiles.Files[static_cast<size_t>(i)];
      std::string path = U8(DirPathOf(e->Folder)) + U8(e->LongName.View());
      if (e->IsFolder()) path += "\\";
      out.push_back(path);
    }
    return out;
  }

  // Converts a path inside the temporary tree to UTF-16, the form InsertDirW takes.
  std::u16string Source(const std::string& relative) const { return W(tree.Path(relative)); }

  TempTree tree;
  TKilnBurnerPro burner{nullptr};
};

TEST_F(InsertDirTest, SubFoldersWithTheirContentsComeBeforeAFoldersFiles) {
  tree.File("src/b.txt", "b");
  tree.File("src/a.txt", "a");
  tree.File("src/sub/inner.txt", "i");
  tree.File("src/sub/deeper/deep.txt", "d");
  tree.File("src/.hidden/h.txt", "h");
  tree.Dir("src/empty");

  // Destination root, mask "*.*", recursive on, SavePath off.
  const pDirEntry dest = burner.InsertDirW(u"\\", Source("src"), u"*.*", true, false);
  EXPECT_EQ(dest, burner.CDFiles.RootDir) << "without SavePath the contents land in the destination";
  // Within each folder, sub-folders come first and each is followed by its own contents, then the
  // folder's files. Names are sorted rather than taken in the order made on disk: b.txt was
  // written before a.txt, and ".hidden" sorts before "empty". The empty folder is still created.
  EXPECT_EQ(CreationOrder(), (std::vector<std::string>{
                                 "\\.hidden\\", "\\.hidden\\h.txt", "\\empty\\", "\\sub\\",
                                 "\\sub\\deeper\\", "\\sub\\deeper\\deep.txt", "\\sub\\inner.txt",
                                 "\\a.txt", "\\b.txt"}));
  const pDirEntry hidden = FindDirByPath(burner.CDFiles, u"\\.hidden");
  ASSERT_NE(hidden, nullptr);
  // A folder whose name starts with a dot gets the hidden attribute.
  const pFileEntry hiddenEntry = FindEntryByName(burner.CDFiles, burner.CDFiles.RootDir, u".hidden");
  EXPECT_NE(hiddenEntry->attributes & static_cast<int32_t>(platform::FILE_ATTRIBUTE_HIDDEN), 0);
}

TEST_F(InsertDirTest, MaskAppliesToFilesOnlyAndRecursiveOffStaysAtTheTop) {
  tree.File("src/one.jpg", "1");
  tree.File("src/TWO.JPG", "2");
  tree.File("src/three.png", "3");
  tree.File("src/sub/four.jpg", "4");
  tree.File("src/sub/five.txt", "5");

  ASSERT_NE(burner.InsertDirW(u"\\", Source("src"), u"*.jpg", false, false), nullptr);
  // The mask matches regardless of case, so TWO.JPG is kept and three.png is not. Upper case sorts
  // before lower, so TWO.JPG comes first. With recursion off, sub is not created at all.
  EXPECT_EQ(CreationOrder(), (std::vector<std::string>{"\\TWO.JPG", "\\one.jpg"}));

  burner.ClearAll();
  ASSERT_NE(burner.InsertDirW(u"\\", Source("src"), u"*.jpg", true, false), nullptr);
  // With recursion on, sub is created although its name does not match "*.jpg", and the mask still
  // drops five.txt.
  EXPECT_EQ(CreationOrder(),
            (std::vector<std::string>{"\\sub\\", "\\sub\\four.jpg", "\\TWO.JPG", "\\one.jpg"}));
}

TEST_F(InsertDirTest, SavePathRecreatesTheSourcePathBelowTheDestination) {
  tree.File("data/photos/p.jpg", "p");
  const std::string source = tree.Path("data/photos") + "/";  // one trailing slash is dropped

  // With SavePath the call returns the innermost recreated folder, not the destination.
  const pDirEntry dest = burner.InsertDirW(u"\\", W(source), u"*.*", true, true);
  ASSERT_NE(dest, nullptr);
  // Every component after the leading slash, which stands where a drive would.
  std::u16string expected = u"\\";
  // relative_path drops the leading "/", so a source such as /tmp/x/data/photos is expected as
  // "\tmp\x\data\photos\".
  for (const auto& part : std::filesystem::path(tree.Path("data/photos")).relative_path()) {
    expected += W(part.string()) + u"\\";
  }
  EXPECT_EQ(DirPathOf(dest), expected);
  EXPECT_NE(FindEntryByName(burner.CDFiles, dest, u"p.jpg"), nullptr);
  // Folders made for the recreated path take 11 characters for their short names.
  EXPECT_STREQ(dest->ShortName, "PHOTOS");

  // A relative source recreates just its own components.
  const auto cwd = std::filesystem::current_path();
  // The working directory is restored before any ASSERT, because a failing ASSERT returns at once
  // and would leave later tests in the tree.
  std::filesystem::current_path(tree.Root());
  burner.ClearAll();
  const pDirEntry relative = burner.InsertDirW(u"\\", u"./data/photos", u"*.*", true, true);
  std::filesystem::current_path(cwd);
  ASSERT_NE(relative, nullptr);
  // The "." component is not recreated; only data and photos are.
  EXPECT_EQ(DirPathOf(relative), u"\\data\\photos\\");
}

TEST_F(InsertDirTest, SkippingInTheHandlerLeavesEntriesOutAndTheWalkGoesOn) {
  tree.File("src/keep/k.txt", "k");
  tree.File("src/skip/s.txt", "s");
  tree.File("src/a.tmp", "t");
  tree.File("src/b.txt", "b");
  // The handler sees each entry before it is added. Skipping a folder drops everything below it,
  // and the walk carries on with the next entry.
  burner.SetOnAddFile([](TObject*, const char16_t*, WIN32_FIND_DATAW& fd, bool& skip) {
    const std::u16string name(fd.cFileName);
    skip = name == u"skip" || name.ends_with(u".tmp");
  });

  EXPECT_NE(burner.InsertDirW(u"\\", Source("src"), u"*.*", true, false), nullptr);
  EXPECT_EQ(CreationOrder(), (std::vector<std::string>{"\\keep\\", "\\keep\\k.txt", "\\b.txt"}));
}

TEST_F(InsertDirTest, ANameTooLongStopsTheWalkAndKeepsWhatCameBefore) {
  tree.File("src/a/first.txt", "1");
  // 220 bytes is too long a name without Rock Ridge; compare the 255-byte case below, which passes
  // only with it.
  tree.File("src/b/" + std::string(220, 'n'), "2");
  tree.File("src/c/third.txt", "3");

  EXPECT_EQ(burner.InsertDirW(u"\\", Source("src"), u"*.*", true, false), nullptr);
  // Folder b is created before its file is refused, so "\b\" stays. The call returns null and c is
  // never reached.
  EXPECT_EQ(CreationOrder(), (std::vector<std::string>{"\\a\\", "\\a\\first.txt", "\\b\\"}));
}

TEST_F(InsertDirTest, LinksAreFollowedButAFolderBeingAddedIsNotEnteredAgain) {
  tree.File("src/real/file.txt", "data");
  tree.Link("src/real/up", "..");             // back to src: a loop
  tree.Link("src/again", "real");             // the same folder a second time, no loop
  tree.Link("src/link.txt", "real/file.txt");  // a link to a file is that file

  ASSERT_NE(burner.InsertDirW(u"\\", Source("src"), u"*.*", true, false), nullptr);
  // real/up leads back to src and is dropped both under real and under again. The again link is
  // walked as a second copy of real, and link.txt is added as a plain file.
  EXPECT_EQ(CreationOrder(),
            (std::vector<std::string>{"\\again\\", "\\again\\file.txt", "\\real\\", "\\real\\file.txt",
                                      "\\link.txt"}));
  // FindFileW returns an index; the size is that of the target, the 4 bytes of "data".
  EXPECT_EQ(burner.FileSize(static_cast<int32_t>(FindFileW(burner.CDFiles, u"\\", u"link.txt"))), 4);
}

// Each link and special file meets its rule for each setting of Rock Ridge and FollowLinks,
// and whatever is left out is named with its reason, in the order the walk met it.
TEST_F(InsertDirTest, LinksAndSpecialFilesFollowTheirRuleAndWhatIsLeftOutIsNamed) {
  tree.File("src/real/file.txt", "data");
  tree.Link("src/real/up", "..");              // back to src: a loop when followed
  tree.Link("src/again", "real");              // a link to a folder
  tree.Link("src/link.txt", "real/file.txt");  // a link to a file
  tree.Link("src/broken", "nowhere");
  ASSERT_EQ(mkfifo(tree.Path("src/pipe").c_str(), 0644), 0);
  const std::string src = tree.Path("src");
  // Builds the expected (path, reason text) pair; the path is the source path joined with "/", as
  // the walk reports it.
  const auto named = [&](const std::string& rel, TLeftOutReason why) {
    return std::pair(src + "/" + rel, std::string(why == TLeftOutReason::BrokenLink   ? "broken symbolic link"
                                                  : why == TLeftOutReason::LinkLoop ? "symbolic link loop"
                                                  : why == TLeftOutReason::LinkNotFollowed
                                                      ? "symbolic link, not followed (without Rock Ridge a disc "
                                                        "cannot hold a link)"
                                                      : "pipe, socket or device (only Rock Ridge can hold one)"));
  };
  using R = TLeftOutReason;
  // One row per setting. With Rock Ridge on and FollowLinks off, links are kept as entries of
  // their own with no trailing backslash, sorted among the files after the folders. The pipe is
  // kept whenever Rock Ridge is on.
  const struct {
    bool rockRidge;
    bool followLinks;
    std::vector<std::string> added;
    std::vector<std::pair<std::string, std::string>> leftOut;
  } cases[] = {
      {false, true,
       {"\\again\\", "\\again\\file.txt", "\\real\\", "\\real\\file.txt", "\\link.txt"},
       {named("broken", R::BrokenLink), named("pipe", R::SpecialFile), named("again/up", R::LinkLoop),
        named("real/up", R::LinkLoop)}},
      {false, false,
       {"\\real\\", "\\real\\file.txt"},
       {named("again", R::LinkNotFollowed), named("broken", R::LinkNotFollowed), named("link.txt", R::LinkNotFollowed),
        named("pipe", R::SpecialFile), named("real/up", R::LinkNotFollowed)}},
      {true, false,
       {"\\real\\", "\\real\\file.txt", "\\real\\up", "\\again", "\\broken", "\\link.txt", "\\pipe"},
       {}},
      {true, true,
       {"\\again\\", "\\again\\file.txt", "\\real\\", "\\real\\file.txt", "\\link.txt", "\\pipe"},
       {named("broken", R::BrokenLink), named("again/up", R::LinkLoop), named("real/up", R::LinkLoop)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("RockRidge ") + (c.rockRidge ? "on" : "off") + ", FollowLinks " +
                 (c.followLinks ? "on" : "off"));
    // Both settings are set again for every row, so no row depends on the one before.
    burner.ClearAll();
    burner.SetRockRidge(c.rockRidge);
    burner.SetFollowLinks(c.followLinks);
    ASSERT_NE(burner.InsertDirW(u"\\", Source("src"), u"*.*", true, false), nullptr);
    EXPECT_EQ(CreationOrder(), c.added);
    std::vector<std::pair<std::string, std::string>> leftOut;
    for (const auto& l : burner.TakeLeftOut()) leftOut.emplace_back(l.Path, l.Reason);
    EXPECT_EQ(leftOut, c.leftOut);
    // TakeLeftOut hands the list over and empties it, so a second call returns nothing.
    EXPECT_TRUE(burner.TakeLeftOut().empty()) << "taking them empties the list";
  }
}

// With Rock Ridge the names of one file are one file: the first met keeps the data and counts
// the names, the others point at it. Without, each name is a file of its own, as always.
TEST_F(InsertDirTest, WithRockRidgeTheNamesOfOneFileAreOneFile) {
  tree.File("src/h1", "shared");
  tree.Dir("src/sub");
  // Hard links give one file three names: h1, h2 and sub/h3.
  ASSERT_EQ(link(tree.Path("src/h1").c_str(), tree.Path("src/h2").c_str()), 0);
  ASSERT_EQ(link(tree.Path("src/h1").c_str(), tree.Path("src/sub/h3").c_str()), 0);
  for (const bool rockRidge : {true, false}) {
    SCOPED_TRACE(rockRidge ? "Rock Ridge" : "without");
    burner.ClearAll();
    burner.SetRockRidge(rockRidge);
    ASSERT_NE(burner.InsertDirW(u"\\", Source("src"), u"*.*", true, false), nullptr);
    const auto entry = [&](std::u16string_view folder, std::u16string_view name) {
      return burner.CDFiles.Files[static_cast<std::size_t>(FindFileW(burner.CDFiles, folder, name))];
    };
    // h3 is met first because sub is walked before root's files, so h3 owns the data and the
    // others refer to it.
    const pFileEntry first = entry(u"\\sub", u"h3");  // sub-folders are walked first
    for (const pFileEntry other : {entry(u"\\", u"h1"), entry(u"\\", u"h2")}) {
      EXPECT_EQ(other->HardLinkOf, rockRidge ? first : nullptr);
      EXPECT_EQ(other->ReferenceEntry, rockRidge ? first : nullptr);
    }
    EXPECT_EQ(first->HardLinkOf, nullptr);
    if (rockRidge) {
      ASSERT_NE(first->Posix, nullptr);
      // Links counts all three names, including h3 itself.
      EXPECT_EQ(first->Posix->Links, 3u);
    } else {
      EXPECT_EQ(first->Posix, nullptr) << "without Rock Ridge nothing is kept of the source";
    }
  }
}

TEST_F(InsertDirTest, RockRidgeTakesNamesOf255BytesWhole) {
  tree.File("src/" + std::string(255, 'n'), "x");
  for (const bool rockRidge : {true, false}) {
    burner.ClearAll();
    burner.SetRockRidge(rockRidge);
    // Only Rock Ridge accepts a 255-byte name; without it the call returns null.
    EXPECT_EQ(burner.InsertDirW(u"\\", Source("src"), u"*.*", true, false) != nullptr, rockRidge);
  }
}

TEST_F(InsertDirTest, AFolderThatCannotBeReadFailsTheCallBeforeAnythingOfItIsAdded) {
  tree.File("src/a/first.txt", "1");
  tree.File("src/b/secret.txt", "2");
  tree.File("src/c/third.txt", "3");
  std::filesystem::permissions(tree.Path("src/b"), std::filesystem::perms::none);

  // Root reads every folder; the walk runs in a child that gave up its privileges.
  const pid_t child = fork();
  // The walk runs in a forked child so that dropping to uid and gid 65534 does not affect the test
  // process. The results are packed into exit-status bits 1, 2 and 4 so the parent can tell which
  // check failed, and 90 means the privileges could not be dropped. _exit skips the child's own
  // teardown.
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    const bool failed = burner.InsertDirW(u"\\", Source("src"), u"*.*", true, false) == nullptr;
    // Unlike the name-too-long case, "\b\" is not created: the folder is read before anything of
    // it is added.
    const bool keptBefore = CreationOrder() == std::vector<std::string>{"\\a\\", "\\a\\first.txt"};
    // The error names the source path as given, with a backslash before and after it.
    const bool named = burner.ErrorString() == "Error opening file \\" + tree.Path("src/b") + "\\";
    _exit((failed ? 0 : 1) | (keptBefore ? 0 : 2) | (named ? 0 : 4));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: call did not fail, 2: wrong entries, 4: error text, 90: setuid";
}

// Mounts of the system's own file systems inside a tree are not entered, deeper down too; a
// tmpfs holds real files and is. The mounts live in a mount namespace of a child's own, which
// walks the tree and sends back what it added and which of those folders the walk offered to
// the handler (skipped there, so that a walk that enters them still ends soon).
TEST_F(InsertDirTest, MountsOfTheSystemsOwnFileSystemsAreNotEnteredButATmpfsIs) {
  tree.File("src/a.txt", "a");
  const struct {
    const char* folder;
    const char* type;
  } mounts[] = {{"src/proc", "proc"}, {"src/deeper/sys", "sysfs"}, {"src/ram", "tmpfs"}};
  for (const auto& m : mounts) tree.Dir(m.folder);
  // Exit code the child uses when it cannot mount, so the parent skips the test instead of failing
  // it.
  constexpr int kCannotMount = 77;

  // The child sends its report through this pipe, since its layout is lost when it exits.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(pipeFds[0]);
    // A mount namespace of the child's own, made recursively private, keeps these mounts from
    // showing in the parent or the host.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(kCannotMount);
    }
    for (const auto& m : mounts) {
      if (mount(m.type, tree.Path(m.folder).c_str(), m.type, 0, nullptr) != 0) _exit(kCannotMount);
    }
    // Written after the mount, so kept.txt lives on the tmpfs.
    std::ofstream(tree.Path("src/ram/kept.txt")) << "kept";
    std::string report;
    // Any "offered" line in the report means the walk reached proc or sys, which the expected
    // report does not allow.
    burner.SetOnAddFile([&](TObject*, const char16_t*, WIN32_FIND_DATAW& fd, bool& skip) {
      const std::u16string name(fd.cFileName);
      skip = name == u"proc" || name == u"sys";
      if (skip) report += "offered " + U8(name) + "\n";
    });
    if (burner.InsertDirW(u"\\", Source("src"), u"*.*", true, false) == nullptr) report += "failed\n";
    for (const std::string& line : CreationOrder()) report += line + "\n";
    const bool sent = write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(sent ? 0 : 1);
  }
  // The parent closes its write end, so read sees end of file once the child exits. Without this
  // the loop below would never end.
  close(pipeFds[1]);
  std::string report;
  char chunk[512];
  for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "mounting in a mount namespace of its own is not permitted here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // "\deeper\" is created but the sysfs below it is not; proc is left out entirely, and the tmpfs
  // and its file are added.
  EXPECT_EQ(report, "\\deeper\\\n\\ram\\\n\\ram\\kept.txt\n\\a.txt\n");
}

TEST_F(InsertDirTest, TopLevelFolderIsReadBeforeSavePathCreatesAnything) {
  EXPECT_EQ(burner.InsertDirW(u"\\", Source("missing"), u"*.*", true, true), nullptr);
  // The missing source fails before SavePath creates any folder, so only the root remains.
  EXPECT_EQ(burner.DirCount(), 1u);
  EXPECT_EQ(burner.FileCount(), 0u);
  const std::string file = tree.File("plain.txt", "x");
  EXPECT_EQ(burner.InsertDirW(u"\\", W(file), u"*.*", true, true), nullptr) << "a file is no folder";
  EXPECT_EQ(burner.DirCount(), 1u);
}

TEST_F(InsertDirTest, LargeFilesKeepTheirSixtyFourBitSize) {
  // 5 << 30 is 5368709120 bytes, beyond 32 bits. The sparse file is the only entry, so it has
  // index 0.
  tree.SparseFile("src/big.bin", 5LL << 30);
  ASSERT_NE(burner.InsertDirW(u"\\", Source("src"), u"*.*", true, false), nullptr);
  EXPECT_EQ(burner.FileSize(0), 5LL << 30);
}

}  // namespace
}  // namespace kbp
