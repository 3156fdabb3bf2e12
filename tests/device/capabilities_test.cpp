// What a drive can do and how fast it goes, asked of drives of the virtual recorder, and the
// measurement of the engine's own transfers. The drives record every command they receive in
// their trace file, which shows what went out on the wire.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/device/kbpBenchmark.h"
#include "engine/device/kbpCapabilities.h"
#include "engine/device/kbpCommandLog.h"
#include "engine/device/kbpCommands.h"
#include "platform/tempfolder.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrFaults.h"

namespace kbp {
namespace {

using morvik::test::OpenVirtualDevice;
using morvik::test::TempTree;
using morvik::test::VirtualDrives;
using vrecorder::BlankDisc;
using vrecorder::TDisc;
using vrecorder::TDriveConfig;
using vrecorder::TMediumKind;

constexpr char kDrive = 'E';
constexpr uint16_t kPacketBlocks = 32;
constexpr uint32_t kPacketBytes = 65536;

// The control codes of DeviceCan, which act instead of answering.
constexpr int kOpenFixedLog = 72;
constexpr int kCloseLog = 73;
constexpr int kClearWriteAddressHigh = 77;
bool IsControlCode(int id) { return id == kOpenFixedLog || id == kCloseLog || id == kClearWriteAddressHigh; }

// Every flag of the record, so that a check can see that nothing else was set.
constexpr bool TDC::*kAllFlags[] = {
    &TDC::Read_CDR,       &TDC::Read_CDRW,        &TDC::Read_Method2,    &TDC::Read_DVDR,      &TDC::Read_DVDRW,
    &TDC::Read_DVDRAM,    &TDC::Read_DVDPLUSR,    &TDC::Read_DVDPLUSRDL, &TDC::Read_DVDPLUSRW, &TDC::Read_DVDROM,
    &TDC::Read_BDROM,     &TDC::Read_BDR,         &TDC::Read_BDRE,       &TDC::Read_HDDVDROM,  &TDC::Read_HDDVDR,
    &TDC::Read_HDDVDRAM,  &TDC::Write_CDR,        &TDC::Write_CDRW,      &TDC::Write_DVDR,     &TDC::Write_DVDRW,
    &TDC::Write_DVDRAM,   &TDC::Write_DVDPLUSR,   &TDC::Write_DVDPLUSRDL, &TDC::Write_DVDPLUSRW, &TDC::Write_BDR,
    &TDC::Write_BDRE,     &TDC::Write_HDDVDR,     &TDC::Write_HDDVDRAM,  &TDC::TestWrite,      &TDC::UnderRunProtection,
};
static_assert(std::size(kAllFlags) == sizeof(TDC));

std::string Hex(std::initializer_list<int> bytes) {
  std::string text;
  char digits[3];
  for (const int b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(b));
    text += digits;
  }
  return text;
}

// The commands of one reading of the capabilities, in the order they must go out: the page's
// default and current values, the vendor page, and the seven features.
const std::vector<std::string>& CapabilityReading() {
  static const std::vector<std::string> cdbs = {
      Hex({0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 0x80, 0}), Hex({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0x80, 0}),
      Hex({0x5A, 0, 0xB0, 0, 0, 0, 0, 0, 0x80, 0}), Hex({0x46, 2, 0x00, 0x2A, 0, 0, 0, 0, 0x70, 0}),
      Hex({0x46, 2, 0x00, 0x3B, 0, 0, 0, 0, 0x70, 0}), Hex({0x46, 2, 0x00, 0x2F, 0, 0, 0, 0, 0x70, 0}),
      Hex({0x46, 2, 0x00, 0x40, 0, 0, 0, 0, 0x70, 0}), Hex({0x46, 2, 0x00, 0x41, 0, 0, 0, 0, 0x70, 0}),
      Hex({0x46, 2, 0x00, 0x50, 0, 0, 0, 0, 0x70, 0}), Hex({0x46, 2, 0x00, 0x51, 0, 0, 0, 0, 0x70, 0}),
  };
  return cdbs;
}

// One line of a drive's trace: "<CDB in hex> len=<buffer length> <outcome>".
struct TTraced {
  std::string Cdb;
  std::string Length;
  std::string Outcome;
};

TTraced ParseTraceLine(const std::string& line) {
  const std::size_t first = line.find(' ');
  const std::size_t second = line.find(' ', first + 1);
  return {line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)};
}

