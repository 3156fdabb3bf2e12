// The pending error: who sets it, how reading consumes it, and its texts.
#include <gtest/gtest.h>

#include "engine/component/kbpKilnBPro.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

// The two forms differ. The 8-bit text of 1 ends in a space, while the wide texts quote the file
// with \' and \'. Code 2 prints empty quotes when no file is given, but code 3 does not. Numbers
// without their own text, such as 6 and 8448, give "Hardware Error N" and ignore the file.
TEST(ErrorTexts, EveryNumberHasItsTextInBothForms) {
  morvik::test::UseUtf8Locale();
  const std::optional<std::u16string> none;
  const std::optional<std::u16string> iso = u"/home/me/a.iso";
  const struct {
    uint32_t number;
    std::optional<std::u16string> file;
    std::string text8;
    std::u16string textW;
  } cases[] = {
      {0, none, "Unknown/No Error!", u"Unknown/No Error!"},
      {1, none, "Data not prepared ", u"Data not prepared"},
      {2, iso, "Error opening file \\/home/me/a.iso\\", u"Error opening file \\'/home/me/a.iso\\'"},
      {2, none, "Error opening file", u"Error opening file \\'\\'"},
      {3, iso, "Error creating file \\/home/me/a.iso\\", u"Error creating file \\'/home/me/a.iso\\'"},
      {3, none, "Error creating file", u"Error creating file"},
      {4, none, "Aborted by user", u"Aborted by user"},
      {8448, none, "Hardware Error 8448", u"Hardware Error \\'8448"},
      {5, none, "The drive did not become ready", u"The drive did not become ready"},
      {6, iso, "Hardware Error 6", u"Hardware Error \\'6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(c.number, c.file), c.text8) << c.number;
    EXPECT_EQ(ErrorTextW(c.number, c.file), c.textW) << c.number;
  }
  // A path in the locale's character set, and one with a byte that does not decode.
  EXPECT_EQ(ErrorText(2, u"/tmp/Grüße.iso"), "Error opening file \\/tmp/Grüße.iso\\");
  // A byte that does not decode in the locale survives SystemToWide and comes back unchanged in
  // the 8-bit text.
  EXPECT_EQ(ErrorText(3, platform::SystemToWide("/tmp/x\xff.iso")), "Error creating file \\/tmp/x\xff.iso\\");
}

// Each read returns one pending error and clears it. The engine's CDFiles.ErrorNumber is taken
// first, then the device's DeviceError (0x2100 = 8448), then 0.
TEST(PendingError, EachReadConsumesTheErrorItReturns) {
  TKilnBurnerPro burner(nullptr);
  burner.CDFiles.ErrorNumber = 2;
  burner.Device.DeviceError = 0x2100;  // sense 21h/00h: logical block address out of range

  EXPECT_EQ(burner.ErrorNumber(), 2u) << "the engine's error comes first";
  EXPECT_EQ(burner.ErrorNumber(), 8448u);
  EXPECT_EQ(burner.ErrorNumber(), 0u);

  burner.Device.DeviceError = 0x2100;
  EXPECT_EQ(burner.ErrorString(), "Hardware Error 8448");
  burner.Device.DeviceError = 0x2100;
  EXPECT_EQ(burner.ErrorStringW(), u"Hardware Error \\'8448");
  EXPECT_EQ(burner.ErrorString(), "Unknown/No Error!");

  burner.CDFiles.ErrorNumber = 4;
  EXPECT_EQ(burner.ErrorNumber(), 4u);
  // Reading the number cleared the error, so the string finds nothing pending.
  EXPECT_EQ(burner.ErrorString(), "Unknown/No Error!") << "reading the number consumed it";
}

// AbortOperation sets the component and engine to aborted and leaves error 4 pending. Reading the
// error string once consumes it.
TEST(PendingError, AbortOperationLeavesAbortedByUserOnce) {
  TKilnBurnerPro burner(nullptr);
  burner.AbortOperation();
  EXPECT_EQ(burner.ComponentStatus(), csAborted);
  EXPECT_TRUE(burner.CDFiles.Aborted);
  EXPECT_EQ(burner.ErrorString(), "Aborted by user");
  EXPECT_EQ(burner.ErrorString(), "Unknown/No Error!");
}

}  // namespace
}  // namespace kbp
