#include "platform/textcompare.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "tests/platform/scoped_locale.h"

namespace {

using platform::CompareIgnoreCase;
using platform::CompareLocale;
using platform::EqualIgnoreCase;
using platform::FoldCase;
using platform::HashIgnoreCase;
using platform_test::ScopedLocale;

struct CasePair {
  const char* what;
  std::u16string a;
  std::u16string b;
  bool equal;
};

const std::vector<CasePair>& CasePairs() {
  static const std::vector<CasePair> cases = {
      {"ASCII file names", u"readme.TXT", u"README.txt", true},
      {"identical", u"Photo 1.jpg", u"Photo 1.jpg", true},
      {"different letters", u"a.txt", u"b.txt", false},
      {"prefix", u"abc", u"abcd", false},
      {"empty and not", u"", u"a", false},
      {"both empty", u"", u"", true},
      {"umlaut", u"\u00C4pfel", u"\u00E4PFEL", true},
      {"accented capital in the middle", u"caf\u00C9.txt", u"CAF\u00E9.TXT", true},
      {"accent is not case", u"cafe", u"caf\u00E9", false},
      // Simple folding maps one character to one: sharp s never equals "ss", but the capital
      // sharp s folds to it.
      {"sharp s is not ss", u"stra\u00DFe", u"STRASSE", false},
      {"capital sharp s", u"\u1E9E", u"\u00DF", true},
      {"final and medial sigma", u"\u03A3\u03C3\u03C2", u"\u03C3\u03C3\u03C3", true},
      {"Kelvin sign", u"\u212A", u"k", true},
      {"long s", u"\u017F", u"S", true},
      {"Cyrillic", u"\u0416\u0443\u043A", u"\u0436\u0423\u041A", true},
      {"Deseret, outside the basic plane", u"\U00010400", u"\U00010428", true},
      {"pair after equal text", u"x\U00010400", u"X\U00010428", true},
      {"different supplementary letters", u"\U00010400", u"\U00010401", false},
      {"same lone surrogate", u"bad\xDCFF", u"BAD\xDCFF", true},
      {"lone surrogates are not folded", u"\xDCC4", u"\xDCE4", false},
  };
  return cases;
}

TEST(TextCompareIgnoreCase, EqualityCompareFoldAndHashAgree) {
  for (const CasePair& c : CasePairs()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EqualIgnoreCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualIgnoreCase(c.b, c.a), c.equal);
    EXPECT_EQ(CompareIgnoreCase(c.a, c.b) == 0, c.equal);
    EXPECT_EQ(CompareIgnoreCase(c.a, c.b), -CompareIgnoreCase(c.b, c.a));
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.equal);
    if (c.equal) {
      EXPECT_EQ(HashIgnoreCase(c.a), HashIgnoreCase(c.b));
    }
  }
}

TEST(TextCompareIgnoreCase, DoesNotDependOnTheProgramsLocale) {
  for (const char* name : {"C", "C.UTF-8"}) {
    const ScopedLocale locale(name);
    ASSERT_TRUE(locale.Active()) << name;
    SCOPED_TRACE(name);
    for (const CasePair& c : CasePairs()) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(EqualIgnoreCase(c.a, c.b), c.equal);
    }
  }
}

TEST(TextCompareIgnoreCase, FoldsCodePointsToLowerCase) {
  struct Case {
    char32_t in;
    char32_t out;
  };
  const std::vector<Case> cases = {
      {U'A', U'a'},           {U'z', U'z'},           {U'0', U'0'},           {U'\u00C4', U'\u00E4'},
      {U'\u00DF', U'\u00DF'}, {U'\u1E9E', U'\u00DF'}, {U'\u03C2', U'\u03C3'}, {U'\U00010400', U'\U00010428'},
      {U'\xDC80', U'\xDC80'}, {U'\u65E5', U'\u65E5'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(FoldCase(c.in)), static_cast<uint32_t>(c.out))
        << "U+" << std::hex << static_cast<uint32_t>(c.in);
  }
  EXPECT_EQ(FoldCase(u"ReadMe \u00C4\U00010400\xDCFF"), u"readme \u00E4\U00010428\xDCFF");
}

TEST(TextCompareIgnoreCase, OrdersByFoldedCodePoint) {
  struct Case {
    std::u16string a;
    std::u16string b;
    int sign;
  };
  const std::vector<Case> cases = {
      {u"a", u"B", -1},        {u"B", u"a", 1},       {u"abc", u"ABCD", -1},
      {u"Zebra", u"zebra", 0}, {u"z", u"\u00E4", -1}, {u"\uFFFD", u"\U00010000", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareIgnoreCase(c.a, c.b), c.sign);
    EXPECT_EQ(CompareIgnoreCase(c.b, c.a), -c.sign);
  }
}

// The layout indexes up to hundreds of thousands of names by this hash; names that differ in
// one character must not pile up on one value.
TEST(TextCompareIgnoreCase, HashSeparatesDistinctNames) {
  std::unordered_set<uint64_t> hashes;
  int names = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string digits = std::to_string(i);
    std::u16string name = u"DSC_";
    name.append(digits.begin(), digits.end());
    hashes.insert(HashIgnoreCase(name + u".jpg"));
    hashes.insert(HashIgnoreCase(name + u"\u00E9.jpg"));
    names += 2;
  }
  EXPECT_EQ(hashes.size(), static_cast<std::size_t>(names));
  EXPECT_NE(HashIgnoreCase(u"ab"), HashIgnoreCase(u"ba"));
  EXPECT_NE(HashIgnoreCase(u""), HashIgnoreCase(u"a"));
}

TEST(TextCompareLocale, CaseSensitiveAndOnlyIdenticalTextsEqual) {
  const ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.Active());
  struct Case {
    const char* what;
    std::u16string a;
    std::u16string b;
    int sign;
  };
  const std::vector<Case> cases = {
      {"identical", u"Photo.jpg", u"Photo.jpg", 0},
      {"letters", u"apple", u"banana", -1},
      {"case counts", u"a", u"A", 1},
      {"prefix first", u"file", u"file1", -1},
      {"non-ASCII after ASCII", u"z", u"\u00E4", -1},
      // The C library stops at a NUL; the texts still differ and must not compare equal.
      {"tie broken by code units", std::u16string(u"a\0b", 3), std::u16string(u"a\0c", 3), -1},
      {"texts longer than any name", std::u16string(300, u'x') + u"b", std::u16string(300, u'x') + u"a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CompareLocale(c.a, c.b), c.sign);
    EXPECT_EQ(CompareLocale(c.b, c.a), -c.sign);
  }
}

}  // namespace
