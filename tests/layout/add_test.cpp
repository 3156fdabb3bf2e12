// Adding single files, memory files and folders: the entry builder's rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "engine/component/kbpKilnBPro.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTree.h"
#include "engine/layout/kbpTreeAdd.h"
#include "platform/codepage.h"
#include "platform/fileio.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

using morvik::test::TempTree;
using morvik::test::U8;
using morvik::test::W;

// Builds find data for a memory file: normal attributes, the name and alternate copied into fixed
// arrays, the size split into 32-bit halves, and a fixed write time.
WIN32_FIND_DATAW MemoryFileData(const std::u16string& name, int64_t size = 0,
                                const std::u16string& alternate = u"") {
  WIN32_FIND_DATAW fd;
  fd.dwFileAttributes = platform::FILE_ATTRIBUTE_NORMAL;
  CopyToFixed(fd.cFileName, platform::MAX_PATH, name);
  CopyToFixed(fd.cAlternateFileName, platform::ALTERNATE_NAME_LENGTH, alternate);
  // The size is shifted as unsigned; 5000000000 gives a high half of 1 and a low half of
  // 705032704.
  fd.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
  fd.nFileSizeLow = static_cast<uint32_t>(size & 0xFFFFFFFF);
  fd.ftLastWriteTime = platform::UnixToFileTime(1400000000, 0);
  return fd;
}

// Each test starts from an emptied layout holding the root and one folder, \docs.
class AddTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any name is converted, so non-ASCII names such as Grüße.txt go between the system
    // and wide forms as UTF-8.
    morvik::test::UseUtf8Locale();
    burner.ClearAll();
    // This folder is why DirCount is 2 in the refusal test: the root and docs.
    ASSERT_NE(burner.CreateDirW(u"\\", u"docs"), nullptr);
  }
  std::u16string Wide(const std::string& path) const { return platform::SystemToWide(path); }

  TempTree tree;
  TKilnBurnerPro burner{nullptr};
  // The layout itself, for the lookup helpers that take it rather than the burner.
  TCDFiles& cd = burner.CDFiles;
};

// A first file goes in before readme.txt, so readme being LastFileOf docs shows the new entry is
// appended, not put first.
TEST_F(AddTest, InsertFileAddsTheSourceLastInItsFolder) {
  ASSERT_NE(burner.InsertFileW(u"\\docs", Wide(tree.File("a/first.txt", "1"))), nullptr);
  const std::string source = tree.File("a/readme.txt", "hello world");
  const pFileEntry e = burner.InsertFileW(u"\\docs", Wide(source));
  ASSERT_NE(e, nullptr);

  EXPECT_EQ(e->LongName.View(), u"readme.txt");
  EXPECT_EQ(e->Path.View(), Wide(source));
  EXPECT_EQ(e->FileSize, 11);
  EXPECT_TRUE(e->Unicode);
  EXPECT_FALSE(e->Imported);
  // No sector is given to the entry when it is added.
  EXPECT_EQ(e->Address, 0u);
  EXPECT_FALSE(e->IsFolder());
  const pDirEntry docs = FindDirByPath(cd, u"\\docs");
  EXPECT_EQ(LastFileOf(docs), e);
  EXPECT_EQ(e->Folder, docs);
  EXPECT_EQ(burner.SourcePath(e->FileId), Wide(source));
  EXPECT_EQ(burner.FileSize(e->FileId), 11);

  // The local time of the last write, as the C library splits it.
  struct stat st {};
  // stat gives the source's last write time; localtime_r splits it into local fields, of which
  // year, minute and second are compared.
  ASSERT_EQ(stat(source.c_str(), &st), 0);
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(e->Time.wYear, local.tm_year + 1900);
  EXPECT_EQ(e->Time.wMinute, local.tm_min);
  EXPECT_EQ(e->Time.wSecond, local.tm_sec);
}

