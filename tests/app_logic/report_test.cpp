// The information report: its lines for a drive's answers, and for a component without a
// drive to ask.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/logic/Report.h"
#include "engine/component/kbpKilnBPro.h"

namespace morvik::app {
namespace {

// Dot for decimals, comma between groups, groups of three; every report here is formatted with
// these.
const NumberSeparators kEnglish{".", ",", "\3"};

TEST(Report, NumbersUseTheLocalesSeparators) {
  // Only some fields are set; the rest keep their defaults, which is why the write-speed and
  // device-speed lines read 0.
  DriveReport drive;
  drive.testUnitReady = true;
  drive.medium = kbp::mtDVDPLUSRW;
  drive.sessionsOnDisc = 2;
  // 2,295,104 blocks of 2,048 bytes are 4,482.625 MiB, shown as "4,482.63 MB"; the 1,024 free
  // blocks likewise give 2.00 MB.
  drive.totalBlocks = 2295104;
  drive.freeBlocks = 1024;
  drive.readSpeed = 2048;
  drive.maxWriteSpeed = 11080;
  // The first capability maps to the first capability line, DC_TEST_WRITE, which reads True.
  drive.capable[0] = true;
  const std::vector<std::string> lines = ReportLines(drive, kEnglish);
  // Fourteen lines about the disc and speeds, then one line per capability, 28 in all.
  ASSERT_EQ(lines.size(), 14u + 28u);
  const std::vector<std::string> head(lines.begin(), lines.begin() + 14);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "Is TestUnitReady? True",
                      "",
                      "DISC IN DRIVE IS mtDVDPLUSRW",
                      "IS DISC Erasable? False",
                      "IS DISC Writable? False",
                      "SessionsOnDisc: 2",
                      "GetTotalBlocksOnDisc: 4,482.63 MB",
                      "GetFreeBlocksOnDisc: 2.00 MB",
                      "GetMaxWriteSpeed:  11,080 KB/s",
                      "GetReadSpeed:  2,048 KB/s",
                      "GetWriteSpeed:  0 KB/s",
                      "",
                      "GetDeviceMaxReadSpeed:  0 KB/s",
                      "GetDeviceMaxWriteSpeed:  0 KB/s",
                  }));
  EXPECT_EQ(lines[14], "DEVICE CAPABLE OF DC_TEST_WRITE? True");
  EXPECT_EQ(lines[15], "DEVICE CAPABLE OF DC_UNDERRUNPROTECTION? False");
  EXPECT_EQ(lines.back(), "DEVICE CAPABLE OF WRITE_BDRE? False");
}

TEST(Report, EveryCapabilityOnceForADriveThatIsNotThere) {
  // A burner built with nullptr has no drive to ask, yet still yields the full report of 42 lines.
  kbp::TKilnBurnerPro burner(nullptr);
  const std::vector<std::string> lines = ReportLines(burner, kEnglish);
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[0], "Is TestUnitReady? False");
  EXPECT_EQ(lines[2], "DISC IN DRIVE IS mtUNKNOWN");
  std::set<std::string> names;
  for (std::size_t i = 14; i < lines.size(); ++i) {
    const std::string prefix = "DEVICE CAPABLE OF ";
    // rfind at position 0 returns 0 only when the line starts with the prefix.
    ASSERT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
    // The name sits between the prefix and the '?'; 28 distinct names over 28 lines means no
    // capability is listed twice.
    names.insert(lines[i].substr(prefix.size(), lines[i].find('?') - prefix.size()));
  }
  EXPECT_EQ(names.size(), 28u);
}

// morvik-cli's report names the disc as its box does; the message list keeps the component's name.
TEST(Report, TheCommandLineNamesEveryKindOfDiscAsPeopleDo) {
  std::set<std::string> names;
  // Every medium from mtUNKNOWN through mtDDCDRW, both ends included.
  for (int medium = kbp::mtUNKNOWN; medium <= kbp::mtDDCDRW; ++medium) {
    DriveReport drive;
    drive.medium = static_cast<kbp::TMedium>(medium);
    // Passing DiscKindName as the namer turns the third line into the people's name instead of the
    // component's mt name.
    const std::string line = ReportLines(drive, kEnglish, jobs::DiscKindName)[2];
    const std::string name = line.substr(std::string("DISC IN DRIVE IS ").size());
    EXPECT_FALSE(name.empty() || name.starts_with("mt")) << kbp::MediumName(drive.medium) << ": " << line;
    names.insert(name);
    // Without a namer the same line uses MediumName unchanged.
    EXPECT_EQ(ReportLines(drive, kEnglish)[2], std::string("DISC IN DRIVE IS ") + kbp::MediumName(drive.medium));
  }
  // A DVD-RW of unreported mode is a DVD-RW as the sequential one is.
  EXPECT_EQ(names.size(), kbp::mtDDCDRW + 1u - 1u);
  EXPECT_STREQ(jobs::DiscKindName(kbp::mtDVDPLUSRDL), "DVD+R DL");
  EXPECT_STREQ(jobs::DiscKindName(kbp::mtHDDVDR), "HD DVD-R");
  // A value outside the media range comes back as "unknown".
  EXPECT_STREQ(jobs::DiscKindName(static_cast<kbp::TMedium>(200)), "unknown");
}

}  // namespace
}  // namespace morvik::app
