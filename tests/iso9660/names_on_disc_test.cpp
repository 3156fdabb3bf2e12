// Names on disc: every hierarchy carries valid names, distinct in every folder, and a tree
// that needs none of this keeps its names as derived.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/layout/kbpNames.h"
#include "engine/layout/kbpTree.h"
#include "engine/udf/kbpUDFFiles.h"
#include "platform/textcompare.h"
#include "tests/support/Layouts.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

class NamesOnDiscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    burner.ClearAll();
    burner.SetUDFBridge(true);
  }
  pFileEntry Add(std::u16string_view name, std::u16string_view folder = u"\\") {
    WIN32_FIND_DATAW fd;
    CopyToFixed(fd.cFileName, platform::MAX_PATH, name);
    fd.nFileSizeLow = 1;
    return burner.InsertMemoryFileW(folder, fd, morvik::test::PatternData());
  }
  // The names on disc of a folder's entries, in one hierarchy.
  std::vector<std::string> IsoNames(const TDirEntry& dir) const {
    std::vector<std::string> names;
    for (const TFileEntry* e = dir.Files; e != nullptr; e = e->NextFile) {
      names.push_back(e->IsFolder() ? IsoIdentifier(*e->DirRecord, cd.ISO9660v1999FS) : IsoIdentifier(*e, cd.ISO9660v1999FS));
    }
    return names;
  }
  std::vector<std::u16string> JolietNames(const TDirEntry& dir) const {
    std::vector<std::u16string> names;
    for (const TFileEntry* e = dir.Files; e != nullptr; e = e->NextFile) {
      names.push_back(e->IsFolder() ? JolietName(*e->DirRecord) : JolietName(*e));
    }
    return names;
  }
  TKilnBurnerPro burner{nullptr};
  TCDFiles& cd = burner.CDFiles;
};

std::set<std::u16string> Folded(const std::vector<std::u16string>& names) {
  std::set<std::u16string> folded;
  for (const std::u16string& n : names) folded.insert(platform::FoldCase(n));
  return folded;
}

TEST_F(NamesOnDiscTest, JolietCarriesValidTextAndNoForbiddenCharacter) {
  const struct {
    std::u16string name;
    std::u16string onDisc;
  } cases[] = {
      {u"caf\xDCE9.txt", u"café.txt"},  // a byte that did not decode: its Latin-1 character
      {u"semi;1", u"semi_1"},
      {u"a*b?c:d", u"a_b_c_d"},
      {u"back\\slash", u"back_slash"},
      {u"tab\tname", u"tab_name"},
      {u"trail.", u"trail_"},
      {u"trail .", u"trail__"},
      {u"plain name.txt", u"plain name.txt"},
      {u"pair \U0001F600.txt", u"pair \U0001F600.txt"},  // a surrogate pair stays
  };
  for (const auto& c : cases) EXPECT_EQ(JolietNameOnDisc(c.name), c.onDisc) << morvik::test::U8(c.name);
  EXPECT_EQ(UDFNameOnDisc(u"caf\xDCE9.txt"), u"café.txt");
  EXPECT_EQ(UDFNameOnDisc(u"trail."), u"trail.") << "UDF readers keep a trailing dot";
}

TEST_F(NamesOnDiscTest, NamesThatMeetGetNumberedTailsInEveryHierarchy) {
  // Equal ignoring case; equal after Joliet's 110 and UDF's 127 units; equal once mapped.
  const std::u16string stem(120, u'n');
  const std::vector<std::u16string> names = {
      u"Case.txt", u"case.txt", u"CASE.TXT",
      stem + u"-first.txt", stem + u"-second.txt",
      std::u16string(130, u'u') + u"1", std::u16string(130, u'u') + u"2",
      u"trail.", u"trail_",
  };
  for (const std::u16string& n : names) ASSERT_NE(Add(n), nullptr) << morvik::test::U8(n);
  ASSERT_EQ(burner.FileCount(), names.size()) << "every name is an entry of its own";
  burner.Prepare();

  const std::vector<std::u16string> joliet = JolietNames(*cd.RootDir);
  EXPECT_EQ(Folded(joliet).size(), names.size());
  for (const std::u16string& n : joliet) EXPECT_LE(n.size(), kMaxJolietNameLength);
  const std::vector<std::string> iso = IsoNames(*cd.RootDir);
  EXPECT_EQ(std::set<std::string>(iso.begin(), iso.end()).size(), names.size());
  std::set<std::u16string> udf;
  for (const TFileEntry* e = cd.RootDir->Files; e != nullptr; e = e->NextFile) {
    const std::u16string name = e->NamesOnDisc && e->NamesOnDisc->UDF ? *e->NamesOnDisc->UDF : DerivedUDFName(*e);
    EXPECT_LE(name.size(), kUDFMaxNameCharacters);
    udf.insert(name);
  }
  EXPECT_EQ(udf.size(), names.size());
  // The first of names that meet keeps its own; the tail goes before the extension.
  EXPECT_NE(std::find(joliet.begin(), joliet.end(), u"Case.txt"), joliet.end());
  EXPECT_NE(std::find(joliet.begin(), joliet.end(), u"case~2.txt"), joliet.end());
}

