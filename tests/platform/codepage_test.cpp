/*
 * Tests the conversions between byte strings and UTF-16 text: the direct UTF-8 path, the system
 * conversions that follow the active locale, the locale chosen at start from the environment, and
 * the iconv path for named charsets. A byte that does not decode becomes the lone surrogate U+DC00
 * plus its value and encodes back to that byte, so byte strings survive the round trip. Locale and
 * environment changes are held in ScopedLocale and ScopedEnv objects for the length of a test or
 * loop pass. Locale-dependent tests check Active() and pass over locales that are not installed.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/platform/scoped_env.h"
#include "tests/platform/scoped_locale.h"

namespace {

using platform::CharsetToWide;
using platform::SystemToWide;
using platform::Utf8ToWide;
using platform::WideToCharset;
using platform::WideToCharsetBounded;
using platform::WideToSystem;
using platform::WideToSystemBounded;
using platform::WideToUtf8;
using platform_test::ScopedLocale;

// One case run in both directions; `what` labels it through SCOPED_TRACE.
struct Conversion {
  const char* what;
  std::string bytes;
  std::u16string wide;
};

// Byte strings and the wide text they decode to; each also encodes back to the same bytes.
const std::vector<Conversion>& Utf8Cases() {
  // Built once on first call. Invalid input is escaped byte by byte, and decoding starts again at
  // the next byte: "\xE2\x82A" gives U+DCE2, U+DC82, then 'A' decoded normally. Overlong forms,
  // encoded surrogates and values above U+10FFFF are refused whole, so each of their bytes is
  // escaped.
  static const std::vector<Conversion> cases = {
      {"empty", "", u""},
      {"ASCII", "readme.txt", u"readme.txt"},
      {"two-byte character", "caf\xC3\xA9", u"caf\u00E9"},
      {"three-byte characters", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
      {"supplementary character as four bytes", "x\xF0\x9F\x98\x80y", u"x\U0001F600y"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"lone invalid byte", "bad\xFF.txt", u"bad\xDCFF.txt"},
      {"stray continuation byte", "\x80", u"\xDC80"},
      {"truncated sequence before ASCII",
       "\xE2\x82"
       "A",
       u"\xDCE2\xDC82"
       "A"},
      {"truncated sequence at the end", "ok\xF0\x9F\x98", u"ok\xDCF0\xDC9F\xDC98"},
      {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"overlong three-byte form", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"Latin-1 bytes are not UTF-8", "\xE9t\xE9", u"\xDCE9t\xDCE9"},
  };
  return cases;
}

// SCOPED_TRACE names the failing case among the table's entries.
TEST(CodePageUtf8, DecodesAndEncodesBackLosslessly) {
  for (const Conversion& c : Utf8Cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToWide(c.bytes), c.wide);
    EXPECT_EQ(WideToUtf8(c.wide), c.bytes);
  }
}

// Under C.UTF-8 the system conversions must match the direct UTF-8 ones, so the same table is
// reused.
TEST(CodePageUtf8, SystemConversionsFollowTheUtf8Locale) {
  const ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.Active());
  EXPECT_EQ(platform::SystemCodePageName(), "UTF-8");
  for (const Conversion& c : Utf8Cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SystemToWide(c.bytes), c.wide);
    EXPECT_EQ(WideToSystem(c.wide), c.bytes);
  }
}

// Every name a file system can hold must survive the trip; all byte pairs cover every way a
// sequence can start, end or break.
TEST(CodePageUtf8, EveryByteAndBytePairRoundTrips) {
  // A zero `second` stands for a one-byte string, so NUL bytes are never tested: 255 single bytes
  // and 255 × 255 pairs. ASSERT_EQ ends the test at the first failure.
  for (int first = 1; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      std::string bytes(1, static_cast<char>(first));
      if (second != 0) bytes.push_back(static_cast<char>(second));
      ASSERT_EQ(WideToUtf8(Utf8ToWide(bytes)), bytes) << "bytes " << first << " " << second;
    }
  }
}

TEST(CodePageUtf8, UnrepresentableUnitsBecomeTheDefaultCharacter) {
  struct Case {
    const char* what;
    std::u16string wide;
    char defaultChar;
    std::string bytes;
  };
  // Only bytes 0x80 to 0xFF have escapes, because ASCII bytes decode as themselves; U+DC41 is
  // therefore a plain lone surrogate. U+DE00 followed by U+D83D is no valid pair, so each gives
  // one default character.
  const std::vector<Case> cases = {
      {"lone high surrogate", u"a\xD800z", '?', "a?z"},
      {"lone low surrogate outside the escape range", u"a\xDD00z", '?', "a?z"},
      {"escape of an ASCII byte is not a byte", u"\xDC41", '_', "_"},
      {"reversed pair is two lone surrogates", u"\xDE00\xD83D", '#', "##"},
      {"escaped bytes come back", u"\xDC80\xDCFF", '?', "\x80\xFF"},
  };
  const ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.Active());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WideToSystem(c.wide, c.defaultChar), c.bytes);
    EXPECT_EQ(WideToCharset(c.wide, "UTF-8", c.defaultChar), c.bytes);
  }
}

// Shared by the UTF-8 and EUC-JP bounded tests; `maxBytes` is the byte budget.
struct BoundedCase {
  const char* what;
  std::u16string wide;
  std::size_t maxBytes;
  std::string bytes;
};

TEST(CodePageUtf8, BoundedConversionNeverSplitsACharacter) {
  const std::vector<BoundedCase> cases = {
      {"everything fits", u"caf\u00E9", 5, "caf\xC3\xA9"},
      {"two-byte character does not fit", u"caf\u00E9", 4, "caf"},
      {"three-byte character cut after the first", u"\u65E5\u672C", 5, "\xE6\x97\xA5"},
      {"supplementary character needs all four bytes", u"\U0001F600x", 3, ""},
      {"supplementary character fits exactly", u"\U0001F600x", 4, "\xF0\x9F\x98\x80"},
      {"escaped byte takes one byte",
       u"a\xDCFF"
       "b",
       2, "a\xFF"},
      {"no room at all", u"abc", 0, ""},
  };
  const ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.Active());
  for (const BoundedCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WideToSystemBounded(c.wide, c.maxBytes), c.bytes);
    EXPECT_EQ(WideToCharsetBounded(c.wide, "UTF-8", c.maxBytes), c.bytes);
  }
}

// The "C" locale: ASCII, with every byte above 0x7F kept as a lone surrogate.
TEST(CodePageAscii, KeepsHighBytesAsLoneSurrogates) {
  // ANSI_X3.4-1968 is the codeset name glibc reports for the C locale. The é becomes one '?', and
  // the supplementary character also becomes one '?', not one per surrogate.
  const ScopedLocale locale("C");
  ASSERT_TRUE(locale.Active());
  EXPECT_EQ(platform::SystemCodePageName(), "ANSI_X3.4-1968");
  const std::string utf8Name = "caf\xC3\xA9.txt";
  const std::u16string wide = SystemToWide(utf8Name);
  EXPECT_EQ(wide, u"caf\xDCC3\xDCA9.txt");
  EXPECT_EQ(WideToSystem(wide), utf8Name);
  EXPECT_EQ(WideToSystem(u"caf\u00E9 \U0001F600"), "caf? ?");
  EXPECT_EQ(WideToSystemBounded(u"abc\u00E9", 3), "abc");
}

// The programs' start under the environments that give the C locale (cron, ssh, `env -i`, a
// locale that is not installed): names are taken as UTF-8, and the rest of the locale stays.
TEST(CodePageStart, TheCLocaleTakesNamesAsUtf8) {
  // The environments: nothing set, LC_ALL=C, LC_ALL=POSIX, and a LANG naming a locale that is not
  // installed.
  const struct {
    const char* lcAll;
    const char* lang;
  } environments[] = {{nullptr, nullptr}, {"C", nullptr}, {"POSIX", nullptr}, {nullptr, "xx_NOWHERE.UTF-8"}};
  for (const auto& e : environments) {
    const ScopedLocale restore("C");
    platform_test::ScopedEnv env;
    // Every locale variable is cleared first, so only this pass's values can decide the locale.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LANG", "LANGUAGE"}) env.Set(name, nullptr);
    env.Set("LC_ALL", e.lcAll);
    env.Set("LANG", e.lang);
    ASSERT_TRUE(platform::SetLocaleFromEnvironment()) << (e.lcAll ? e.lcAll : e.lang ? e.lang : "empty");
    EXPECT_EQ(platform::SystemCodePageName(), "UTF-8");
    EXPECT_EQ(SystemToWide("caf\xC3\xA9"), u"caf\u00E9");
    // Only LC_CTYPE may move; LC_NUMERIC must still read "C".
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C") << "only the character set changes";
  }
}

// A UTF-8 or 8-bit locale the environment names is the one in force.
TEST(CodePageStart, AnInstalledLocaleIsKept) {
  // Each installed locale is probed first to learn the codeset it reports, then the locale is
  // reset to C so SetLocaleFromEnvironment has to bring it back.
  for (const char* name : {"C.UTF-8", "de_DE.ISO-8859-1", "en_US.ISO-8859-1"}) {
    const ScopedLocale probe(name);
    if (!probe.Active()) continue;
    const std::string charset = platform::SystemCodePageName();
    const ScopedLocale restore("C");
    platform_test::ScopedEnv env;
    env.Set("LC_ALL", name);
    ASSERT_TRUE(platform::SetLocaleFromEnvironment()) << name;
    EXPECT_EQ(platform::SystemCodePageName(), charset) << name;
  }
}

// The iconv path, through charsets named directly: the machines this runs on may have no
// locale but C.UTF-8.
TEST(CodePageIconv, Latin1DecodesEveryByteAndEncodesBack) {
  std::string allBytes;
  std::u16string expected;
  // Starts at 1 to leave out NUL; in Latin-1 each byte b maps to U+00b.
  for (int b = 1; b < 256; ++b) {
    allBytes.push_back(static_cast<char>(b));
    expected.push_back(static_cast<char16_t>(b));
  }
  EXPECT_EQ(CharsetToWide(allBytes, "ISO-8859-1"), expected);
  EXPECT_EQ(WideToCharset(expected, "ISO-8859-1"), allBytes);
}

TEST(CodePageIconv, SingleAndMultiByteCharsets) {
  struct Case {
    const char* what;
    std::string charset;
    std::string bytes;
    std::u16string wide;
  };
  // A Windows-1252 byte with no character (0x81) is escaped like invalid UTF-8. In EUC-JP, 0xC6
  // followed by 'A' is no valid pair, so 0xC6 alone is escaped and 'A' decodes normally.
  const std::vector<Case> cases = {
      {"euro sign in Windows-1252", "CP1252", "\x80 5", u"\u20AC 5"},
      {"undefined Windows-1252 byte is escaped", "CP1252", "a\x81z", u"a\xDC81z"},
      {"Latin-9 euro", "ISO-8859-15", "\xA4", u"\u20AC"},
      {"Japanese in EUC-JP", "EUC-JP", "\xC6\xFC\xCB\xDC.txt", u"\u65E5\u672C.txt"},
      {"broken EUC-JP pair is escaped byte by byte", "EUC-JP",
       "\xC6"
       "A",
       u"\xDCC6"
       "A"},
      {"truncated EUC-JP at the end", "EUC-JP", "x\xC6", u"x\xDCC6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CharsetToWide(c.bytes, c.charset), c.wide);
    EXPECT_EQ(WideToCharset(c.wide, c.charset), c.bytes);
  }
}

TEST(CodePageIconv, UnrepresentableCharactersBecomeTheDefaultCharacter) {
  struct Case {
    const char* what;
    std::string charset;
    std::u16string wide;
    std::string bytes;
  };
  // A surrogate pair counts as one character and gives one '?'. An escaped byte comes back as its
  // raw byte even between converted characters.
  const std::vector<Case> cases = {
      {"euro sign in Latin-1", "ISO-8859-1", u"5\u20AC", "5?"},
      {"supplementary character is one character", "ISO-8859-1", u"a\U0001F600b", "a?b"},
      {"Cyrillic in Windows-1252", "CP1252", u"\u0416\u00E9", "?\xE9"},
      {"lone high surrogate", "CP1252", u"\xD800", "?"},
      {"escaped byte between characters", "ISO-8859-1", u"\u00E9\xDC81\u00E9", "\xE9\x81\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WideToCharset(c.wide, c.charset), c.bytes);
  }
  // The default character can be chosen per call in place of '?'.
  EXPECT_EQ(WideToCharset(u"\u20AC", "ISO-8859-1", '_'), "_");
}

TEST(CodePageIconv, BoundedConversionNeverSplitsACharacter) {
  // Each kanji here takes two EUC-JP bytes. Emoji then 日 in 2 bytes: the emoji's '?' costs 1, 日
  // needs 2 more, and 3 > 2, so only "?" is kept. 日 plus escaped 0xFF is exactly 3.
  const std::vector<BoundedCase> cases = {
      {"two double-byte characters fit", u"\u65E5\u672C", 4, "\xC6\xFC\xCB\xDC"},
      {"second character does not fit", u"\u65E5\u672C", 3, "\xC6\xFC"},
      {"first character does not fit", u"\u65E5\u672C", 1, ""},
      {"default character counts one byte", u"\U0001F600\u65E5", 2, "?"},
      {"escaped byte after a character", u"\u65E5\xDCFF\u672C", 3, "\xC6\xFC\xFF"},
  };
  for (const BoundedCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WideToCharsetBounded(c.wide, "EUC-JP", c.maxBytes), c.bytes);
  }
}

// A charset iconv does not know falls back to the ASCII rules: 0xE9 decodes to its escape, the
// escape encodes back to 0xE9, and the real é becomes '?'.
TEST(CodePageIconv, UnknownCharsetConvertsAsAscii) {
  const std::string charset = "NO-SUCH-CHARSET-42";
  EXPECT_EQ(CharsetToWide("a\xE9", charset), u"a\xDCE9");
  EXPECT_EQ(WideToCharset(u"a\xDCE9\u00E9", charset), "a\xE9?");
}

// Conversion descriptors hold state; threads converting at once must not share one.
TEST(CodePageIconv, ConcurrentConversionsStayCorrect) {
  const std::string bytes = "\xC6\xFC\xCB\xDC-\xFF-";
  const std::u16string wide = u"\u65E5\u672C-\xDCFF-";
  // Each thread counts failures in its own slot, so no lock is needed; the slots are read only
  // after every thread is joined.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    // `t` is captured by value so each thread keeps its own index while the loop goes on.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (CharsetToWide(bytes, "EUC-JP") != wide || WideToCharset(wide, "EUC-JP") != bytes) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// With an 8-bit locale installed, the system conversions take the iconv path on their own.
TEST(CodePageIconv, Latin1LocaleWhenInstalled) {
  // Common spellings of an ISO-8859-1 locale; the first one installed is tested and ends the test,
  // and GTEST_SKIP is reached only when none is installed.
  const char* const names[] = {"de_DE.ISO-8859-1", "en_US.ISO-8859-1", "de_DE.iso88591", "en_US.iso88591"};
  for (const char* name : names) {
    const ScopedLocale locale(name);
    if (!locale.Active()) continue;
    EXPECT_EQ(platform::SystemCodePageName(), "ISO-8859-1");
    EXPECT_EQ(SystemToWide("caf\xE9"), u"caf\u00E9");
    EXPECT_EQ(WideToSystem(u"caf\u00E9 \u20AC"), "caf\xE9 ?");
    return;
  }
  GTEST_SKIP() << "no ISO-8859-1 locale installed; the iconv path is covered by the named charsets";
}

}  // namespace