std::vector<std::string> CdbsOf(const std::vector<TTraced>& lines) {
  std::vector<std::string> cdbs;
  for (const TTraced& t : lines) cdbs.push_back(t.Cdb);
  return cdbs;
}

std::vector<TTraced> WithOpcode(const std::vector<TTraced>& lines, const std::string& opcode) {
  std::vector<TTraced> found;
  for (const TTraced& t : lines) {
    if (t.Cdb.starts_with(opcode)) found.push_back(t);
  }
  return found;
}

vrecorder::TFaultRule Fault(const std::string& text) {
  std::string error;
  const std::optional<vrecorder::TFaultRule> rule = vrecorder::ParseFaultRule(text, error);
  if (!rule) throw std::runtime_error(error);
  return *rule;
}

// One drive of the virtual recorder, tracing, with a disc in it when given, and the engine's
// record over it. Selecting the drive took the drive's power-on attention and read its
// capabilities.
class TestDrive {
 public:
  explicit TestDrive(const std::function<void(TDriveConfig&)>& change = {}, const std::optional<TDisc>& disc = {}) {
    drives_.Add(kDrive, [&](TDriveConfig& d) {
      d.Trace = true;
      if (change) change(d);
    });
    if (disc) drives_.Insert(kDrive, *disc);
    device_ = OpenVirtualDevice();
    if (device_ == nullptr) throw std::runtime_error("the virtual recorder's library cannot be used");
    tracePath_ = vrecorder::DriveFolder(drives_.Folder(), kDrive) + "/trace";
    Fresh();
  }

  TSCSIDevice& Device() { return *device_; }
  VirtualDrives& Drives() { return drives_; }

  // The commands the drive received since the previous call.
  std::vector<TTraced> Fresh() {
    std::ifstream in(tracePath_);
    std::vector<TTraced> lines;
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n) {
      if (n >= seen_) lines.push_back(ParseTraceLine(line));
    }
    seen_ += lines.size();
    return lines;
  }

 private:
  VirtualDrives drives_;
  std::unique_ptr<TSCSIDevice> device_;
  std::string tracePath_;
  std::size_t seen_ = 0;
};

// `bytes` bytes that are never zero and differ with `position`: the pattern read from there.
std::vector<uint8_t> Pattern(std::size_t bytes, uint8_t position) {
  const std::string text = morvik::test::PatternText(bytes, position);
  return {text.begin(), text.end()};
}

// --- Finding the page in a reply, and what its bits answer --------------------------------------

// A MODE SENSE (10) reply: the 8-byte header, with one 8-byte block descriptor behind it when
// `descriptor`, then a page whose code byte is `code`.
std::vector<uint8_t> ModeReply(bool descriptor, uint8_t code) {
  std::vector<uint8_t> reply(128, 0);
  reply[7] = descriptor ? 8 : 0;  // block descriptor length
  if (descriptor) reply[14] = 0x08;  // 2048-byte blocks
  const std::size_t at = descriptor ? 16 : 8;
  reply[at] = code;
  reply[at + 1] = 62;
  return reply;
}

