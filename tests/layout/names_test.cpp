// Names on disc: short names derived when entries are added, and the identifier bytes of
// the ISO 9660, ISO 9660:1999 and Joliet hierarchies.
#include <gtest/gtest.h>

#include "engine/component/kbpKilnBPro.h"
#include "engine/layout/kbpNames.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTree.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

using morvik::test::W;

class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    burner.ClearAll();
  }
  pFileEntry Memory(const std::string& name, const std::string& alternate = "") {
    WIN32_FIND_DATAW fd;
    CopyToFixed(fd.cFileName, platform::MAX_PATH, W(name));
    CopyToFixed(fd.cAlternateFileName, platform::ALTERNATE_NAME_LENGTH, W(alternate));
    return burner.InsertMemoryFileW(u"\\", fd, nullptr);
  }
  TKilnBurnerPro burner{nullptr};
};

TEST_F(NamesTest, FileShortNamesAndTheirIsoIdentifiers) {
  const struct {
    const char* longName;
    const char* alternate;
    const char* shortName;
    const char* isoIdentifier;
  } cases[] = {
      {"Annual Report 2014.docx", "ANNUAL~1.DOC", "ANNUAL~1.DOC", "ANNUAL~1.DOC"},
      {"notes.txt", "", "notes.txt", "NOTES.TXT"},
      {"makefile", "", "makefile.", "MAKEFILE."},
      {"README", "", "README.", "README."},
      // Twelve characters of a long name, and the dot that every file identifier has.
      {"a long name without dots", "", "a long name .", "A LONG NAME ."},
      {"Überweisung.pdf", "", "Überweisung.", "ÜBERWEISUNG."},
      {"x.tar.gz", "", "x.tar.gz", "X.TAR.GZ"},
  };
  for (const auto& c : cases) {
    const pFileEntry e = Memory(c.longName, c.alternate);
    ASSERT_NE(e, nullptr) << c.longName;
    EXPECT_STREQ(e->ShortName, c.shortName) << c.longName;
    EXPECT_EQ(e->FileNameLength, std::strlen(c.shortName)) << c.longName;
    EXPECT_EQ(IsoIdentifier(*e, false), c.isoIdentifier) << c.longName;
    EXPECT_EQ(e->FileNameLengthJ, W(c.longName).size());
  }
}

TEST_F(NamesTest, EightBitShortNamesNeverSplitACharacterAndLeaveRoomForTheDot) {
  // Twelve characters of two bytes each do not fit the 15 bytes of a short name.
  const pFileEntry e = Memory("ääääääääääääää");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->ShortName, "äääääää.");  // 14 bytes of characters, then the dot
  EXPECT_EQ(e->FileNameLength, 15);
}

TEST_F(NamesTest, FolderShortNames) {
  const pDirEntry created = burner.CreateDirW(u"\\", u"Documents and Settings");
  ASSERT_NE(created, nullptr);
  EXPECT_STREQ(created->ShortName, "DOCUMENTS A");
  EXPECT_EQ(created->DirNameLength, 11);
  EXPECT_EQ(created->DirNameLengthJ, 22);
  EXPECT_EQ(created->LongName.View(), u"Documents and Settings");
  EXPECT_EQ(IsoIdentifier(*created, false), "DOCUMENTS A");

  const pDirEntry lower = burner.CreateDirW(u"\\", u"photos.2014");
  ASSERT_NE(lower, nullptr);
  EXPECT_STREQ(lower->ShortName, "PHOTOS.2014") << "upper-cased, and no dot added";

  // A folder found while adding a source folder keeps its generated alternate name.
  morvik::test::TempTree tree;
  tree.File("src/My Holiday Pictures/a.jpg", "x");
  ASSERT_NE(burner.InsertDirW(u"\\", W(tree.Path("src")), u"*.*", true, false), nullptr);
  const pDirEntry found = FindDirByPath(burner.CDFiles, u"\\my holiday pictures");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->ShortName, "MYHOLI~1");
}

TEST_F(NamesTest, Iso1999IdentifierIsTheWholeLongNameIn8Bits) {
  const pFileEntry e = Memory("Annual Report 2014.docx", "ANNUAL~1.DOC");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(IsoIdentifier(*e, true), "Annual Report 2014.docx");

  // Characters of two bytes keep all their bytes: the name is not cut at its character count.
  EXPECT_EQ(Iso1999Identifier(u"Grüße"), "Grüße");
  // 207 bytes at most, never half a character.
  EXPECT_EQ(Iso1999Identifier(std::u16string(300, u'x')).size(), 207u);
  EXPECT_EQ(Iso1999Identifier(std::u16string(150, u'\u00e9')).size(), 206u);
}

TEST_F(NamesTest, JolietIdentifierIsBigEndianUcs2CutAt110Characters) {
  EXPECT_EQ(JolietIdentifier(std::u16string(u"Aé")), std::string("\0A\0\xe9", 4));
  EXPECT_EQ(JolietIdentifier(std::u16string(120, u'x')).size(), 220u);
  EXPECT_EQ(JolietNameUnits(std::u16string(110, u'x')), 110u);
  // A cut never leaves half of a surrogate pair behind.
  std::u16string pairAtCut(109, u'x');
  pairAtCut += u"\U0001F600";
  EXPECT_EQ(JolietNameUnits(pairAtCut), 109u);

  const pDirEntry dir = burner.CreateDirW(u"\\", u"Fotos");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(JolietIdentifier(*dir), std::string("\0F\0o\0t\0o\0s", 10));
}

TEST(UpperCaseAscii, ChangesOnlyAToZ) {
  EXPECT_EQ(UpperCaseAscii("abc~1.txt"), "ABC~1.TXT");
  EXPECT_EQ(UpperCaseAscii("é"), "é");
}

}  // namespace
}  // namespace kbp
