// An image made by morvik-cli, burned through the virtual recorder's library as a burning
// program does it (identify, check the profile, set the write parameters, 64 KiB packets,
// close), read back through the drive, taken off the disc with the recorder's tool and read by
// isoinfo and xorriso as the image itself reads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/device/kbpSCSIDefs.h"
#include "tests/integration/Readers.h"
#include "tests/integration/SourceTree.h"
#include "tests/support/AspiLibrary.h"
#include "tests/support/TempTree.h"

namespace morvik::integration {
namespace {

namespace fs = std::filesystem;

// Bytes per sector in the image and in every READ10 and WRITE10 transfer; the image must be a
// whole number of them.
constexpr uint32_t kBlock = 2048;
// Blocks per WRITE10 and READ10 command: 32 × 2048 = 65536 bytes, the 64 KiB packets. The last
// packet of an image may carry fewer.
constexpr uint16_t kPacketBlocks = 32;

// Reads a big-endian 16-bit field, as SCSI replies carry them; the bytes 0x00 0x1B give 0x001B.
uint32_t GetBE16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// One medium the recorder emulates, with what the drive must report and what the test sends for
// it; each case is a separate run of the parameterized test.
struct BurnCase {
  const char* medium;     // as morvik-vrecorder names it
  uint16_t profile;       // what GET CONFIGURATION must report for it
  uint8_t writeType;      // page 05 byte 2
  bool sequential;        // closed with CLOSE TRACK/SESSION
};
// gtest prints the parameter with this when a case fails; only the medium is printed, so messages
// stay short.
void PrintTo(const BurnCase& c, std::ostream* os) { *os << c.medium; }

class VirtualBurnTest : public ::testing::TestWithParam<BurnCase> {
 protected:
  // The environment variable is set first, so the recorder tool and the library loaded later use
  // the same drives folder under this test's tree. The image is built before any drive exists, and
  // drive E must be added before a medium can be inserted into it.
  void SetUp() override {
    ::setenv("MORVIK_VRECORDER_DIR", tree_.Path("drives").c_str(), 1);
    source_ = tree_.Dir("source");
    MakeSourceTree(source_);
    image_ = tree_.Path("image.iso");
    const CommandResult built = RunCommand({MORVIK_CLI_PATH, "image", "-o", image_, "--volume", "BURNED", source_});
    ASSERT_EQ(built.status, 0) << built.err;
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"add", "E"}, {"insert", "E", GetParam().medium, "--sectors", "40000"}}) {
      std::vector<std::string> argv{MORVIK_VRECORDER_TOOL};
      argv.insert(argv.end(), step.begin(), step.end());
      const CommandResult run = RunCommand(argv);
      ASSERT_EQ(run.status, 0) << run.err;
    }
    // Open returns an error text, which is empty on success; send_ holds the entry point that Send
    // calls.
    const std::string failed = aspi_.Open(MORVIK_VRECORDER_LIBRARY);
    ASSERT_EQ(failed, "");
    send_ = aspi_.send;
  }
  // Removes the variable so later tests in the process do not find this test's drives folder.
  void TearDown() override { ::unsetenv("MORVIK_VRECORDER_DIR"); }

  // One command to drive E (target 0); true when it completed without error.
  bool Send(std::vector<uint8_t> cdb, uint8_t* data, uint32_t length, bool out) {
    // The request block is value-initialized, so every field not set here is zero. Only the
    // completion status counts: the result is true just for SS_COMP, and no sense data is read.
    kbp::SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = kbp::SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = out ? kbp::SRB_DIR_OUT : kbp::SRB_DIR_IN;
    srb.SRB_BufPointer = data;
    srb.SRB_BufLen = length;
    srb.SRB_SenseLen = kbp::kSenseLength;
    srb.SRB_CDBLen = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
    return send_(&srb) == kbp::SS_COMP;
  }
  // Builds a 10-byte CDB with the LBA big-endian in bytes 2-5 and the block count big-endian in
  // bytes 7-8; for example lba 32 with 32 blocks gives {op, 0, 0, 0, 0, 0x20, 0, 0, 0x20, 0}.
  static std::vector<uint8_t> Transfer(uint8_t opcode, uint32_t lba, uint16_t blocks) {
    return {opcode, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8),
            static_cast<uint8_t>(lba), 0, static_cast<uint8_t>(blocks >> 8), static_cast<uint8_t>(blocks), 0};
  }

  test::TempTree tree_;
  fs::path source_;
  std::string image_;
  test::AspiLibrary aspi_;
  // Null until SetUp has loaded the library.
  kbp::TSendASPI32Command send_ = nullptr;
};