TEST(CapabilitiesPage, FoundBehindTheHeaderOrOneBlockDescriptor) {
  struct Case {
    const char* name;
    bool descriptor;
    uint8_t code;
    bool found;
  };
  const Case cases[] = {
      {"capabilities page behind the header", false, 0x2A, true},
      {"capabilities page behind a block descriptor", true, 0x2A, true},
      {"savable capabilities page behind the header", false, 0xAA, true},
      {"savable capabilities page behind a block descriptor", true, 0xAA, true},
      {"write parameters page", false, 0x05, false},
      {"a neighbouring page code", false, 0x2B, false},
      {"a neighbouring page code behind a block descriptor", true, 0x0A, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> reply = ModeReply(c.descriptor, c.code);
    const uint8_t* page = CapabilitiesPageIn(reply.data());
    if (c.found) {
      EXPECT_EQ(page, reply.data() + (c.descriptor ? 16 : 8));
    } else {
      EXPECT_EQ(page, nullptr);
    }
  }
}

TEST(CapabilitiesPage, EachBitAnswersItsOwnFlag) {
  struct Case {
    std::size_t byte;
    unsigned bit;
    bool TDC::*flag;  // nullptr: a bit that answers nothing
  };
  const Case cases[] = {
      {2, 0, &TDC::Read_CDR},   {2, 1, &TDC::Read_CDRW},   {2, 2, &TDC::Read_Method2}, {2, 3, &TDC::Read_DVDROM},
      {2, 4, &TDC::Read_DVDR},  {2, 5, &TDC::Read_DVDRAM}, {2, 6, nullptr},            {2, 7, nullptr},
      {3, 0, &TDC::Write_CDR},  {3, 1, &TDC::Write_CDRW},  {3, 2, &TDC::TestWrite},    {3, 3, nullptr},
      {3, 4, &TDC::Write_DVDR}, {3, 5, &TDC::Write_DVDRAM}, {3, 6, nullptr},           {3, 7, nullptr},
      {4, 0, nullptr},          {4, 6, nullptr},           {4, 7, &TDC::UnderRunProtection},
      {5, 0, nullptr},          {6, 7, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("byte " + std::to_string(c.byte) + ", bit " + std::to_string(c.bit));
    std::array<uint8_t, sizeof(TModePage2A)> bytes{};
    bytes[c.byte] = static_cast<uint8_t>(1u << c.bit);
    TModePage2A page;
    std::memcpy(&page, bytes.data(), sizeof page);
    TDC dc{};
    PageCapabilities(page, dc);
    for (bool TDC::*flag : kAllFlags) EXPECT_EQ(dc.*flag, flag == c.flag);
  }
}

// --- Capabilities of drives ---------------------------------------------------------------------

const std::vector<TMediumKind> kCdOnly = {TMediumKind::CdRom, TMediumKind::CdR, TMediumKind::CdRw};
const std::vector<TMediumKind> kDvdPlusROnly = {TMediumKind::DvdPlusR};

// With a disc in, a feature counts when the drive describes it. Without one (current profile
// 0) every feature the drive answers counts, and a drive answers the request for a feature it
// lacks with the bare header; only DVD+R double layer needs its own descriptor. The
// capabilities page answers for CD, DVD-R and DVD-RAM, test writes and underrun protection.
TEST(DeviceCan, EveryIdForDrivesWithAndWithoutADisc) {
  struct Case {
    const char* name;
    std::vector<TMediumKind> media;
    std::optional<TDisc> disc;
    std::set<int> can;
    bool burner;
  };
  const std::vector<Case> cases = {
      {"all media, DVD+R in",
       vrecorder::AllMedia(),
       BlankDisc(TMediumKind::DvdPlusR, 0),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 41, 42},
       true},
      {"all media, no disc",
       vrecorder::AllMedia(),
       std::nullopt,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 41, 42},
       true},
      {"CD only, CD-R in", kCdOnly, BlankDisc(TMediumKind::CdR, 0), {1, 2, 21, 22, 41, 42}, true},
      {"CD only, no disc",
       kCdOnly,
       std::nullopt,
       {1, 2, 6, 7, 9, 10, 11, 12, 13, 14, 21, 22, 29, 30, 31, 32, 41, 42},
       true},
      // Its page has no bit for DVD+R, and it lacks the DVD+RW feature that the write flag of
      // DVD+R is read from.
      {"DVD+R only, DVD+R in", kDvdPlusROnly, BlankDisc(TMediumKind::DvdPlusR, 0), {42}, false},
      {"DVD+R only, no disc", kDvdPlusROnly, std::nullopt, {6, 7, 9, 10, 11, 12, 13, 14, 29, 30, 31, 32, 42}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDrive drive([&](TDriveConfig& d) { d.Media = c.media; }, c.disc);
    TSCSIDevice& device = drive.Device();
    ASSERT_TRUE(ReadCapabilities(device));
    EXPECT_EQ(CdbsOf(drive.Fresh()), CapabilityReading());
    for (int id = 0; id <= 255; ++id) {
      if (IsControlCode(id)) continue;
      EXPECT_EQ(DeviceCan(device, static_cast<uint8_t>(id)), c.can.contains(id)) << "id " << id;
    }
    EXPECT_EQ(DeviceIsBurner(device), c.burner);
    EXPECT_TRUE(drive.Fresh().empty()) << "the answers come from the last reading, without a command";
  }
}

// The drive's vendor page is only probed; the capabilities page announces underrun protection
// on its own.
TEST(Capabilities, UnderrunProtectionWithAndWithoutTheVendorPage) {
  for (const bool vendorPage : {true, false}) {
    SCOPED_TRACE(vendorPage ? "vendor page answered" : "vendor page refused");
    TestDrive drive([&](TDriveConfig& d) { d.VendorPage = vendorPage; });
    ASSERT_TRUE(ReadCapabilities(drive.Device()));
    const std::vector<TTraced> probes = WithOpcode(drive.Fresh(), Hex({0x5A, 0, 0xB0}));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].Outcome, vendorPage ? "GOOD" : "CHECK 5/24/00");
    EXPECT_TRUE(DeviceCan(drive.Device(), 42));
    EXPECT_TRUE(drive.Device().dc.UnderRunProtection);
  }
}

