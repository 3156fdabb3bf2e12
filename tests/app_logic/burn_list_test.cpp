// The burn list: what may be added and how it shows, playlists and dialog filters, removal,
// and what the list weighs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/logic/BurnList.h"
#include "app/logic/SpaceLines.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace morvik::app {
namespace {

using Strings = std::vector<std::string>;

// Each test runs under the UTF-8 locale set in SetUp, and gets its own TempTree for the files it
// makes.
class BurnListTest : public ::testing::Test {
 protected:
  void SetUp() override { morvik::test::UseUtf8Locale(); }
  morvik::test::TempTree tree;
};

// Lengths count UTF-16 units: "é" is two bytes but one unit, "𝄞" four bytes and two units.
TEST_F(BurnListTest, PathsUpTo128UnitsAreTakenLongerOnesRefused) {
  // a127 is a slash and 126 letters, 127 units. Adding "b" makes 128, which is taken; "bc" makes
  // 129, which is refused. "é" makes 128 units from 129 bytes, so it is taken. A slash, 125
  // letters and the clef's pair make 128, taken; with 126 letters they make 129, refused.
  const std::string a127 = "/" + std::string(126, 'a');
  const struct {
    std::string path;
    bool taken;
  } cases[] = {
      {a127 + "b", true},
      {a127 + "bc", false},
      {a127 + "\xC3\xA9", true},
      {"/" + std::string(125, 'a') + "\xF0\x9D\x84\x9E", true},
      {"/" + std::string(126, 'a') + "\xF0\x9D\x84\x9E", false},
  };
  for (const auto& c : cases) {
    BurnList list;
    const auto refusal = list.AddFile(c.path);
    // An empty refusal means the path was taken; the byte size printed on failure tells the cases
    // apart.
    EXPECT_EQ(!refusal, c.taken) << c.path.size();
    EXPECT_EQ(list.Size(), c.taken ? 1u : 0u);
  }

  BurnList list;
  EXPECT_EQ(list.AddFile(a127 + "bc"),
            "File name " + a127 + "bc to long (129 characters)! (128 characters maximum.)");
  EXPECT_EQ(list.AddFolder(a127 + "bc/"),
            "Folder name " + a127 + "bc to long (129 characters)! (128 characters maximum.)");
  // The refused middle path does not stop the files around it; each refusal comes back as the same
  // text FileTooLongMessage gives.
  const Strings refusals = list.AddFiles({"/m/one.mp3", a127 + "bc", "/m/two.mp3"});
  EXPECT_EQ(refusals, Strings{FileTooLongMessage(a127 + "bc")});
  EXPECT_EQ(list.Paths(), (Strings{"/m/one.mp3", "/m/two.mp3"}));
  EXPECT_EQ(list.DisplayNames(), (Strings{"one.mp3", "two.mp3"}));
}

// A trailing separator is dropped, except from the root, which stays "/" and shows an empty name
// before " ( Folder )".
TEST_F(BurnListTest, FoldersShowTheirLastNameAndKeepNoTrailingSeparator) {
  const struct {
    const char* dropped;
    const char* path;
    const char* shown;
  } cases[] = {
      {"/home/anna/Music", "/home/anna/Music", "Music ( Folder )"},
      {"/home/anna/Music/", "/home/anna/Music", "Music ( Folder )"},
      {"/", "/", " ( Folder )"},
  };
  for (const auto& c : cases) {
    BurnList list;
    ASSERT_FALSE(list.AddFolder(c.dropped));
    EXPECT_EQ(list.Paths().front(), c.path);
    EXPECT_EQ(list.DisplayNames().front(), c.shown);
  }
  EXPECT_EQ(PathInFolder("/", "a.wav"), "/a.wav");
  EXPECT_EQ(PathInFolder("/m/", "a.wav"), "/m/a.wav");
}

// Only the last extension counts: "/m/mp3" has none, the ".mp3" of "/m.mp3/a" belongs to a folder,
// and ".slist" is no audio.
TEST_F(BurnListTest, AudioIsKnownByItsExtensionInAnyCase) {
  const struct {
    const char* path;
    bool audio;
  } cases[] = {
      {"/m/a.wav", true},  {"/m/a.FLAC", true}, {"/m/a.Mp3", true},    {"/m/a.wv", true},
      {"/m/a.aac", true},  {"/m/a.txt", false}, {"/m/mp3", false},     {"/m.mp3/a", false},
      {"/m/a.mp3.txt", false}, {"/m/a.slist", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAudioFile(c.path), c.audio) << c.path;
}

TEST_F(BurnListTest, APlaylistGivesTheAudioFilesOfItsFirstHalf) {
  // Seven lines give a first half of three, so d.wav on the fourth line is left out; one line
  // gives a half of none.
  const std::string seven = "/m/a.mp3\r\n/m/b.txt\r\n/m/c.FLAC\r\n/m/d.wav\r\n1\r\n2\r\n3\r\n";
  EXPECT_EQ(PlaylistPaths(seven), (Strings{"/m/a.mp3", "/m/c.FLAC"}));
  EXPECT_TRUE(PlaylistPaths("/m/a.mp3\n").empty()) << "one line: no first half";
}

TEST_F(BurnListTest, APlaylistsMarkSelectsItsEncoding) {
  // Four lines, so the two paths form the first half; é is one unit and the clef a surrogate pair.
  const std::u16string text = u"/m/\u00e9t\u00e9.ogg\r\n/m/\U0001D11E.wav\r\nx\r\ny\r\n";
  std::string le = "\xFF\xFE";
  std::string be = "\xFE\xFF";
  for (const char16_t unit : text) {
    // Each unit is split into bytes in the order the mark names: low first after FF FE, high first
    // after FE FF.
    le += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    be += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
  }
  const std::string utf8 = morvik::test::U8(text);
  const Strings expected = {"/m/\xC3\xA9t\xC3\xA9.ogg", "/m/\xF0\x9D\x84\x9E.wav"};
  // UTF-8 with its mark, both UTF-16 orders and UTF-8 without a mark must all give the same UTF-8
  // paths.
  for (const std::string& bytes : {"\xEF\xBB\xBF" + utf8, le, be, utf8}) EXPECT_EQ(PlaylistPaths(bytes), expected);
}

TEST_F(BurnListTest, TheDialogsFilterDecidesWhatIsTaken) {
  const std::string song = tree.File("song.mp3", "x");
  const std::string notes = tree.File("notes.txt", "x");
  // The extension is upper case; six lines give a first half of three, where two.doc is no audio.
  const std::string playlist = tree.File("mix.SLIST", "/m/one.wav\n/m/two.doc\n/m/three.ape\nA\nB\nC\n");
  const struct {
    int filter;
    Strings paths;
  } cases[] = {
      {kFilterAudio, {song}},
      {kFilterPlaylist, {"/m/one.wav", "/m/three.ape"}},
      {kFilterAll, {song, notes, playlist}},
  };
  for (const auto& c : cases) {
    const ChosenFiles taken = TakeChosenFiles({song, notes, playlist}, c.filter);
    EXPECT_EQ(taken.paths, c.paths) << c.filter;
    EXPECT_EQ(taken.error, "");
  }
}

TEST_F(BurnListTest, AnUnreadablePlaylistStopsTheFilesAfterIt) {
  const std::string first = tree.File("first.slist", "/m/one.wav\nx\n");
  const std::string missing = tree.Path("missing.slist");
  const std::string last = tree.File("last.slist", "/m/two.wav\nx\n");
  // The missing playlist's error begins with its quoted path; last.slist after it gives nothing,
  // while first.slist before it keeps its path.
  const ChosenFiles taken = TakeChosenFiles({first, missing, last}, kFilterPlaylist);
  EXPECT_EQ(taken.paths, Strings{"/m/one.wav"});
  EXPECT_EQ(taken.error.rfind("Cannot open file \"" + missing + "\". ", 0), 0u) << taken.error;
}

// Selection order does not matter; with nothing selected the focused entry goes, and focus -1
// removes nothing. Removing e at 4 alone leaves focus 3, the new last entry; an emptied list
// returns -1.
TEST_F(BurnListTest, RemovingTheSelectedOrTheFocusedEntry) {
  const struct {
    std::vector<int> selected;
    int focus;
    Strings left;
    int newFocus;
  } cases[] = {
      {{1, 3}, 3, {"a", "c", "e"}, 2},
      {{4, 0, 2}, 2, {"b", "d"}, 1},
      {{2}, 2, {"a", "b", "d", "e"}, 2},
      {{}, 4, {"a", "b", "c", "d"}, 3},
      {{}, 0, {"b", "c", "d", "e"}, 0},
      {{}, -1, {"a", "b", "c", "d", "e"}, 0},
      {{0, 1, 2, 3, 4}, 0, {}, -1},
  };
  for (const auto& c : cases) {
    BurnList list;
    list.AddFiles({"/a", "/b", "/c", "/d", "/e"});
    EXPECT_EQ(list.Remove(c.selected, c.focus), c.newFocus);
    EXPECT_EQ(list.DisplayNames(), c.left);
    Strings paths;
    for (const std::string& name : c.left) paths.push_back("/" + name);
    EXPECT_EQ(list.Paths(), paths) << "the two lists stay paired";
  }
}

TEST_F(BurnListTest, FolderBytesCountEveryFileBelowOnceAndStopAtLoops) {
  tree.File("top/a", std::string(1000, 'a'));
  tree.File("top/.hidden", std::string(24, 'h'));
  tree.File("top/sub/deep/b", std::string(3000, 'b'));
  tree.Dir("top/empty");
  tree.Link("top/sub/up", "..");                 // a loop back to top
  tree.Link("top/alias", tree.Path("top/a"));    // a link to a file is the file
  tree.Link("top/broken", tree.Path("nothing"));
  // 1000 + 24 + 3000 + 1000: the hidden file counts, alias adds a's bytes again, and neither the
  // link back up nor the broken link adds anything.
  EXPECT_EQ(FolderBytes(tree.Path("top")), 1000 + 24 + 3000 + 1000);
  EXPECT_EQ(FolderBytes(tree.Path("top/a")), 0) << "a file is no folder";
  EXPECT_EQ(FolderBytes(tree.Path("nothing")), 0);
}

TEST_F(BurnListTest, TheListsSizeAddsFoldersContentsAndFiles) {
  const std::string folder = tree.Dir("folder");
  tree.SparseFile("folder/big", 3 * 1024 * 1024);
  const std::string file = tree.SparseFile("file", 1024 * 1024 / 2);
  // 3 MiB in the folder plus the half-MiB file listed twice make 4.0; the vanished path adds
  // nothing.
  EXPECT_DOUBLE_EQ(ListSizeMiB({folder, file, file, tree.Path("vanished")}), 4.0);
  EXPECT_EQ(ListSizeMiB({tree.Dir("empty")}), 0.0);
}

// Counts the drive questions, so that a test sees which were asked.
struct CountingQueries {
  // Each answer counts itself in asked through the comma operator; the lambdas capture this, so
  // the struct must outlive the DiscQueries it hands out.
  explicit CountingQueries(bool writable_ = true, int sessions_ = 0, uint32_t freeBlocks_ = 0)
      : writable(writable_), sessions(sessions_), freeBlocks(freeBlocks_) {}
  bool writable;
  int sessions;
  uint32_t freeBlocks;
  int asked = 0;
  DiscQueries Queries() {
    DiscQueries ask;
    ask.writable = [this] { return ++asked, writable; };
    ask.sessionsOnDisc = [this] { return ++asked, sessions; };
    ask.freeBlocksOnDisc = [this] { return ++asked, freeBlocks; };
    return ask;
  }
};

const NumberSeparators kEnglish{".", ",", "\3"};

TEST_F(BurnListTest, SizeLinesForAOneByteFile) {
  // 2295104 blocks of 2048 bytes are 4482.625 MiB, shown as 4,482.63; the one-byte file rounds to
  // 0.00, and 1 is the item count passed.
  CountingQueries drive(true, 0, 2295104);
  const double size = ListSizeMiB({tree.File("one", "x")});
  EXPECT_EQ(ListSizeLines(size, 1, drive.Queries(), kEnglish),
            (Strings{"Writable free disc space: 4,482.63MB", "Required writable free disc space about: 0.00MB",
                     "Sum of added items: 1"}));
}

TEST_F(BurnListTest, FreeSpaceIsZeroUnlessTheDiscIsBlankAndWritable) {
  const struct {
    bool writable;
    int sessions;
    int asked;
  } cases[] = {{false, 0, 1}, {true, 1, 2}};
  for (const auto& c : cases) {
    CountingQueries drive(c.writable, c.sessions, 1000);
    EXPECT_EQ(FreeSpaceLine(drive.Queries(), kEnglish), "Writable free disc space: 0MB");
    EXPECT_EQ(drive.asked, c.asked);
  }
}

TEST_F(BurnListTest, NothingWeighedGivesNoLinesAndAsksNothing) {
  CountingQueries drive;
  // An empty folder weighs 0 MiB, so no lines are made and the drive is never asked.
  EXPECT_TRUE(ListSizeLines(ListSizeMiB({tree.Dir("empty")}), 1, drive.Queries(), kEnglish).empty());
  EXPECT_EQ(drive.asked, 0);
}

TEST_F(BurnListTest, ImageSizeLines) {
  // 512 * 4700 blocks make 4700 MiB, shown grouped; the image's size shows with two decimals and
  // no grouping, and zero gives no lines.
  CountingQueries drive(true, 0, 512 * 4700);
  EXPECT_EQ(ImageSizeLines(1234.5678, drive.Queries(), kEnglish),
            (Strings{"Writable free disc space: 4,700.00MB", "Requied writable free disc space: 1234.57MB"}));
  EXPECT_TRUE(ImageSizeLines(0, drive.Queries(), kEnglish).empty());
}

}  // namespace
}  // namespace morvik::app
