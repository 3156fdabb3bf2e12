// The virtual recorder as the engine will meet it: drives made with the tool, then the
// library loaded at run time and spoken to through request blocks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/device/kbpSCSIDefs.h"
#include "tests/support/AspiLibrary.h"
#include "tests/support/Capture.h"
#include "tests/support/TempTree.h"
#include "tools/vrecorder/vrDrives.h"
#include "tools/vrecorder/vrTool.h"

namespace vrecorder {
namespace {

using ToolRun = morvik::test::CapturedRun;

ToolRun Tool(const std::vector<std::string>& args) { return morvik::test::RunCapturing(RunTool, args); }

class VirtualRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MORVIK_VRECORDER_DIR", state.Path("state").c_str(), 1);
    ASSERT_EQ(Tool({"add", "E"}).status, kExitOk);
    ASSERT_EQ(Tool({"add", "f", "--vendor", "ACME", "--product", "DVD WRITER", "--revision", "2.10"}).status, kExitOk);
    const std::string failed = aspi.Open(MORVIK_VRECORDER_LIBRARY);
    ASSERT_EQ(failed, "");
    send = aspi.send;
    ASSERT_EQ(aspi.support(), (uint32_t{kbp::SS_COMP} << 8) | 1u) << "completed, one host adapter";
  }
  void TearDown() override { ::unsetenv("MORVIK_VRECORDER_DIR"); }

  // A command to the drive at target `target`, as the engine's builders fill the block.
  kbp::SRB_ExecSCSICmd Command(uint8_t target, std::initializer_list<uint8_t> cdb, uint8_t* buffer, uint32_t length) {
    kbp::SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = kbp::SC_EXEC_SCSI_CMD;
    srb.SRB_Target = target;
    srb.SRB_Flags = kbp::SRB_EVENT_NOTIFY | kbp::SRB_DIR_IN;
    srb.SRB_BufPointer = buffer;
    srb.SRB_BufLen = length;
    srb.SRB_SenseLen = kbp::kSenseLength;
    srb.SRB_CDBLen = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
    return srb;
  }
  // Key, ASC and ASCQ of a block's sense area.
  static std::array<uint8_t, 3> SenseOf(const kbp::SRB_ExecSCSICmd& srb) {
    return {static_cast<uint8_t>(srb.SenseArea[2] & 0x0F), srb.SenseArea[12], srb.SenseArea[13]};
  }

  morvik::test::TempTree state;
  morvik::test::AspiLibrary aspi;
  kbp::TSendASPI32Command send = nullptr;
};

TEST_F(VirtualRecorderTest, AdapterAndDrivesAreFoundAsAnAspiLibraryListsThem) {
  kbp::SRB_HAInquiry inquiry{};
  inquiry.SRB_Cmd = kbp::SC_HA_INQUIRY;
  EXPECT_EQ(send(&inquiry), kbp::SS_COMP);
  EXPECT_EQ(inquiry.HA_Count, 1);
  inquiry.SRB_HaId = 1;
  EXPECT_EQ(send(&inquiry), kbp::SS_INVALID_HA);

  // The tool gives targets 0 and 1; the drive information tells each one's letter.
  const struct {
    uint8_t target;
    uint32_t status;
    char letter;
  } cases[] = {{0, kbp::SS_COMP, 'E'}, {1, kbp::SS_COMP, 'F'}, {2, kbp::SS_NO_DEVICE, '?'}};
  for (const auto& c : cases) {
    kbp::TSRB_GetDiskInfo info{};
    info.SRB_Cmd = kbp::SC_GET_DISK_INFO;
    info.SRB_Target = c.target;
    EXPECT_EQ(send(&info), c.status) << int{c.target};
    if (c.status == kbp::SS_COMP) {
      EXPECT_EQ('A' + info.SRB_Int13HDriveInfo, c.letter);
    }
  }
  uint8_t unknown[64] = {0x7F};
  EXPECT_EQ(send(unknown), kbp::SS_INVALID_CMD);
}

TEST_F(VirtualRecorderTest, InquiryNamesTheDriveAndIsCutToTheAllocationLength) {
  std::array<uint8_t, 96> reply{};
  reply.fill(0xEE);
  kbp::SRB_ExecSCSICmd srb = Command(1, {kbp::SCSI_INQUIRY, 0, 0, 0, 4, 0}, reply.data(), reply.size());
  ASSERT_EQ(send(&srb), kbp::SS_COMP);
  EXPECT_EQ(reply[0], 0x05) << "a CD/DVD device";
  EXPECT_EQ(reply[4], 0xEE) << "nothing past the 4 bytes asked for";

  srb = Command(1, {kbp::SCSI_INQUIRY, 0, 0, 0, 96, 0}, reply.data(), reply.size());
  ASSERT_EQ(send(&srb), kbp::SS_COMP);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[8]), 28), "ACME    DVD WRITER      2.10");
  EXPECT_EQ(reply[36], 0xEE) << "36 bytes are all it has";
  srb = Command(5, {kbp::SCSI_INQUIRY, 0, 0, 0, 96, 0}, reply.data(), reply.size());
  EXPECT_EQ(send(&srb), kbp::SS_NO_DEVICE);
}