TEST(Capabilities, ADriveWithoutDefaultValuesIsReadFromItsCurrentPage) {
  TestDrive drive({}, BlankDisc(TMediumKind::DvdPlusR, 0));
  TSCSIDevice& device = drive.Device();
  drive.Fresh();
  drive.Drives().Configure(kDrive, [](TDriveConfig& d) { d.Faults = {Fault("answer=5/24/00 opcode=5A")}; });
  EXPECT_TRUE(ReadCapabilities(device));
  const std::vector<TTraced> sent = drive.Fresh();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].Outcome, "CHECK 5/24/00");
  EXPECT_EQ(sent[1].Outcome, "GOOD") << "the current values, asked instead";
  EXPECT_TRUE(DeviceIsBurner(device));
  EXPECT_EQ(device.ModePage2A.DeviceMaxWriteSpeed, device.ModePage2A.MaxWriteSpeed);
  EXPECT_NE(device.ModePage2A.DeviceMaxWriteSpeed, 0);
}

TEST(Capabilities, APageRefusedInBothFormsLeavesNothingKnown) {
  TestDrive drive({}, BlankDisc(TMediumKind::DvdPlusR, 0));
  TSCSIDevice& device = drive.Device();
  ASSERT_TRUE(ReadCapabilities(device));
  ASSERT_TRUE(DeviceIsBurner(device));
  drive.Fresh();

  drive.Drives().Configure(kDrive, [](TDriveConfig& d) { d.Faults = {Fault("answer=5/24/00 opcode=5A times=2")}; });
  EXPECT_FALSE(ReadCapabilities(device));
  const std::vector<TTraced> sent = drive.Fresh();
  ASSERT_EQ(sent.size(), 2u) << "nothing is asked after the two refusals";
  EXPECT_EQ(sent[0].Outcome, "CHECK 5/24/00");
  EXPECT_EQ(sent[1].Outcome, "CHECK 5/24/00");
  const TModePage2A nothing{};
  EXPECT_EQ(std::memcmp(&device.ModePage2A, &nothing, sizeof nothing), 0);
  for (bool TDC::*flag : kAllFlags) EXPECT_FALSE(device.dc.*flag);
  EXPECT_FALSE(DeviceIsBurner(device));

  // The fault has fired once; the next reading finds everything again.
  EXPECT_TRUE(ReadCapabilities(device));
  EXPECT_TRUE(DeviceIsBurner(device));
}

// Each of the seven features in turn refused: its flags stay false, the others are still asked.
TEST(Capabilities, RefusedFeatureLeavesOnlyItsFlags) {
  struct Case {
    int nth;  // which GET CONFIGURATION of the reading is refused
    std::set<int> lost;
  };
  const Case cases[] = {
      {1, {6, 7, 26, 27}}, {2, {8, 28}}, {3, {5, 25}}, {4, {12, 13, 14}},
      {5, {31, 32}},       {6, {9, 10, 11}}, {7, {29, 30}},
  };
  const std::set<int> allOfThem = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                   21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 41, 42};
  for (const Case& c : cases) {
    SCOPED_TRACE("GET CONFIGURATION " + std::to_string(c.nth) + " refused");
    TestDrive drive;
    TSCSIDevice& device = drive.Device();
    drive.Drives().Configure(kDrive, [&](TDriveConfig& d) {
      d.Faults = {Fault("answer=5/24/00 opcode=46 nth=" + std::to_string(c.nth))};
    });
    ASSERT_TRUE(ReadCapabilities(device));
    const std::vector<TTraced> features = WithOpcode(drive.Fresh(), "46");
    ASSERT_EQ(features.size(), 7u);
    EXPECT_EQ(features[static_cast<std::size_t>(c.nth - 1)].Outcome, "CHECK 5/24/00");
    for (int id = 0; id <= 255; ++id) {
      if (IsControlCode(id)) continue;
      EXPECT_EQ(DeviceCan(device, static_cast<uint8_t>(id)), allOfThem.contains(id) && !c.lost.contains(id))
          << "id " << id;
    }
  }
}

