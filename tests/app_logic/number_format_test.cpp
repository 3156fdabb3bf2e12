// Numbers in the window's picture formats, with the separators of an English-like locale and of
// one that writes them the other way round.
#include <gtest/gtest.h>

#include <clocale>

#include "app/logic/NumberFormat.h"
#include "tests/platform/scoped_locale.h"

namespace morvik::app {
namespace {

const NumberSeparators kEnglish{".", ",", "\3"};
const NumberSeparators kGerman{",", ".", "\3\3"};

TEST(NumberFormat, PictureFormats) {
  const struct {
    double value;
    int decimals;
    bool grouped;
    const NumberSeparators& separators;
    const char* text;
  } cases[] = {
      {2048, 0, true, kEnglish, "2,048"},
      {1234567.891, 2, true, kEnglish, "1,234,567.89"},
      {1234567.891, 2, true, kGerman, "1.234.567,89"},
      {999.995, 2, true, kEnglish, "1,000.00"},  // 999.99500000000000455 in binary
      {0.125, 2, true, kEnglish, "0.13"},        // an exact half goes away from zero
      {0.375, 2, false, kEnglish, "0.38"},
      {1.005, 2, false, kEnglish, "1.00"},  // just below the half in binary
      {0, 2, true, kEnglish, "0.00"},
      {-1234.5, 0, true, kEnglish, "-1,235"},
      {-0.001, 2, false, kEnglish, "0.00"},
      {12345.678, 2, false, kGerman, "12345,68"},
      {123456, 0, true, NumberSeparators{}, "123456"},
  };
  for (const auto& c : cases) {
    const std::string text = c.grouped ? FormatGrouped(c.value, c.decimals, c.separators)
                                       : FormatPlain(c.value, c.decimals, c.separators);
    EXPECT_EQ(text, c.text) << c.value;
  }
}

TEST(NumberFormat, GroupingFollowsTheLocalesGroupSizes) {
  const NumberSeparators indian{".", ",", "\3\2"};
  EXPECT_EQ(FormatGrouped(123456789, 0, indian), "12,34,56,789");
  const NumberSeparators once{".", " ", std::string("\3\x7f", 2)};  // CHAR_MAX: no further groups
  EXPECT_EQ(FormatGrouped(123456789, 0, once), "123456 789");
}

TEST(NumberFormat, FixedPointKeepsAtMostEightSignificantDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0019, "0.00"},
      {1234.5678, "1234.57"},
      {123456.789, "123456.79"},
      {1234567.891, "1234567.90"},
      {12345678.9, "12345679.00"},
      {9999999.96, "10000000.00"},
      {123456789.0, "1.2345679E+08"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.value, 8, 2, kEnglish), c.text) << c.value;
  EXPECT_EQ(FormatFixed(1234567.891, 8, 2, kGerman), "1234567,90") << "never grouped";
}

TEST(NumberFormat, TheCLocaleDoesNotGroup) {
  platform_test::ScopedLocale c("C");
  ASSERT_TRUE(c.Active());
  EXPECT_EQ(FormatGrouped(2048.5, 2), "2048.50");
}

// Only where the system has the locale.
TEST(NumberFormat, SeparatorsComeFromTheCurrentLocale) {
  platform_test::ScopedLocale english("en_US.UTF-8");
  if (!english.Active()) GTEST_SKIP() << "en_US.UTF-8 is not installed";
  EXPECT_EQ(FormatGrouped(2048.5, 2), "2,048.50");
}

}  // namespace
}  // namespace morvik::app
