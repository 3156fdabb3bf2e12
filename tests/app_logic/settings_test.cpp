// The settings file: where it lives, what makes it valid, and what is written back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/logic/Settings.h"
#include "tests/platform/scoped_env.h"
#include "tests/platform/scoped_locale.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace morvik::app {
namespace {

using morvik::test::W;

// Read in binary so CR LF pairs reach the comparisons exactly as stored.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class SettingsTest : public ::testing::Test {
 protected:
  // A UTF-8 locale lets labels with é convert between the file's bytes and W strings; the C-locale
  // test below swaps it locally.
  void SetUp() override { morvik::test::UseUtf8Locale(); }
  morvik::test::TempTree tree;
};

TEST_F(SettingsTest, TheFolderFollowsXdgConfigHomeAndIsCreatedAtStart) {
  platform_test::ScopedEnv env;
  // SettingsFile appends morvik/HXRegistration/MorvikProperties to XDG_CONFIG_HOME.
  env.Set("XDG_CONFIG_HOME", tree.Path("config").c_str());
  EXPECT_EQ(SettingsFile(), tree.Path("config/morvik/HXRegistration/MorvikProperties"));
  // Naming the file creates nothing; the folder exists only after CreateSettingsFolders.
  CreateSettingsFolders();
  EXPECT_TRUE(std::filesystem::is_directory(tree.Path("config/morvik/HXRegistration")));

  // An empty XDG_CONFIG_HOME counts as unset, so the folder falls back to HOME/.config.
  env.Set("XDG_CONFIG_HOME", "");
  env.Set("HOME", tree.Path("home").c_str());
  EXPECT_EQ(SettingsFolder(), tree.Path("home/.config/morvik/HXRegistration"));
}

TEST_F(SettingsTest, ValidityByLineCountAndNumbers) {
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"six lines, CR LF", "1\r\n256\r\nHoliday\r\n2\r\n0\r\n0\r\n", true},
      {"six lines, LF", "1\n256\nHoliday\n2\n0\n0\n", true},
      {"last line without an end", "1\r\n256\r\nHoliday\r\n2\r\n0\r\n0", true},
      {"empty label", "-1\r\n64\r\n\r\n3\r\n0\r\n0\r\n", true},
      {"five lines", "1\r\n256\r\nHoliday\r\n2\r\n0\r\n", false},
      {"seven lines", "1\r\n256\r\nHoliday\r\n2\r\n0\r\n0\r\n0\r\n", false},
      {"drive not a number", "x\r\n256\r\nHoliday\r\n2\r\n0\r\n0\r\n", false},
      {"drive with a blank", "1 \r\n256\r\nHoliday\r\n2\r\n0\r\n0\r\n", false},
      {"filter not a number", "1\r\n256\r\nHoliday\r\n\r\n0\r\n0\r\n", false},
      {"filter beyond 32 bits", "1\r\n256\r\nHoliday\r\n4294967297\r\n0\r\n0\r\n", false},
      {"empty file", "", false},
  };
  // Valid means exactly six lines, ended by LF or CR LF, the last end optional; the first and
  // fourth lines must be bare integers with no blanks, the fourth within 32 bits (4,294,967,297 is
  // 2^32 + 1); the label may be empty.
  for (const auto& c : cases) EXPECT_EQ(ParseSettings(c.bytes).has_value(), c.valid) << c.name;
}

TEST_F(SettingsTest, TheLinesAreReadAsStored) {
  // The label keeps its blanks at both ends, and the UTF-8 bytes C3 A9 read as é.
  const auto settings = ParseSettings("-1\r\n512\r\n  Ferien \xC3\xA9t\xC3\xA9 \r\n3\r\n0\r\n0\r\n");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->driveIndex, -1);
  // The cache line is kept as text; mapping "512" gives choice 3.
  EXPECT_EQ(CacheIndexOfLine(settings->cacheLine), 3);
  EXPECT_EQ(settings->volumeLabel, W("  Ferien été "));
  EXPECT_EQ(settings->filterIndex, 3);
}

TEST_F(SettingsTest, InvalidFilesAreDeletedValidOnesKept) {
  const std::string valid = tree.File("valid", "0\r\n128\r\nDisc\r\n1\r\n0\r\n0\r\n");
  const std::string invalid = tree.File("invalid", "0\r\n128\r\nDisc\r\n1\r\n0\r\n");
  // A valid file is returned and kept, an invalid one is deleted and yields nothing, and a missing
  // one yields nothing.
  EXPECT_TRUE(LoadSettingsOrDelete(valid));
  EXPECT_TRUE(std::filesystem::exists(valid));
  EXPECT_FALSE(LoadSettingsOrDelete(invalid));
  EXPECT_FALSE(std::filesystem::exists(invalid));
  EXPECT_FALSE(LoadSettingsOrDelete(tree.Path("missing")));
}