// The feature replies go into one buffer that is not cleared before each request. A drive
// without the DVD+RW feature and no disc answers its request with the bare header, and what
// the DVD+R double layer feature left behind at the previous reading is read as its write bit.
TEST(Capabilities, FeatureReplyKeepsWhatTheLastOneLeft) {
  TestDrive drive([](TDriveConfig& d) { d.Media = {TMediumKind::DvdPlusRDl}; });
  TSCSIDevice& device = drive.Device();  // the selection read the capabilities once
  EXPECT_TRUE(DeviceCan(device, 6));
  EXPECT_TRUE(DeviceCan(device, 28));
  EXPECT_FALSE(DeviceCan(device, 26));
  EXPECT_FALSE(DeviceCan(device, 27));

  ASSERT_TRUE(ReadCapabilities(device));
  EXPECT_TRUE(DeviceCan(device, 26));
  EXPECT_TRUE(DeviceCan(device, 27));
  EXPECT_TRUE(DeviceCan(device, 28));
}

// --- Control codes ------------------------------------------------------------------------------

TEST(DeviceCan, SeventySevenClearsTheHighAddressBytesOfLaterWrites) {
  TestDrive drive({}, BlankDisc(TMediumKind::DvdPlusR, 0));
  TSCSIDevice& device = drive.Device();
  const std::vector<uint8_t> data = Pattern(16 * 2048, 0x31);

  // Sent as asked: a blank DVD+R takes nothing at 65536.
  EXPECT_FALSE(WriteBlocks(device, 65536, 16, 16 * 2048, data.data()));
  std::vector<TTraced> writes = WithOpcode(drive.Fresh(), "2A");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].Cdb, Hex({0x2A, 0, 0x00, 0x01, 0x00, 0x00, 0, 0, 16, 0}));
  EXPECT_EQ(writes[0].Outcome, "CHECK 5/21/02");

  EXPECT_FALSE(DeviceCan(device, kClearWriteAddressHigh));
  EXPECT_TRUE(device.TV);
  EXPECT_TRUE(drive.Fresh().empty());

  EXPECT_TRUE(WriteBlocks(device, 65536, 16, 16 * 2048, data.data()));
  writes = WithOpcode(drive.Fresh(), "2A");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].Cdb, Hex({0x2A, 0, 0x00, 0x00, 0x00, 0x00, 0, 0, 16, 0}));
  EXPECT_EQ(writes[0].Length, "len=32768");
  EXPECT_EQ(writes[0].Outcome, "GOOD");

  std::vector<uint8_t> back(data.size());
  ASSERT_TRUE(ReadBlocks(device, 0, 16, back.data()));
  EXPECT_EQ(back, data);
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DeviceCan, SeventyTwoOpensTheFixedLogAndSeventyThreeClosesIt) {
  TempTree runtime;
  platform_test::ScopedEnv env;
  env.Set("XDG_RUNTIME_DIR", runtime.Root().c_str());
  TestDrive drive;
  TSCSIDevice& device = drive.Device();

  EXPECT_FALSE(DeviceCan(device, kCloseLog)) << "no log was open";
  ASSERT_TRUE(DeviceCan(device, kOpenFixedLog));
  ASSERT_NE(device.fdbg, nullptr);
  const std::string path = platform::PrivateTempFolder() + "/" + kFixedLogName;
  ASSERT_TRUE(path.starts_with(runtime.Root().string())) << path;

  CurrentWriteSpeed(device);
  EXPECT_TRUE(DeviceCan(device, kCloseLog));
  EXPECT_EQ(device.fdbg, nullptr);
  const std::string logged = FileText(path);
  EXPECT_TRUE(logged.starts_with("GetKilnBVersion\r\n")) << logged;
  EXPECT_NE(logged.find("MODE SENSE (10)"), std::string::npos);
  EXPECT_NE(logged.find("GET CONFIGURATION"), std::string::npos);

  CurrentWriteSpeed(device);
  EXPECT_EQ(FileText(path), logged) << "nothing is written once the log is closed";
  EXPECT_FALSE(DeviceCan(device, kCloseLog));
}