// The 8-bit InsertFile converts the name to wide form but marks the entry as not Unicode, and the
// path converts back to the same bytes.
TEST_F(AddTest, EightBitFormsConvertAndMarkTheEntryAsNotUnicode) {
  const std::string source = tree.File("Grüße.txt", "x");
  const pFileEntry e = burner.InsertFile("\\docs", source);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->LongName.View(), u"Grüße.txt");
  EXPECT_FALSE(e->Unicode);
  EXPECT_EQ(platform::WideToSystem(e->Path.View()), source);
  // The folder and name are found though they differ in case, including the non-ASCII Ü.
  EXPECT_EQ(burner.FindFile("\\DOCS", "grÜße.txt"), e->FileId);
}

// The count of files is taken first so every refusal below can be shown to leave the layout as it
// was.
TEST_F(AddTest, RefusalsAddNothing) {
  const std::string file = tree.File("present.txt", "x");
  const std::string folder = tree.Dir("folder");
  const uint32_t before = burner.FileCount();

  EXPECT_EQ(burner.InsertFileW(u"\\docs", Wide(tree.Path("missing.txt"))), nullptr);
  // InsertFileW's message wraps the path in backslashes; InsertDirW's wide message below wraps it
  // in backslash and quote.
  EXPECT_EQ(burner.ErrorString(), "Error opening file \\" + tree.Path("missing.txt") + "\\");
  EXPECT_EQ(burner.InsertFileW(u"\\docs", Wide(folder)), nullptr) << "a folder is no file";
  EXPECT_EQ(burner.InsertFileW(u"\\nowhere", Wide(file)), nullptr) << "missing destination";
  EXPECT_EQ(burner.InsertDirW(u"\\nowhere", Wide(folder), u"*.*", true, false), nullptr);
  EXPECT_EQ(burner.InsertDirW(u"\\", Wide(tree.Path("nofolder")), u"*.*", true, true), nullptr);
  EXPECT_EQ(burner.ErrorStringW(), u"Error opening file \\'" + Wide(tree.Path("nofolder")) + u"\\'");
  EXPECT_EQ(burner.InsertMemoryFileW(u"\\nowhere", MemoryFileData(u"m"), nullptr), nullptr);
  EXPECT_EQ(burner.FileCount(), before);
  EXPECT_EQ(burner.DirCount(), 2u);
}

// Three sources: a kept photo, a copy with the same bytes that shares its data, and an edit with
// other bytes that replaces the kept one.
TEST_F(AddTest, ReplacingAFileWhoseDataCopiesShareGivesThemTheirOwnAgain) {
  const std::string photo = tree.File("photo.jpg", "same bytes");
  const std::string copy = tree.File("copy/photo.jpg", "same bytes");
  const std::string edited = tree.File("edited/photo.jpg", "other bytes, edited");
  const pFileEntry keeper = burner.InsertFileW(u"\\", Wide(photo));
  const pFileEntry shared = burner.InsertFileW(u"\\docs", Wide(copy));
  ASSERT_NE(shared, nullptr);
  // The copy is pointed at the kept entry by hand, as duplicate detection would leave it.
  shared->ReferenceEntry = keeper;  // as duplicate detection leaves it
  burner.SetReplaceFile(true);
  // Replacing returns the same entry; the copy loses its reference and keeps its own path, so its
  // data comes from its own source again.
  ASSERT_EQ(burner.InsertFileW(u"\\", Wide(edited)), keeper);
  EXPECT_EQ(shared->ReferenceEntry, nullptr);
  EXPECT_EQ(shared->Path.View(), Wide(copy)) << "its own source is read again";
}