TEST_F(SettingsTest, WritingGivesSixCrLfLinesThatReadBack) {
  tree.Dir("settings");
  const std::string file = tree.Path("settings/MorvikProperties");
  ASSERT_TRUE(WriteSettings(SettingsToSave(-1, 512, W("Ferien été "), 2), file));
  // The fifth and sixth lines are written as "0", and the label goes out as UTF-8 with its
  // trailing blank.
  EXPECT_EQ(Contents(file), "-1\r\n512\r\nFerien \xC3\xA9t\xC3\xA9 \r\n2\r\n0\r\n0\r\n");
  const auto back = LoadSettingsOrDelete(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->volumeLabel, W("Ferien été "));

  // Replacing leaves no temporary file behind.
  ASSERT_TRUE(WriteSettings(SettingsToSave(0, 64, W("Two\nlines"), 1), file));
  // A newline in the label becomes a blank, so the file still has six lines.
  EXPECT_EQ(Contents(file), "0\r\n64\r\nTwo lines\r\n1\r\n0\r\n0\r\n");
  // After the replacement, only MorvikProperties is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Path("settings")),
                          std::filesystem::directory_iterator()),
            1);
}

// Rock Ridge is on unless the fifth line says the user turned it off; the files written before
// the choice existed ("0" there) keep it on.
TEST_F(SettingsTest, TheRockRidgeChoiceIsKeptInTheFifthLine) {
  const struct {
    std::string fifth;
    bool rockRidge;
  } cases[] = {{"0", true}, {"1", false}, {"", true}};
  for (const auto& c : cases) {
    const auto parsed = ParseSettings("0\r\n128\r\nDisc\r\n1\r\n" + c.fifth + "\r\n0\r\n");
    ASSERT_TRUE(parsed) << c.fifth;
    EXPECT_EQ(parsed->rockRidge, c.rockRidge) << c.fifth;
  }
  // Rock Ridge off is written as "1" in the fifth line, on as "0".
  EXPECT_EQ(FormatSettings(SettingsToSave(0, 128, W("Disc"), 1, false)), "0\r\n128\r\nDisc\r\n1\r\n1\r\n0\r\n");
  EXPECT_EQ(FormatSettings(SettingsToSave(0, 128, W("Disc"), 1, true)), "0\r\n128\r\nDisc\r\n1\r\n0\r\n0\r\n");
}

TEST_F(SettingsTest, CharactersTheCodePageCannotHoldBecomeQuestionMarks) {
  platform_test::ScopedLocale ascii("C");
  ASSERT_TRUE(ascii.Active());
  // Under the C locale, É and é each become a single '?'.
  EXPECT_EQ(FormatSettings(SettingsToSave(0, 128, W("Été"), 1)), "0\r\n128\r\n?t?\r\n1\r\n0\r\n0\r\n");
}

TEST_F(SettingsTest, NothingIsWrittenWithoutTheFolder) {
  const std::string file = tree.Path("absent/MorvikProperties");
  // Without the folder the write fails and does not create it.
  EXPECT_FALSE(WriteSettings(SettingsToSave(0, 128, W("Disc"), 1), file));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("absent")));
}

TEST_F(SettingsTest, StoredValuesMapToChoices) {
  const struct {
    const char* line;
    int index;
  } caches[] = {{"64", 0}, {"128", 1}, {"256", 2}, {"512", 3}, {"1024", 1}, {"", 1}, {" 64", 1}};
  for (const auto& c : caches) EXPECT_EQ(CacheIndexOfLine(c.line), c.index) << c.line;
  EXPECT_EQ(CacheMBOfIndex(2, 128), 256u);
  // An index past the choices gives back the fallback passed in, here 128.
  EXPECT_EQ(CacheMBOfIndex(7, 128), 128u);

  const struct {
    int32_t stored;
    int drives;
    std::optional<int> selected;
  } drives[] = {{1, 2, 1}, {2, 2, std::nullopt}, {-1, 2, 0}, {-1, 0, -1}, {0, 0, std::nullopt}};
  for (const auto& d : drives) EXPECT_EQ(DriveIndexToSelect(d.stored, d.drives), d.selected) << d.stored;

  // An empty label becomes MorvikDisc, while blanks alone are kept as they are.
  EXPECT_EQ(EffectiveVolumeLabel(u""), u"MorvikDisc");
  EXPECT_EQ(EffectiveVolumeLabel(u" x "), u" x ");
  EXPECT_EQ(ClampedFilterIndex(3), 3);
  // A filter index of 0 is raised to 1, and 3 passes through unchanged.
  EXPECT_EQ(ClampedFilterIndex(0), 1);
}

}  // namespace
}  // namespace morvik::app