// --- Speeds -------------------------------------------------------------------------------------

void SetUpSpeeds(TDriveConfig& d) {
  d.ReadSpeed = 16620;
  d.WriteSpeed = 5540;
  d.BufferKiB = 4096;
}

TEST(DeviceSpeed, FiguresOfTheDrivesPages) {
  TestDrive drive(SetUpSpeeds);
  TSCSIDevice& device = drive.Device();
  EXPECT_EQ(DeviceMaxReadSpeed(device), 16620);
  EXPECT_EQ(DeviceMaxWriteSpeed(device), 5540);
  EXPECT_EQ(MaxWriteSpeed(device), 5540);
  EXPECT_EQ(CurrentReadSpeed(device), 16620);
  EXPECT_EQ(CurrentWriteSpeed(device), 5540);
  EXPECT_EQ(device.ModePage2A.BufferSize, 4096);
  EXPECT_EQ(device.ModePage2A.MaxReadSpeed, 16620);
}

TEST(DeviceSpeed, EachQueryReadsTheCapabilitiesAgain) {
  struct Query {
    const char* name;
    uint16_t (*ask)(TSCSIDevice&);
  };
  const Query queries[] = {
      {"DeviceMaxReadSpeed", DeviceMaxReadSpeed}, {"DeviceMaxWriteSpeed", DeviceMaxWriteSpeed},
      {"CurrentReadSpeed", CurrentReadSpeed},     {"CurrentWriteSpeed", CurrentWriteSpeed},
      {"MaxWriteSpeed", MaxWriteSpeed},
  };
  TestDrive drive;
  for (const Query& q : queries) {
    SCOPED_TRACE(q.name);
    q.ask(drive.Device());
    EXPECT_EQ(CdbsOf(drive.Fresh()), CapabilityReading());
  }
}

// The drive is told the full figures (0 as FFFFh, its fastest) and clamps what it cannot do;
// the record keeps the low bytes, and the current values page shows what the drive chose.
TEST(DeviceSpeed, SetDeviceSpeedAsksTheDriveAndTheCurrentPageShowsIt) {
  struct Case {
    uint16_t read, write;
    std::string cdb;
    uint16_t currentRead, currentWrite;
    uint8_t keptRead, keptWrite;
  };
  const Case cases[] = {
      {0, 2770, Hex({0xBB, 1, 0xFF, 0xFF, 0x0A, 0xD2, 0, 0, 0, 0, 0, 0}), 16620, 2770, 0, 0xD2},
      {0, 0, Hex({0xBB, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}), 16620, 5540, 0, 0},
      {4234, 60000, Hex({0xBB, 1, 0x10, 0x8A, 0xEA, 0x60, 0, 0, 0, 0, 0, 0}), 4234, 5540, 0x8A, 0x60},
  };
  TestDrive drive(SetUpSpeeds);
  TSCSIDevice& device = drive.Device();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.read) + ", " + std::to_string(c.write));
    SetDeviceSpeed(device, c.read, c.write);
    const std::vector<TTraced> sent = drive.Fresh();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Cdb, c.cdb);
    EXPECT_EQ(device.ReadSpeed, c.keptRead);
    EXPECT_EQ(device.WriteSpeed, c.keptWrite);
    EXPECT_EQ(CurrentReadSpeed(device), c.currentRead);
    EXPECT_EQ(CurrentWriteSpeed(device), c.currentWrite);
    EXPECT_EQ(DeviceMaxWriteSpeed(device), 5540) << "the maximum is the default values' one";
    drive.Fresh();
  }
}

// --- Transfer measurement -----------------------------------------------------------------------