TEST_F(AddTest, DuplicateNameKeepsTheFirstEntryUnlessReplaceFileIsOn) {
  const std::string first = tree.File("one/Report.txt", "first");
  const std::string second = tree.File("two/Report.txt", "the second one");

  const pFileEntry a = burner.InsertFileW(u"\\docs", Wide(first));
  const uint32_t count = burner.FileCount();
  // Without replacing, the existing entry is handed back as it was: size 5 from "first", the first
  // path.
  EXPECT_EQ(burner.InsertFileW(u"\\docs", Wide(second)), a);
  EXPECT_EQ(burner.FileCount(), count);
  EXPECT_EQ(a->FileSize, 5);
  EXPECT_EQ(a->Path.View(), Wide(first));

  burner.SetReplaceFile(true);
  // Set by hand so the test can see replacing clear it.
  cd.Prepared = true;
  EXPECT_EQ(burner.InsertFileW(u"\\docs", Wide(second)), a);
  EXPECT_EQ(burner.FileCount(), count);
  // 14 is the length of "the second one"; the name stays as it was.
  EXPECT_EQ(a->FileSize, 14);
  EXPECT_EQ(a->Path.View(), Wide(second));
  EXPECT_EQ(a->LongName.View(), u"Report.txt");
  EXPECT_FALSE(cd.Prepared) << "new data of another size needs new sectors";
  // Files is the folder's first entry; a was first and stays first.
  EXPECT_EQ(FindDirByPath(cd, u"\\docs")->Files, a) << "keeps its place in the folder";
}

// Replacing a memory file with a disk file and back again: each way the entry drops what belonged
// to its old source.
TEST_F(AddTest, AReplacedEntryForgetsWhatItKnewOfItsOldData) {
  burner.SetReplaceFile(true);
  const TGetDataEvent onData = [](TObject*, pFileEntry, int64_t, void*, uint32_t& size) { size = 0; };
  const pFileEntry memory = burner.InsertMemoryFileW(u"\\", MemoryFileData(u"data.bin", 10), onData);
  ASSERT_NE(memory, nullptr);
  // A hash set by hand, which a disk file's new data must not keep.
  memory->Hash = "0123456789abcdef0123456789abcdef";

  const std::string source = tree.File("data.bin", "from disk");
  EXPECT_EQ(burner.InsertFileW(u"\\", Wide(source)), memory);
  EXPECT_FALSE(memory->mfcbFunction) << "the disk file's data must be read from its path";
  EXPECT_EQ(memory->Hash, "");
  EXPECT_EQ(memory->Path.View(), Wide(source));

  // Back to a memory file: the callback returns and the path is cleared.
  EXPECT_EQ(burner.InsertMemoryFileW(u"\\", MemoryFileData(u"data.bin", 3), onData), memory);
  EXPECT_TRUE(memory->mfcbFunction);
  EXPECT_TRUE(memory->Path.IsNil());
}

// Replacing is on, yet a file does not replace a folder of its name, nor a folder a file.
TEST_F(AddTest, FileAndFolderOfOneNameNeverReplaceEachOther) {
  const std::string file = tree.File("name", "data");
  burner.SetReplaceFile(true);
  ASSERT_NE(burner.CreateDirW(u"\\", u"name"), nullptr);
  EXPECT_EQ(burner.InsertFileW(u"\\", Wide(file)), nullptr);
  // The entry found under "name" is still the folder.
  EXPECT_TRUE(burner.IsDirectory(static_cast<int32_t>(FindFile(cd, "\\", "name"))));

  ASSERT_NE(burner.InsertFileW(u"\\docs", Wide(file)), nullptr);
  EXPECT_EQ(burner.CreateDirW(u"\\docs", u"name"), nullptr);
  EXPECT_EQ(FindDirByPath(cd, u"\\docs\\name"), nullptr);
}

// 217 characters are accepted and 218 refused; the empty name of the memory file is refused too.
TEST_F(AddTest, LongNamesUpTo217CharactersAreAccepted) {
  const std::string source = tree.File("data.bin", "x");
  const std::u16string name217(217, u'n');
  const std::u16string name218(218, u'n');
  EXPECT_NE(burner.InsertFileWithNameW(u"\\", Wide(source), name217, u""), nullptr);
  EXPECT_EQ(burner.InsertFileWithNameW(u"\\", Wide(source), name218, u""), nullptr);
  EXPECT_EQ(burner.InsertMemoryFileW(u"\\", MemoryFileData(u""), nullptr), nullptr) << "empty name";
  EXPECT_EQ(burner.FileCount(), 2u);  // docs and the 217-character name
}