TEST_P(VirtualBurnTest, AnImageBurnedThroughTheLibraryReadsBackInIndependentReaders) {
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  REQUIRE_PROGRAM("xorriso", "xorriso");
  const BurnCase& c = GetParam();
  const std::string image = ReadWholeFile(image_);
  // A partial sector could not be sent as a whole block.
  ASSERT_EQ(image.size() % kBlock, 0u);
  const auto blocks = static_cast<uint32_t>(image.size() / kBlock);

  // Identify the drive and the disc, as a burning program does first.
  std::array<uint8_t, 112> reply{};
  // The first TEST UNIT READY after the medium goes in must fail with the power-on attention; only
  // the second must succeed.
  EXPECT_FALSE(Send({kbp::SCSI_TEST_UNIT_READY, 0, 0, 0, 0, 0}, nullptr, 0, false)) << "the power-on attention";
  ASSERT_TRUE(Send({kbp::SCSI_TEST_UNIT_READY, 0, 0, 0, 0, 0}, nullptr, 0, false));
  // Standard INQUIRY data is 36 bytes; peripheral device type 5 in byte 0 is an MMC (CD/DVD)
  // device.
  ASSERT_TRUE(Send({kbp::SCSI_INQUIRY, 0, 0, 0, 36, 0}, reply.data(), 36, false));
  EXPECT_EQ(reply[0], 0x05);
  // RT 2 in byte 1 asks for the one feature starting at feature 0; the current profile sits at
  // bytes 6-7 of the 8-byte feature header.
  ASSERT_TRUE(Send({kbp::SCSI_GET_CONFIGURATION, 2, 0, 0, 0, 0, 0, 0, 112, 0}, reply.data(), 112, false));
  EXPECT_EQ(GetBE16(&reply[6]), c.profile);

  // The parameter list is an 8-byte mode header of zeros and then the Write Parameters page (code
  // 05h, page length 50), 52 bytes long, which makes 60 bytes.
  std::vector<uint8_t> parameters(8 + 52, 0);
  parameters[8] = 0x05;
  parameters[9] = 50;
  parameters[10] = c.writeType;
  parameters[11] = 0x04;  // data track, no next session
  parameters[12] = 0x08;  // mode 1
  // 0x10 in byte 1 sets PF, page format; byte 8 gives the list length of 60.
  ASSERT_TRUE(Send({kbp::SCSI_MODE_SELECT10, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, parameters.data(), 60, true));

  // The image in 64 KiB packets from sector 0, then closed.
  std::vector<uint8_t> packet(kPacketBlocks * kBlock);
  for (uint32_t lba = 0; lba < blocks; lba += kPacketBlocks) {
    // For a 100-block image this gives 32, 32, 32 and then min(32, 100 − 96) = 4 blocks at LBA 96.
    const auto count = static_cast<uint16_t>(std::min<uint32_t>(kPacketBlocks, blocks - lba));
    std::copy_n(image.begin() + std::ptrdiff_t{lba} * kBlock, count * kBlock, packet.begin());
    ASSERT_TRUE(Send(Transfer(kbp::SCSI_WRITE10, lba, count), packet.data(), count * kBlock, true)) << lba;
  }
  // Flushes the drive's cache before the track is closed or read back.
  ASSERT_TRUE(Send({kbp::SCSI_SYNCHRONIZE_CACHE, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, 0, false));
  if (c.sequential) {
    // Close function 1 closes track 1, named in bytes 4-5; function 2 then closes the session.
    // Cases whose sequential flag is false send neither.
    ASSERT_TRUE(Send({kbp::SCSI_CLOSE_TRACK_SESSION, 0, 1, 0, 0, 1, 0, 0, 0, 0}, nullptr, 0, false));
    ASSERT_TRUE(Send({kbp::SCSI_CLOSE_TRACK_SESSION, 0, 2, 0, 0, 0, 0, 0, 0, 0}, nullptr, 0, false));
  }

  // Read back through the drive.
  for (uint32_t lba = 0; lba < blocks; lba += kPacketBlocks) {
    const auto count = static_cast<uint16_t>(std::min<uint32_t>(kPacketBlocks, blocks - lba));
    ASSERT_TRUE(Send(Transfer(kbp::SCSI_READ10, lba, count), packet.data(), count * kBlock, false)) << lba;
    // Each packet read back must match the image bytes at its LBA.
    ASSERT_EQ(std::memcmp(packet.data(), image.data() + std::size_t{lba} * kBlock, count * kBlock), 0)
        << "sector " << lba;
  }

  // Off the disc with the tool: the image, then only what the drive padded the track with.
  const std::string extracted = tree_.Path("extracted.iso");
  const CommandResult extract = RunCommand({MORVIK_VRECORDER_TOOL, "extract", "E", "-o", extracted});
  ASSERT_EQ(extract.status, 0) << extract.err;
  const std::string disc = ReadWholeFile(extracted);
  // The disc may be longer than the image because the drive pads the track, and every padding byte
  // must be zero.
  ASSERT_GE(disc.size(), image.size());
  EXPECT_TRUE(disc.compare(0, image.size(), image) == 0);
  EXPECT_TRUE(std::all_of(disc.begin() + std::ptrdiff_t(image.size()), disc.end(), [](char b) { return b == 0; }));

  const CommandResult volume = RunCommand({"isoinfo", "-d", "-i", extracted});
  ASSERT_EQ(volume.status, 0) << volume.err;
  EXPECT_EQ(ParseIsoinfoVolume(volume.out).volumeId, "BURNED");
  // Both listings use Joliet names decoded as ISO 8859-1; only the disc's listing status is
  // checked before the parsed listings are compared.
  const CommandResult listed = RunCommand({"isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", extracted});
  const CommandResult expected = RunCommand({"isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", image_});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(ToListing(ParseIsoinfoListing(listed.out, true)), ToListing(ParseIsoinfoListing(expected.out, true)));
  // xorriso lists each entry with lsdl and its LBA with report_lba; the parsed report must show no
  // unexpected problem and as many entries as the source tree.
  const XorrisoReport report =
      ParseXorrisoReport(RunCommand({"xorriso", "-in_charset", "UTF-8", "-indev", extracted, "-find", "/", "-exec",
                                     "lsdl", "--", "-find", "/", "-exec", "report_lba", "--"}));
  EXPECT_EQ(UnexpectedXorrisoProblems(report), std::vector<std::string>{});
  EXPECT_EQ(report.tree.size(), ListTree(source_).size());
}

INSTANTIATE_TEST_SUITE_P(Media, VirtualBurnTest,
                         ::testing::Values(BurnCase{"cd-r", 0x09, 0x01, true}, BurnCase{"dvd+r", 0x1B, 0x02, true},
                                           BurnCase{"dvd-r", 0x11, 0x00, true}, BurnCase{"bd-re", 0x43, 0x00, false},
                                           BurnCase{"bd-r-rrm", 0x42, 0x00, true}, BurnCase{"hd-dvd-r", 0x51, 0x01, true},
                                           BurnCase{"hd-dvd-ram", 0x52, 0x00, false}),
                         [](const ::testing::TestParamInfo<BurnCase>& param) {
                           // Test names must be identifiers, so "dvd+r" becomes "dvdpr" and
                           // "bd-r-rrm" becomes "bd_r_rrm".
                           std::string name = param.param.medium;
                           std::replace(name.begin(), name.end(), '-', '_');
                           std::replace(name.begin(), name.end(), '+', 'p');
                           return name;
                         });

}  // namespace
}  // namespace morvik::integration