TEST(Benchmark, ResetEmptiesTheRingAndSetsMillisecondsPerTick) {
  TSCSIDevice device;
  for (std::size_t i = 0; i < kBenchmarkSamples; ++i) {
    device.qTime[i] = 100 + i;
    device.qBytes[i] = 2048;
  }
  device.qIndex = 17;
  ResetBenchmark(device);
  for (std::size_t i = 0; i < kBenchmarkSamples; ++i) {
    EXPECT_EQ(device.qTime[i].load(), 0u);
    EXPECT_EQ(device.qBytes[i].load(), 0u);
  }
  EXPECT_EQ(device.qIndex.load(), 0);
  const auto ticksPerSecond = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(1)).count();
  EXPECT_DOUBLE_EQ(device.QPFreq * static_cast<double>(ticksPerSecond), 1000.0);
}

// The current rate over whatever the ring holds, in KiB/s rounded up. Each figure function
// hands out what its previous call stored, so the second call shows the rate.
TEST(Benchmark, CurrentRateOverTheRing) {
  struct Sample {
    std::size_t slot;
    uint64_t ticks;
    uint64_t bytes;
  };
  struct Case {
    const char* name;
    double msPerTick;
    std::vector<Sample> samples;
    uint16_t figure;
  };
  const Case cases[] = {
      {"nothing moved", 1.0, {}, 0},
      {"bytes in no time", 1.0, {{0, 0, 65536}}, 0},
      {"time without bytes", 1.0, {{0, 500, 0}}, 0},
      {"a MiB in a second", 1.0, {{0, 1000, 1048576}}, 1024},
      {"a byte more rounds up", 1.0, {{0, 1000, 1048577}}, 1025},
      {"a MiB in a second of microsecond ticks", 0.001, {{9, 1000000, 1048576}}, 1024},
      {"the first and the last slot together", 2.0, {{0, 250, 524288}, {63, 250, 524288}}, 1024},
      {"more than the figure holds", 1.0, {{5, 1, uint64_t{1} << 30}}, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSCSIDevice device;
    ResetBenchmark(device);
    device.QPFreq = c.msPerTick;
    for (const Sample& s : c.samples) {
      device.qTime[s.slot] = s.ticks;
      device.qBytes[s.slot] = s.bytes;
    }
    EXPECT_EQ(BMWriteSpeed(device), 0);
    EXPECT_EQ(BMWriteSpeed(device), c.figure);
    EXPECT_EQ(BMReadSpeed(device), 0) << "each figure keeps its own previous value";
    EXPECT_EQ(BMReadSpeed(device), c.figure);
  }
}

void WritePackets(TSCSIDevice& device, uint32_t firstLba, int packets) {
  const std::vector<uint8_t> data = Pattern(kPacketBytes, 0x11);
  for (int i = 0; i < packets; ++i) {
    ASSERT_TRUE(WriteBlocks(device, firstLba + static_cast<uint32_t>(i) * kPacketBlocks, kPacketBlocks, kPacketBytes,
                            data.data()));
  }
}

// A drive that records at 4096 kB/s (4000 KiB/s) behind a buffer of one packet holds each write
// back for as long as the packet takes to record, so the measured rate is the drive's.
TEST(Benchmark, WriteFiguresFollowTheDrivesSpeed) {
  TestDrive drive(
      [](TDriveConfig& d) {
        d.RealtimeWrites = true;
        d.BufferKiB = 64;
        d.WriteSpeed = 4096;
      },
      BlankDisc(TMediumKind::DvdPlusR, 0));
  TSCSIDevice& device = drive.Device();
  ResetBenchmark(device);
  EXPECT_EQ(BMWriteSpeed(device), 0);
  EXPECT_EQ(BMAvgWriteSpeed(device), 0);

  WritePackets(device, 0, 16);
  EXPECT_EQ(device.bmWCounter, 16);
  EXPECT_DOUBLE_EQ(device.bmWSize, 16.0 * kPacketBytes);
  EXPECT_EQ(BMWriteSpeed(device), 0) << "the figure of the call before the writes";
  const uint16_t figure = BMWriteSpeed(device);
  EXPECT_GE(figure, 1000);
  EXPECT_LE(figure, 8000);
  EXPECT_GE(BMAvgWriteSpeed(device), 1000);
  EXPECT_LE(BMAvgWriteSpeed(device), 8000);
}

// The first write of a device record asks for the drive's speed before it sends its data; the
// question's replies must not land in the data, wherever the caller keeps it.
TEST(Benchmark, TheFirstWritesSpeedQueryLeavesTheDataAlone) {
  TestDrive drive({}, BlankDisc(TMediumKind::DvdPlusRw, 0));
  TSCSIDevice& device = drive.Device();
  ASSERT_EQ(device.bmAvgWriteSpeed, 0) << "nothing written yet";
  const std::vector<uint8_t> data = Pattern(kPacketBytes, 0x21);
  std::memcpy(device.tmpBuffer(), data.data(), data.size());
  ASSERT_TRUE(WriteBlocks(device, 0, kPacketBlocks, kPacketBytes, device.tmpBuffer()));
  EXPECT_FALSE(WithOpcode(drive.Fresh(), "5A").empty()) << "the speed was asked";
  const std::string written = drive.Drives().ReadSectors(kDrive, 0, kPacketBlocks);
  EXPECT_TRUE(written == std::string(data.begin(), data.end())) << "the disc holds what was written";
}

TEST(Benchmark, ReadsAreMeasuredAndTheFirstOneSeedsTheAverage) {
  TestDrive drive({}, BlankDisc(TMediumKind::DvdPlusR, 0));
  TSCSIDevice& device = drive.Device();
  WritePackets(device, 0, 8);
  ResetBenchmark(device);
  drive.Fresh();
  EXPECT_EQ(BMReadSpeed(device), 0);

  const std::vector<uint8_t> expected = Pattern(kPacketBytes, 0x11);
  std::vector<uint8_t> back(kPacketBytes);
  for (uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    ASSERT_TRUE(ReadBlocks(device, i * kPacketBlocks, kPacketBlocks, back.data()));
    EXPECT_EQ(back, expected);
    // Only the first read finds no average yet and asks the drive's current read speed.
    std::vector<std::string> sent = CdbsOf(drive.Fresh());
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.back().starts_with("28"));
    sent.pop_back();
    EXPECT_EQ(sent, i == 0 ? CapabilityReading() : std::vector<std::string>{});
  }
  EXPECT_FALSE(ReadBlocks(device, 100000, kPacketBlocks, back.data())) << "nothing recorded there";
  EXPECT_EQ(device.bmRCounter, 9);
  EXPECT_DOUBLE_EQ(device.bmRSize, 9.0 * kPacketBytes);
  EXPECT_EQ(BMReadSpeed(device), 0);
  EXPECT_GT(BMReadSpeed(device), 0);
  EXPECT_GT(BMAvgReadSpeed(device), 0);
}