// The given long name is used as it is; the given short name is cut, so ROME_2014_01.JPG keeps its
// first 13 characters, ROME_2014_01. with the dot.
TEST_F(AddTest, InsertFileWithNameUsesTheGivenNamesAndCutsTheShortOne) {
  const std::string source = tree.File("IMG_0001.JPG", "jpeg");
  const pFileEntry e =
      burner.InsertFileWithNameW(u"\\", Wide(source), u"Holiday in Rome.jpg", u"ROME_2014_01.JPG");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->LongName.View(), u"Holiday in Rome.jpg");
  EXPECT_STREQ(e->ShortName, "ROME_2014_01.");  // cut at 13 characters
  EXPECT_EQ(e->Path.View(), Wide(source));

  // With no short name given, one is made from the long name; the 8-bit call gives Second name.
  // here.
  const pFileEntry derived = burner.InsertFileWithName("\\", source, "Second name.jpg", "");
  ASSERT_NE(derived, nullptr);
  EXPECT_STREQ(derived->ShortName, "Second name.");
}

// A size above 4 GiB stays whole in the entry, and the callback stored is the one passed, counted
// when called directly.
TEST_F(AddTest, MemoryFilesKeepTheirCallbackAndHaveNoPath) {
  int calls = 0;
  const TGetDataEvent onData = [&calls](TObject*, pFileEntry, int64_t, void*, uint32_t& size) {
    ++calls;
    size = 0;
  };
  const pFileEntry w = burner.InsertMemoryFileW(u"\\docs", MemoryFileData(u"made.txt", 5000000000LL), onData);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->Path.IsNil());
  EXPECT_TRUE(w->Unicode);
  EXPECT_EQ(w->FileSize, 5000000000LL);
  ASSERT_TRUE(w->mfcbFunction);
  uint32_t size = 10;
  w->mfcbFunction(nullptr, w, 0, nullptr, size);
  EXPECT_EQ(calls, 1);

  WIN32_FIND_DATAA a;
  std::strcpy(a.cFileName, "eight.txt");
  // The 8-bit find data only has its name set before the call.
  const pFileEntry e = burner.InsertMemoryFile("\\docs", a, onData);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->LongName.View(), u"eight.txt");
  EXPECT_TRUE(e->Unicode) << "a memory file has no path to open through the 8-bit calls";

  // Find data marked as a folder is refused as a memory file.
  WIN32_FIND_DATAW folderData = MemoryFileData(u"folder");
  folderData.dwFileAttributes = platform::FILE_ATTRIBUTE_DIRECTORY;
  EXPECT_EQ(burner.InsertMemoryFileW(u"\\docs", folderData, onData), nullptr);
}

// The handler may change the find data before the entry is made: the new name and size land in the
// entry, while its path stays the source.
TEST_F(AddTest, HandlerCanRenameOrSkipAndChangesTakeEffectAtTheNextCall) {
  const std::string source = tree.File("original.txt", "abc");
  burner.SetOnAddFile([](TObject* sender, const char16_t* path, WIN32_FIND_DATAW& fd, bool&) {
    EXPECT_EQ(sender, nullptr);
    ASSERT_NE(path, nullptr);
    CopyToFixed(fd.cFileName, platform::MAX_PATH, u"renamed.txt");
    fd.nFileSizeLow = 42;
  });
  const pFileEntry e = burner.InsertFileW(u"\\", Wide(source));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->LongName.View(), u"renamed.txt");
  EXPECT_EQ(e->FileSize, 42);
  EXPECT_EQ(e->Path.View(), Wide(source));

  std::vector<std::u16string> seen;
  // This handler replaces the first one; it skips everything, and gets a null path only for the
  // folder made by CreateDirW.
  burner.SetOnAddFile([&seen](TObject*, const char16_t* path, WIN32_FIND_DATAW& fd, bool& skip) {
    seen.emplace_back(FixedView(fd.cFileName, platform::MAX_PATH));
    EXPECT_EQ(path == nullptr, (fd.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0);
    skip = true;
  });
  const uint32_t before = burner.FileCount();
  EXPECT_EQ(burner.InsertFileW(u"\\", Wide(source)), nullptr);
  EXPECT_EQ(burner.CreateDirW(u"\\", u"skipped"), nullptr);
  EXPECT_EQ(burner.FileCount(), before);
  // The names seen are the unchanged ones, as the renaming handler is gone.
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"original.txt", u"skipped"}));
}