TEST_F(NamesOnDiscTest, FoldersMadeByCreateDirGetDistinctShortNames) {
  ASSERT_NE(burner.CreateDirW(u"\\", u"Documents and Settings"), nullptr);
  ASSERT_NE(burner.CreateDirW(u"\\", u"Documents and Stuff"), nullptr);
  burner.Prepare();
  const std::vector<std::string> iso = IsoNames(*cd.RootDir);
  EXPECT_EQ(std::set<std::string>(iso.begin(), iso.end()), (std::set<std::string>{"DOCUMENTS A", "DOCUMENTS A~2"}));
  // The path table carries the folders under the same names as their records.
  std::set<std::string> inPathTable;
  for (std::size_t i = 1; i < cd.PathTableEntries.size(); ++i) {
    inPathTable.insert(IsoIdentifier(*cd.PathTableEntries[i], false));
  }
  EXPECT_EQ(inPathTable, std::set<std::string>(iso.begin(), iso.end()));
}

TEST_F(NamesOnDiscTest, ShortNamesCutToTwelveCharactersAreMadeDistinctWithinFifteenBytes) {
  ASSERT_NE(Add(u"abcdefghijklA.txt"), nullptr);  // both "ABCDEFGHIJKL." as derived
  ASSERT_NE(Add(u"abcdefghijklB.txt"), nullptr);
  burner.Prepare();
  const std::vector<std::string> iso = IsoNames(*cd.RootDir);
  EXPECT_EQ(std::set<std::string>(iso.begin(), iso.end()), (std::set<std::string>{"ABCDEFGHIJKL.", "ABCDEFGHIJKL~2."}));
  burner.SetISO9660v1999FS(true);
  ASSERT_NE(Add(u"ABCDEFGHIJKLa.txt"), nullptr);  // equal to the first ignoring case
  burner.Prepare();
  const std::vector<std::string> long1999 = IsoNames(*cd.RootDir);
  EXPECT_EQ(std::set<std::string>(long1999.begin(), long1999.end()).size(), 3u);
}

// Readers drop a version suffix and the dot of "NAME.": names that differ only there are one
// name to them, and must not be one on disc.
TEST_F(NamesOnDiscTest, IsoNamesAreDistinctAsReadersShowThem) {
  const auto asShown = [](std::string name) {
    const std::size_t semicolon = name.rfind(';');
    if (semicolon != std::string::npos) name.resize(semicolon);
    while (!name.empty() && name.back() == '.') name.pop_back();
    return UpperCaseAscii(name);
  };
  const auto shownNames = [&](const std::vector<std::string>& names) {
    std::set<std::string> shown;
    for (const std::string& n : names) shown.insert(asShown(n));
    return shown;
  };
  ASSERT_NE(Add(u"notes"), nullptr);  // NOTES. beside the folder's NOTES
  ASSERT_NE(burner.CreateDirW(u"\\", u"Notes"), nullptr);
  burner.Prepare();
  EXPECT_EQ(shownNames(IsoNames(*cd.RootDir)).size(), 2u);

  burner.ClearAll();
  burner.SetISO9660v1999FS(true);
  for (const char16_t* name : {u"semi;1", u"semi", u"trail.", u"trail"}) ASSERT_NE(Add(name), nullptr);
  burner.Prepare();
  EXPECT_EQ(shownNames(IsoNames(*cd.RootDir)).size(), 4u);
}

TEST_F(NamesOnDiscTest, ATreeWithoutSuchNamesKeepsItsNamesAsDerived) {
  ASSERT_NE(Add(u"one.txt"), nullptr);
  ASSERT_NE(Add(u"Grüße.txt"), nullptr);
  ASSERT_NE(burner.CreateDirW(u"\\", u"Photos"), nullptr);
  ASSERT_NE(Add(u"one.txt", u"\\Photos"), nullptr);  // the same name in another folder
  burner.SetISO9660v1999FS(true);
  burner.Prepare();
  for (const pFileEntry e : cd.Files) EXPECT_EQ(e->NamesOnDisc, nullptr) << morvik::test::U8(e->LongName.Str());
  for (const pDirEntry d : cd.Dirs) EXPECT_EQ(d->NamesOnDisc, nullptr);
}

TEST(NumberedTail, GoesBeforeTheExtensionAndKeepsTheLimit) {
  EXPECT_EQ(WithNumberedTail(std::u16string_view(u"report.txt"), 2, 110), u"report~2.txt");
  EXPECT_EQ(WithNumberedTail(std::u16string_view(u"README"), 12, 110), u"README~12");
  EXPECT_EQ(WithNumberedTail(std::u16string_view(u".hidden"), 3, 110), u".hidden~3") << "a leading dot is no extension";
  EXPECT_EQ(WithNumberedTail(std::u16string_view(std::u16string(110, u'x') + u".txt"), 2, 110).size(), 110u);
  // A pair is never cut in half at the limit.
  const std::u16string pairs = std::u16string(u"\U0001F600\U0001F600\U0001F600") + u".txt";
  EXPECT_EQ(WithNumberedTail(std::u16string_view(pairs), 2, 9), u"\U0001F600~2.txt");
  EXPECT_EQ(WithNumberedTail(std::string_view("MAKEFILE."), 2, 15), "MAKEFILE~2.");
  EXPECT_EQ(WithNumberedTail(std::string_view("ABCDEFGHIJKL."), 10, 15), "ABCDEFGHIJK~10.");
  EXPECT_EQ(WithNumberedTail(std::string_view("caf\xC3\xA9\xC3\xA9"), 2, 7), "caf\xC3\xA9~2") << "never half a character";
}

}  // namespace
}  // namespace kbp