TEST(Benchmark, RingHoldsTheLastSixtyFourTransfersOfBothKinds) {
  TestDrive drive({}, BlankDisc(TMediumKind::DvdPlusR, 0));
  TSCSIDevice& device = drive.Device();
  ResetBenchmark(device);
  const std::vector<uint8_t> data = Pattern(16 * 2048, 0x22);
  for (uint32_t i = 0; i < kBenchmarkSamples; ++i) ASSERT_TRUE(WriteBlocks(device, i * 16, 16, 16 * 2048, data.data()));
  EXPECT_EQ(device.qIndex.load(), 64);
  for (std::size_t i = 0; i < kBenchmarkSamples; ++i) {
    EXPECT_EQ(device.qBytes[i].load(), 32768u) << i;
    EXPECT_GT(device.qTime[i].load(), 0u) << i;
  }

  std::vector<uint8_t> back(4 * 2048);
  ASSERT_TRUE(ReadBlocks(device, 0, 4, back.data()));
  EXPECT_EQ(device.qIndex.load(), 1);
  EXPECT_EQ(device.qBytes[0].load(), 8192u);
  EXPECT_EQ(device.qBytes[1].load(), 32768u);

  // The totals and averages outlive the ring.
  const uint16_t average = BMAvgWriteSpeed(device);
  ResetBenchmark(device);
  EXPECT_EQ(device.qIndex.load(), 0);
  EXPECT_EQ(device.qBytes[1].load(), 0u);
  EXPECT_DOUBLE_EQ(device.bmWSize, 64.0 * 32768);
  EXPECT_DOUBLE_EQ(device.bmRSize, 8192.0);
  EXPECT_EQ(BMAvgWriteSpeed(device), average);
  EXPECT_GT(average, 0);
}

}  // namespace
}  // namespace kbp