// The byte 0xFF is not valid UTF-8; in the wide name it becomes the unit 0xDCFF and converts back
// to the same byte, so the file still opens.
TEST_F(AddTest, FileNameThatIsNotValidInTheLocaleStaysReadableThroughItsPath) {
  const std::string source = tree.File("bad\xff name.txt", "payload");
  const pFileEntry e = burner.InsertFileW(u"\\", Wide(source));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->LongName.View(), u"bad\xdcff name.txt");

  platform::File file;
  ASSERT_TRUE(file.OpenForReading(platform::WideToSystem(e->Path.View())));
  // 7 is the length of "payload", showing the right file was opened.
  EXPECT_EQ(file.Size(), 7);

  // The same through the folder walk.
  ASSERT_NE(burner.InsertDirW(u"\\docs", Wide(tree.Root().string()), u"*.*", false, false), nullptr);
  // The folder walk gives the entry the same escaped name, and its source path converts back to
  // the original bytes.
  const int64_t id = FindFileW(cd, u"\\docs", u"bad\xdcff name.txt");
  ASSERT_GE(id, 0);
  EXPECT_EQ(platform::WideToSystem(burner.SourcePath(static_cast<int32_t>(id))), source);
}

}  // namespace
}  // namespace kbp

namespace kbp {
namespace {

// Linux keeps files whose names differ only in case apart, and so does the layout: every one
// is an entry of its own. Paths on disc are still looked up ignoring case, the exact name
// first.
TEST(AddCaseDistinct, NamesThatDifferOnlyInCaseAreDifferentEntries) {
  morvik::test::UseUtf8Locale();
  morvik::test::TempTree tree;
  tree.File("src/Case.txt", "1");
  tree.File("src/case.txt", "22");
  tree.File("src/CASE.TXT", "333");
  tree.File("src/Dir/inner.txt", "4444");
  tree.File("src/dir/inner.txt", "55555");
  TKilnBurnerPro burner(nullptr);
  burner.ClearAll();
  ASSERT_NE(burner.InsertDir("\\", tree.Path("src"), "*.*", true, false), nullptr);

  // The files Case.txt, case.txt and CASE.TXT, the folders Dir and dir, and one inner.txt in each.
  EXPECT_EQ(burner.FileCount(), 7u) << "three files, two folders, two files in them";
  // The root, Dir and dir.
  EXPECT_EQ(burner.DirCount(), 3u);
  const pDirEntry upper = FindDirByPath(burner.CDFiles, u"\\Dir");
  const pDirEntry lower = FindDirByPath(burner.CDFiles, u"\\dir");
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_NE(upper, lower);
  // The two inner.txt files hold 4 and 5 bytes, so the folders cannot have merged.
  EXPECT_EQ(upper->Files->FileSize + lower->Files->FileSize, 9);
  // CASE.txt matches none of the three exactly, so the lookup ignoring case finds one of them,
  // each 8 characters long.
  const int64_t first = burner.FindFile("\\", "CASE.txt");
  ASSERT_GE(first, 0);
  EXPECT_EQ(burner.FileName(static_cast<int32_t>(first)).size(), 8u);
  // The same name exactly is still the same entry.
  const pFileEntry existing = FindEntryByExactName(burner.CDFiles, burner.CDFiles.RootDir, u"case.txt");
  ASSERT_NE(existing, nullptr);
  // Replacing is off, so a new source under the exact name hands back the existing entry and adds
  // none.
  EXPECT_EQ(burner.InsertFile("\\", tree.File("other/case.txt", "x")), existing);
  EXPECT_EQ(burner.FileCount(), 7u);
}

}  // namespace
}  // namespace kbp