TEST_F(VirtualRecorderTest, ADriveReportsPowerOnOnceThenAnEmptyTrayAndRefusesUnknownCommands) {
  std::array<uint8_t, 18> sense{};
  const struct {
    std::initializer_list<uint8_t> cdb;
    uint32_t status;
    std::array<uint8_t, 3> reported;  // key, ASC, ASCQ
  } steps[] = {
      {{kbp::SCSI_TEST_UNIT_READY, 0, 0, 0, 0, 0}, kbp::SS_ERR, {6, 0x29, 0}},  // power on, once
      {{kbp::SCSI_TEST_UNIT_READY, 0, 0, 0, 0, 0}, kbp::SS_ERR, {2, 0x3A, 1}},  // tray closed, no medium
      {{0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kbp::SS_ERR, {5, 0x20, 0}},         // invalid operation code
  };
  for (const auto& s : steps) {
    kbp::SRB_ExecSCSICmd srb = Command(0, s.cdb, sense.data(), 0);
    EXPECT_EQ(send(&srb), s.status) << int{*s.cdb.begin()};
    EXPECT_EQ(srb.SRB_TargStat, kbp::STATUS_CHKCOND);
    EXPECT_EQ(SenseOf(srb), s.reported) << int{*s.cdb.begin()};
    EXPECT_EQ(srb.SenseArea[0], 0x70) << "fixed format";
  }
  // REQUEST SENSE gives what the last command reported, once.
  kbp::SRB_ExecSCSICmd srb = Command(0, {kbp::SCSI_REQUEST_SENSE, 0, 0, 0, 18, 0}, sense.data(), sense.size());
  ASSERT_EQ(send(&srb), kbp::SS_COMP);
  EXPECT_EQ(sense[2], 5);
  EXPECT_EQ(sense[12], 0x20);
  srb = Command(0, {kbp::SCSI_REQUEST_SENSE, 0, 0, 0, 18, 0}, sense.data(), sense.size());
  ASSERT_EQ(send(&srb), kbp::SS_COMP);
  EXPECT_EQ(sense[2], 0) << "no sense left";
}

TEST_F(VirtualRecorderTest, TheToolKeepsDrivesApartAndSaysWhatIsWrong) {
  const ToolRun list = Tool({"list"});
  EXPECT_EQ(list.status, kExitOk);
  EXPECT_EQ(list.out, "E\t0:0:0\tMORVIK\tVIRTUAL RECORDER\t1.00\nF\t0:1:0\tACME\tDVD WRITER\t2.10\n");
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"add", "E"}, kExitFailed},         // exists already
      {{"add", "5"}, kExitFailed},         // no letter
      {{"add", "G", "--colour"}, kExitUsage},
      {{"add"}, kExitUsage},
      {{"remove", "Q"}, kExitFailed},      // no such drive
      {{"frobnicate"}, kExitUsage},
      {{}, kExitUsage},
  };
  for (const auto& c : cases) {
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.status, c.status) << (c.args.empty() ? "" : c.args.front());
    EXPECT_FALSE(run.err.empty());
  }
  EXPECT_EQ(Tool({"remove", "e"}).status, kExitOk);
  EXPECT_EQ(Tool({"list"}).out, "F\t0:1:0\tACME\tDVD WRITER\t2.10\n");
  EXPECT_EQ(Tool({"--help"}).status, kExitOk);
}

TEST(DriveFile, ParsesWhatItWritesAndRefusesWhatItCannotRead) {
  TDriveConfig drive;
  drive.Letter = 'V';
  drive.Target = 3;
  drive.Vendor = "V";
  const std::optional<TDriveConfig> back = ParseDrive(DriveText(drive));
  ASSERT_TRUE(back);
  EXPECT_EQ(DriveText(*back), DriveText(drive));
  for (const char* bad : {"", "target=3\n", "letter=v\n", "letter=V\ntarget=9\n", "letter=V\nno equals sign\n",
                          "letter=V\nhostadapter=1\n"}) {
    EXPECT_FALSE(ParseDrive(bad)) << bad;
  }
  EXPECT_TRUE(ParseDrive("# a comment\nletter=V\nspeed=4\n")) << "keys of later versions are passed over";
}

}  // namespace
}  // namespace vrecorder
