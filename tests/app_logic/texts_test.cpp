// The status line, the progress panels and the composed messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/logic/Messages.h"
#include "app/logic/ProgressText.h"
#include "app/logic/StatusText.h"

namespace morvik::app {
namespace {

// English separators: a point before the decimals and a comma between thousands, as "4,482.63"
// below shows.
const NumberSeparators kEnglish{".", ",", "\3"};

// A status with no line, such as 12 here, gives the empty text.
TEST(StatusText, EachStatusHasItsTextAndUnknownOnesNone) {
  EXPECT_EQ(ComponentStatusText(0), "Burner is ready.");
  EXPECT_EQ(ComponentStatusText(3), "Backgroung format.");
  EXPECT_EQ(ComponentStatusText(11), "Gen. Sm. Ref");
  EXPECT_EQ(ComponentStatusText(12), "");
}

// A status's line is offered only when it differs from the last line shown. The same line twice
// offers nothing, and so does status 99 after "Writing.".
TEST(StatusText, TheStatusLineIsNotRepeated) {
  EXPECT_EQ(StatusLineToAdd("", 1), "Writing.");
  EXPECT_EQ(StatusLineToAdd("Preparing.", 1), "Writing.");
  EXPECT_EQ(StatusLineToAdd("Writing.", 1), std::nullopt);
  EXPECT_EQ(StatusLineToAdd("Writing.", 99), std::nullopt);
}

TEST(ProgressText, ElapsedTime) {
  const struct {
    uint32_t ticks;
    uint32_t perSecond;
    const char* text;
  } cases[] = {
      {0, 10, "0min 0s"},     {9, 10, "0min 0s"},     {753, 10, "1min 15s"},
      {6000, 10, "10min 0s"}, {1340, 20, "1min 7s"},  {1500, 20, "1min 15s"},
  };
  // Ticks are divided by the ticks per second and the remainder is dropped. 753 at 10 is 75 s,
  // shown as 1min 15s; 9 at 10 is 0 s; 1340 at 20 is 67 s, shown as 1min 7s.
  for (const auto& c : cases) EXPECT_EQ(ElapsedText(c.ticks, c.perSecond), c.text) << c.ticks;
  // The done lines wrap the same elapsed text and say "with error!" in place of the full stop when
  // the flag is set.
  EXPECT_EQ(WritingDoneLine(false, 753), "Writing done. Elapsed time: 1min 15s.");
  EXPECT_EQ(WritingDoneLine(true, 753), "Writing done with error! Elapsed time: 1min 15s.");
  EXPECT_EQ(ErasingDoneLine(false, 1340), "Erasing done. Elapsed time: 1min 7s.");
  EXPECT_EQ(ErasingDoneLine(true, 1340), "Erasing done with error! Elapsed time: 1min 7s.");
}

TEST(ProgressText, AmountShowsAPercentageOnceSomethingIsDone) {
  const struct {
    const char* prefix;
    uint32_t position, maximum;
    const char* text;
  } cases[] = {
      {kExecutedPrefix, 0, 2295104, "Executed: 0.00MB of 4,482.63 MB"},
      {kExecutedPrefix, 512, 2048, "Executed: 1.00MB of 4.00 MB (25.00%)"},
      {kDonePrefix, 1, 3, "Done: 0.00MB of 0.01 MB (33.33%)"},
      {kDonePrefix, 5, 0, "Done: 0.01MB of 0.00 MB"},
  };
  // Amounts count 512 units to the megabyte, as 512 giving 1.00MB shows; 2295104 / 512 = 4482.625,
  // shown as 4,482.63. The percentage appears only when both position and maximum are above zero;
  // 1 of 3 gives 33.33%.
  for (const auto& c : cases) EXPECT_EQ(AmountText(c.prefix, c.position, c.maximum, kEnglish), c.text);
}

TEST(ProgressText, Speed) {
  // Speeds keep two decimals with the given decimal separator, so 1385 shows as "1385,00" with a
  // comma. The top speed's label has no decimals and writes kB.
  EXPECT_EQ(SpeedText(5540, kEnglish), "Speed: 5540.00 KB/s");
  EXPECT_EQ(ElapsedAndSpeedText(753, 1385, NumberSeparators{",", ".", "\3"}),
            "ElapsedTime: 1min 15s, Speed: 1385,00 KB/s");
  EXPECT_EQ(MaxSpeedLabel(11080), "11080 kB/s");
}

// The component gives the cache's size in MiB and its fill in bytes: a bar that took both as
// they come was full from the first packet on.
TEST(ProgressText, TheCacheBarShowsTheCachesFill) {
  // One packet is 64 KiB, which is 1/2048 of a 128 MiB cache.
  constexpr uint64_t kPacket = 65536;
  const struct {
    const char* name;
    uint32_t sizeMiB;
    uint64_t fillBytes;
    int percent;  // of the bar's range
  } cases[] = {
      {"empty", 128, 0, 0},
      {"one packet of 128 MiB", 128, kPacket, 0},
      {"a quarter", 128, 32 * 1024 * 1024, 25},
      {"half of the smallest", 2, 1024 * 1024, 50},
      {"full", 64, 64 * 1024 * 1024, 100},
      {"the largest, full", 4095, uint64_t{4095} * 1024 * 1024, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill in bytes is measured against the size in MiB. 32 MiB of 128 MiB gives 25 percent;
    // 4095 MiB of 4095 MiB fills the bar.
    const BarValues bar = CacheBar(c.sizeMiB, c.fillBytes);
    ASSERT_GT(bar.maximum, 0);
    EXPECT_EQ(bar.position * 100 / bar.maximum, c.percent);
    EXPECT_LE(bar.position, bar.maximum);
  }
  // One packet in 128 MiB rounds down to 0 percent yet must still move the bar, so the bar's range
  // is finer than a hundred steps.
  EXPECT_GT(CacheBar(128, kPacket).position, 0) << "one packet shows";
}

TEST(ProgressText, ABarHoldsItsPositionWithinItsRange) {
  const struct {
    uint64_t maximum, position;
    int shownMaximum, shownPosition;
  } cases[] = {
      {2048, 512, 2048, 512},
      {100, 250, 100, 100},
      {0, 7, 0, 0},
      {uint64_t{1} << 40, uint64_t{1} << 41, 2147483647, 2147483647},
  };
  for (const auto& c : cases) {
    // The position is capped at the maximum, so 250 of 100 shows 100. A maximum of 0 shows 0 of 0.
    // Values beyond the range of int stop at 2147483647.
    const BarValues bar = BarOf(c.maximum, c.position);
    EXPECT_EQ(bar.maximum, c.shownMaximum) << c.maximum;
    EXPECT_EQ(bar.position, c.shownPosition) << c.position;
  }
}

TEST(Messages, SupportMail) {
  EXPECT_EQ(SupportMailUrl({}, "help@example.org"),
            "mailto:help@example.org?subject=MorvikBurner&Body=Please type your question and e-mail address here:");
  // Each body line is escaped, with spaces as %20, and ends in CR LF (%0D%0A). The empty line
  // gives a pair of its own, and the prompt comes last.
  EXPECT_EQ(SupportMailUrl({"Drive E", "", "a  b"}, "help@example.org"),
            "mailto:help@example.org?subject=MorvikBurner&Body=Drive%20E%0D%0A%0D%0Aa%20%20b%0D%0A"
            "Please type your question and e-mail address here:");
}

TEST(Messages, SentencesNamingTheDrive) {
  const std::string drive = "Optical drive  (E)";
  EXPECT_EQ(NoDiscEmptyDriveMessage(drive),
            "The selected Optical drive  (E) is empty. Please insert a writable disc and try again.");
  EXPECT_EQ(DiscInDriveNotEmptyLine(drive), "The disc in Optical drive  (E) is not empty!");
  // The file name is set between quotes, with a space inside each quote.
  EXPECT_EQ(OverwriteQuestion("backup.iso"),
            "File name already exists! Do you want to overwrite the existing file \" backup.iso \"?");
}

TEST(Messages, LocalDocuments) {
  EXPECT_EQ(HelpFilePath("/opt/morvik/bin"), "/opt/morvik/bin/MorvikQuickStart.pdf");
  // The folder and name become a file URL, with the space in "My Apps" escaped as %20; the home
  // page's name gives README.md.
  EXPECT_EQ(LocalDocumentUrl("/opt/My Apps/morvik", kHomePageFileName), "file:///opt/My%20Apps/morvik/README.md");
}

}  // namespace
}  // namespace morvik::app
