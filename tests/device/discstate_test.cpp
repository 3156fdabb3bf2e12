// The disc in the drive as the engine's queries see it, and the write parameters page they set,
// against the virtual recorder's drives. Every expected figure comes from the disc put in: its
// capacity, its formatted size, the tracks the recorder laid out for it, and the volume
// descriptors written to its sectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/device/kbpCapabilities.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDiscState.h"
#include "engine/device/kbpWriteParams.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrFaults.h"
#include "tools/vrecorder/vrReplies.h"
#include "tools/vrecorder/vrStore.h"

namespace kbp {
namespace {

using morvik::test::OpenVirtualDevice;
using morvik::test::VirtualDrives;
using vrecorder::BlankDisc;
using vrecorder::RecordedDisc;
using vrecorder::TDisc;
using vrecorder::TDriveConfig;
using vrecorder::TMediumKind;
using TChange = std::function<void(TDriveConfig&)>;

constexpr char kDrive = 'V';
// On CD the second session starts behind the first one's lead-out (6,750 blocks), the next
// lead-in (4,500) and its pre-gap (150).
constexpr uint32_t kCdFirstSessionGap = 6750 + 4500 + 150;
constexpr uint32_t kRecordedBlocks = 5000;

struct TSector {
  uint32_t Lba;
  std::string Bytes;
};

// An ISO 9660 volume descriptor: type 1 primary, 2 supplementary; the volume space size in
// both byte orders at byte 80.
std::string VolumeDescriptor(uint8_t type, uint32_t blocks, const char* identifier = "CD001") {
  std::string sector(kSectorSize, '\0');
  sector[0] = static_cast<char>(type);
  sector.replace(1, 5, identifier);
  sector[6] = 1;
  PutLE32(reinterpret_cast<uint8_t*>(&sector[80]), blocks);
  PutBE32(reinterpret_cast<uint8_t*>(&sector[84]), blocks);
  return sector;
}

// A drive that does not know these commands: invalid operation code, every time.
TChange Refusing(std::vector<uint8_t> opcodes) {
  return [opcodes](TDriveConfig& config) {
    for (const uint8_t opcode : opcodes) {
      vrecorder::TFaultRule rule;
      rule.Opcode = opcode;
      rule.Times = -1;
      rule.Key = 5;
      rule.Asc = 0x20;
      config.Faults.push_back(rule);
    }
  };
}

TChange TrayOpen() {
  return [](TDriveConfig& config) { config.TrayOpen = true; };
}

// One virtual drive with a disc in it (or none), its sectors written as a burn would have left
// them, and the engine's record on it with the drive selected and past its power-on attention.
class LoadedDrive {
 public:
  explicit LoadedDrive(const std::optional<TDisc>& disc, const TChange& change = {},
                       const std::vector<TSector>& sectors = {}) {
    drives_.Add(kDrive, change);
    if (disc) drives_.Insert(kDrive, *disc);
    for (const TSector& s : sectors) drives_.WriteSectors(kDrive, s.Lba, s.Bytes);
    device_ = OpenVirtualDevice();
    // The drive's power-on attention answered the first MODE SENSE of the selection, so the
    // capabilities came back empty: read them again, as every speed query does.
    if (device_ != nullptr) ReadCapabilities(*device_);
  }
  bool Ready() const { return device_ != nullptr; }
  TSCSIDevice& Device() { return *device_; }
  std::string TracePath() const {
    return vrecorder::TDriveStore(vrecorder::DriveFolder(drives_.Folder(), kDrive)).TracePath();
  }

 private:
  VirtualDrives drives_;
  std::unique_ptr<TSCSIDevice> device_;
};

// --- The queries, medium by medium ---------------------------------------------------------------

struct TStateCase {
  std::string Name;
  std::optional<TDisc> Disc;
  TChange Change;
  std::vector<TSector> Sectors;
  TMedium Medium;
  bool Writable;
  bool Erasable;
  int Sessions;
  uint8_t LastTrack;
  uint32_t Total;
  uint32_t Free;
};

std::vector<TStateCase> MediaCases() {
  using enum TMediumKind;
  std::vector<TStateCase> cases;

  // CD-R: blank (one empty session, not counted), one session with the next one open, closed.
  const TDisc blankCdR = BlankDisc(CdR, 0);
  cases.push_back({"blank CD-R", blankCdR, {}, {}, mtCDR, true, false, 0, 1, blankCdR.Capacity, blankCdR.Capacity});
  const TDisc openCdR = RecordedDisc(CdR, 0, kRecordedBlocks, false);
  const uint32_t secondCdSession = openCdR.Tracks.front().Size + kCdFirstSessionGap;
  cases.push_back({"appendable CD-R", openCdR, {}, {}, mtCDR, true, false, 1, 2, openCdR.Capacity,
                   openCdR.Capacity - secondCdSession});
  const TDisc closedCdR = RecordedDisc(CdR, 0, kRecordedBlocks, true);
  cases.push_back({"finalized CD-R", closedCdR, {}, {}, mtCDR, false, false, 1, 1, closedCdR.Tracks.front().Size, 0});
  const TDisc cdRw = BlankDisc(CdRw, 0);
  cases.push_back({"blank CD-RW", cdRw, {}, {}, mtCDRW, true, true, 0, 1, cdRw.Capacity, cdRw.Capacity});

  // DVD-R and sequential DVD-RW write in fixed packets: their total is the format capacity,
  // which before anything is formatted is the disc's capacity.
  const TDisc dvdR = BlankDisc(DvdR, 0);
  cases.push_back({"blank DVD-R", dvdR, {}, {}, mtDVDR, true, false, 0, 1, dvdR.Capacity, dvdR.Capacity});
  const TDisc openDvdR = RecordedDisc(DvdR, 0, kRecordedBlocks, false);
  cases.push_back({"appendable DVD-R", openDvdR, {}, {}, mtDVDR, true, false, 1, 2, openDvdR.Capacity,
                   openDvdR.Capacity - openDvdR.Tracks.back().Start});
  const TDisc dvdRw = BlankDisc(DvdRw, 0);
  cases.push_back({"sequential DVD-RW", dvdRw, {}, {}, mtDVDRWSR, true, true, 0, 1, dvdRw.Capacity, dvdRw.Capacity});
  // Restricted overwrite: written over in place like the other overwritable media, so what is
  // free is its one track (the formatted size) less the volume on it, not nothing at all.
  const TDisc dvdRwRo = BlankDisc(DvdRwRo, 0);
  EXPECT_EQ(dvdRwRo.Formatted, vrecorder::FormattedSizeOf(dvdRwRo, 0x00));
  const uint32_t roFormatCapacity = dvdRwRo.Formatted;
  const uint32_t roTrack = dvdRwRo.Formatted;
  cases.push_back({"restricted overwrite DVD-RW", dvdRwRo, {}, {}, mtDVDRWRO, true, true, 1, 1, roFormatCapacity,
                   roTrack});

  const TDisc dvdPlusR = BlankDisc(DvdPlusR, 0);
  cases.push_back({"blank DVD+R", dvdPlusR, {}, {}, mtDVDPLUSR, true, false, 0, 1, dvdPlusR.Capacity,
                   dvdPlusR.Capacity});
  const TDisc openDvdPlusR = RecordedDisc(DvdPlusR, 0, kRecordedBlocks, false);
  cases.push_back({"appendable DVD+R", openDvdPlusR, {}, {}, mtDVDPLUSR, true, false, 1, 2, openDvdPlusR.Capacity,
                   openDvdPlusR.Capacity - openDvdPlusR.Tracks.back().Start});
  const TDisc dvdPlusRDl = BlankDisc(DvdPlusRDl, 0);
  cases.push_back({"blank DVD+R DL", dvdPlusRDl, {}, {}, mtDVDPLUSRDL, true, false, 0, 1, dvdPlusRDl.Capacity,
                   dvdPlusRDl.Capacity});

  // Overwritable media: one track of the formatted size; an ISO 9660 volume on it takes its
  // blocks from the free ones.
  const uint32_t volume = 12345;
  const TDisc dvdPlusRw = BlankDisc(DvdPlusRw, 0);
  EXPECT_EQ(dvdPlusRw.Formatted, vrecorder::FormattedSizeOf(dvdPlusRw, 0x26));
  cases.push_back({"empty DVD+RW", dvdPlusRw, {}, {}, mtDVDPLUSRW, true, true, 1, 1, dvdPlusRw.Formatted,
                   dvdPlusRw.Formatted});
  cases.push_back({"DVD+RW holding a volume", dvdPlusRw, {}, {{16, VolumeDescriptor(1, volume)}}, mtDVDPLUSRW, true,
                   true, 1, 1, dvdPlusRw.Formatted, dvdPlusRw.Formatted - volume});
  cases.push_back({"DVD+RW whose volume claims more than the disc", dvdPlusRw, {},
                   {{16, VolumeDescriptor(1, dvdPlusRw.Formatted + 1000)}}, mtDVDPLUSRW, true, true, 1, 1,
                   dvdPlusRw.Formatted, 0});
  const TDisc dvdRam = BlankDisc(DvdRam, 0);
  cases.push_back({"DVD-RAM", dvdRam, {}, {}, mtDVDRAM, true, true, 1, 1, dvdRam.Formatted, dvdRam.Formatted});
  cases.push_back({"DVD-RAM holding a volume", dvdRam, {}, {{16, VolumeDescriptor(1, volume)}}, mtDVDRAM, true, true,
                   1, 1, dvdRam.Formatted, dvdRam.Formatted - volume});

  const TDisc bdR = BlankDisc(BdR, 0);
  cases.push_back({"blank BD-R", bdR, {}, {}, mtBDRSR, true, false, 0, 1, bdR.Capacity, bdR.Capacity});
  // A formatted BD-RE sets spares aside: its track is smaller than the disc.
  const TDisc bdRe = BlankDisc(BdRe, 0);
  EXPECT_LT(bdRe.Formatted, bdRe.Capacity);
  cases.push_back({"BD-RE", bdRe, {}, {}, mtBDRE, true, true, 1, 1, bdRe.Formatted, bdRe.Formatted});
  cases.push_back({"BD-RE holding a volume", bdRe, {}, {{16, VolumeDescriptor(1, volume)}}, mtBDRE, true, true, 1, 1,
                   bdRe.Formatted, bdRe.Formatted - volume});
  cases.push_back({"BD-RE whose volume claims more than its track", bdRe, {},
                   {{16, VolumeDescriptor(1, bdRe.Formatted + 1)}}, mtBDRE, true, true, 1, 1, bdRe.Formatted, 0});

  cases.push_back({"restricted overwrite DVD-RW holding a volume", dvdRwRo, {}, {{16, VolumeDescriptor(1, volume)}},
                   mtDVDRWRO, true, true, 1, 1, roFormatCapacity, roTrack - volume});

  // A drive that answers no track: the overwritable media still offer their format capacity
  // less the volume on them, BD-RE as much as DVD+RW and DVD-RAM.
  const TChange noTracks = Refusing({0x52});
  cases.push_back({"DVD+RW, no track answered", dvdPlusRw, noTracks, {{16, VolumeDescriptor(1, volume)}},
                   mtDVDPLUSRW, true, true, 1, 1, dvdPlusRw.Formatted, dvdPlusRw.Formatted - volume});
  cases.push_back({"BD-RE, no track answered", bdRe, noTracks, {{16, VolumeDescriptor(1, volume)}}, mtBDRE, true,
                   true, 1, 1, bdRe.Formatted, bdRe.Formatted - volume});

  cases.push_back({"no medium", std::nullopt, {}, {}, mtUNKNOWN, false, false, 0, 0, 0, 0});
  cases.push_back({"tray open", blankCdR, TrayOpen(), {}, mtUNKNOWN, false, false, 0, 0, 0, 0});
  return cases;
}

TEST(DiscState, EachMediumAnswersWhatItHoldsAndWhatIsFree) {
  for (const TStateCase& c : MediaCases()) {
    SCOPED_TRACE(c.Name);
    LoadedDrive drive(c.Disc, c.Change, c.Sectors);
    ASSERT_TRUE(drive.Ready());
    TSCSIDevice& device = drive.Device();
    EXPECT_EQ(MediumName(DiscIs(device)), std::string(MediumName(c.Medium)));
    EXPECT_EQ(Writable(device), c.Writable);
    EXPECT_EQ(Erasable(device), c.Erasable);
    EXPECT_EQ(SessionsOnDisc(device), c.Sessions);
    EXPECT_EQ(device.DiscInformation.Sessions, c.Sessions) << "the record keeps the count it answered";
    EXPECT_EQ(LastTrackNumber(device), c.LastTrack);
    EXPECT_EQ(TotalBlocksOnDisc(device), c.Total);
    EXPECT_EQ(FreeBlocksOnDisc(device), c.Free);
  }
}

TEST(DiscState, EveryProfileOfTheRecorderNamesItsMedium) {
  using enum TMediumKind;
  const struct {
    TMediumKind Kind;
    TMedium Medium;
  } cases[] = {
      {CdRom, mtCDROM},     {CdR, mtCDR},           {CdRw, mtCDRW},           {DvdRom, mtDVDROM},
      {DvdR, mtDVDR},       {DvdRw, mtDVDRWSR},     {DvdRwRo, mtDVDRWRO},     {DvdPlusR, mtDVDPLUSR},
      {DvdPlusRDl, mtDVDPLUSRDL}, {DvdPlusRw, mtDVDPLUSRW}, {DvdRam, mtDVDRAM}, {BdRom, mtBDROM},
      {BdR, mtBDRSR},       {BdRRrm, mtBDRRR},      {BdRe, mtBDRE},           {HdDvdR, mtHDDVDR},
      {HdDvdRam, mtHDDVDRAM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vrecorder::InfoOf(c.Kind).Name);
    LoadedDrive drive(RecordedDisc(c.Kind, 0, kRecordedBlocks, true));
    ASSERT_TRUE(drive.Ready());
    EXPECT_EQ(MediumName(DiscIs(drive.Device())), std::string(MediumName(c.Medium)));
    EXPECT_EQ(drive.Device().ConfigHeader.CurrentProfile, vrecorder::InfoOf(c.Kind).Profile)
        << "the record keeps the profile in host order";
  }
}

// The recorder always answers GET CONFIGURATION, so a drive from before it is one told to refuse
// the command as unknown. The ATIP's "not recordable" (byte 6 bit 7 clear) cannot be reached:
// the recorder answers the ATIP of CD-R and CD-RW only, as real drives do.
TEST(DiscState, WithoutGetConfigurationTheMediumIsGuessedFromTheAtipTheDiscAndTheDrive) {
  using enum TMediumKind;
  const uint8_t getConfiguration = SCSI_GET_CONFIGURATION;
  const uint8_t discInformation = SCSI_READ_DISC_INFORMATION;
  const struct {
    const char* Name;
    std::optional<TDisc> Disc;
    std::vector<uint8_t> Refused;
    TMedium Medium;
  } cases[] = {
      {"CD-RW: ATIP rewritable", BlankDisc(CdRw, 0), {getConfiguration}, mtCDRW},
      {"CD-R: ATIP recordable", BlankDisc(CdR, 0), {getConfiguration}, mtCDR},
      {"DVD+RW: no ATIP, erasable disc", BlankDisc(DvdPlusRw, 0), {getConfiguration}, mtCDRW},
      {"DVD+R: no ATIP, disc not erasable", BlankDisc(DvdPlusR, 0), {getConfiguration}, mtCDR},
      {"pressed CD: no ATIP, disc not erasable", RecordedDisc(CdRom, 0, kRecordedBlocks, true), {getConfiguration},
       mtCDR},
      {"pressed CD, no disc information: the drive is ready", RecordedDisc(CdRom, 0, kRecordedBlocks, true),
       {getConfiguration, discInformation}, mtCDROM},
      {"no medium: nothing answers", std::nullopt, {getConfiguration}, mtUNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadedDrive drive(c.Disc, Refusing(c.Refused));
    ASSERT_TRUE(drive.Ready());
    EXPECT_EQ(MediumName(DiscIs(drive.Device())), std::string(MediumName(c.Medium)));
  }
}

// A drive that refuses READ DISC INFORMATION: writability comes from the track that would be
// written, totals from the format capacity, and free space only on DVD-RAM and DVD+RW.
TEST(DiscState, WithoutDiscInformationTheTracksAndTheFormatCapacityAnswer) {
  using enum TMediumKind;
  const TDisc blankCdR = BlankDisc(CdR, 0);
  const TDisc openCdR = RecordedDisc(CdR, 0, kRecordedBlocks, false);
  const TDisc closedCdR = RecordedDisc(CdR, 0, kRecordedBlocks, true);
  const TDisc dvdPlusRw = BlankDisc(DvdPlusRw, 0);
  // A DVD-RAM offers a full format of 2048-byte blocks; its size is the format capacity.
  const TDisc dvdRam = BlankDisc(DvdRam, 0);
  const uint32_t volume = 4321;
  const struct {
    const char* Name;
    TDisc Disc;
    std::vector<TSector> Sectors;
    bool Writable;
    uint32_t Total;
    uint32_t Free;
  } cases[] = {
      {"blank CD-R: the invisible track has room", blankCdR, {}, true, blankCdR.Capacity, 0},
      {"appendable CD-R: the invisible track has room", openCdR, {}, true, openCdR.Capacity, 0},
      {"finalized CD-R: track 1 is full", closedCdR, {}, false, closedCdR.Capacity, 0},
      {"DVD+RW holding a volume", dvdPlusRw, {{16, VolumeDescriptor(1, volume)}}, true, dvdPlusRw.Formatted,
       dvdPlusRw.Formatted - volume},
      {"DVD+RW whose volume claims more than the format", dvdPlusRw,
       {{16, VolumeDescriptor(1, dvdPlusRw.Formatted + 1)}}, true, dvdPlusRw.Formatted, 0},
      {"DVD-RAM holding a volume", dvdRam, {{16, VolumeDescriptor(1, volume)}}, true,
       vrecorder::FormattedSizeOf(dvdRam, 0x00), vrecorder::FormattedSizeOf(dvdRam, 0x00) - volume},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadedDrive drive(c.Disc, Refusing({SCSI_READ_DISC_INFORMATION}), c.Sectors);
    ASSERT_TRUE(drive.Ready());
    TSCSIDevice& device = drive.Device();
    EXPECT_EQ(Writable(device), c.Writable);
    EXPECT_EQ(TotalBlocksOnDisc(device), c.Total);
    EXPECT_EQ(FreeBlocksOnDisc(device), c.Free);
    EXPECT_EQ(LastTrackNumber(device), 0);
  }
}

TEST(DiscState, FormatCapacityPrefersAFullFormatOf2048ByteBlocks) {
  using enum TMediumKind;
  // A DVD-RAM formatted to less than the disc: its full format descriptor names the whole disc.
  TDisc partlyFormattedRam = BlankDisc(DvdRam, 0);
  partlyFormattedRam.Formatted = partlyFormattedRam.Capacity / 2;
  const TDisc bdRe = BlankDisc(BdRe, 0);
  const TDisc unformattedBdRe = BlankDisc(BdRe, 0, true);
  const TDisc cdR = BlankDisc(CdR, 0);
  const struct {
    const char* Name;
    std::optional<TDisc> Disc;
    uint32_t Blocks;
  } cases[] = {
      {"DVD-RAM: the full format, not the current size", partlyFormattedRam,
       vrecorder::FormattedSizeOf(partlyFormattedRam, 0x00)},
      {"formatted BD-RE: no such format, the current size", bdRe, bdRe.Formatted},
      {"unformatted BD-RE: the maximum size", unformattedBdRe, unformattedBdRe.Capacity},
      {"CD-R: the maximum size", cdR, cdR.Capacity},
      {"no medium", std::nullopt, 0},
  };
  ASSERT_NE(partlyFormattedRam.Formatted, vrecorder::FormattedSizeOf(partlyFormattedRam, 0x00));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadedDrive drive(c.Disc);
    ASSERT_TRUE(drive.Ready());
    EXPECT_EQ(FormatCapacity(drive.Device()), c.Blocks);
  }
}

TEST(DiscState, TheVolumeSizeIsTheFirstSupplementaryDescriptorsElseThePrimarys) {
  const TDisc disc = BlankDisc(TMediumKind::DvdPlusRw, 0);
  const struct {
    const char* Name;
    std::vector<TSector> Sectors;
    uint32_t Blocks;
  } cases[] = {
      {"nothing recorded", {}, 0},
      {"a primary descriptor at 16", {{16, VolumeDescriptor(1, 777)}}, 777},
      {"a primary descriptor at 31, the last one looked at", {{31, VolumeDescriptor(1, 778)}}, 778},
      {"a primary descriptor at 32 is not looked at", {{32, VolumeDescriptor(1, 779)}}, 0},
      {"the supplementary descriptor wins", {{16, VolumeDescriptor(1, 780)}, {17, VolumeDescriptor(2, 781)}}, 781},
      {"the first primary descriptor wins", {{16, VolumeDescriptor(1, 782)}, {18, VolumeDescriptor(1, 783)}}, 782},
      {"another standard's identifier", {{16, VolumeDescriptor(1, 784, "BEA01")}}, 0},
      {"a boot record", {{16, VolumeDescriptor(0, 785)}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadedDrive drive(disc, {}, c.Sectors);
    ASSERT_TRUE(drive.Ready());
    EXPECT_EQ(VolumeSizeOnDisc(drive.Device()), c.Blocks);
  }
}

TEST(DiscState, MediumNamesAreTheEnumeratorsOwn) {
  const struct {
    TMedium Medium;
    const char* Name;
  } cases[] = {
      {mtUNKNOWN, "mtUNKNOWN"},   {mtCDROM, "mtCDROM"},         {mtCDR, "mtCDR"},
      {mtCDRW, "mtCDRW"},         {mtDVDROM, "mtDVDROM"},       {mtDVDR, "mtDVDR"},
      {mtDVDRAM, "mtDVDRAM"},     {mtDVDRW, "mtDVDRW"},         {mtDVDRWRO, "mtDVDRWRO"},
      {mtDVDRWSR, "mtDVDRWSR"},   {mtDVDPLUSRW, "mtDVDPLUSRW"}, {mtDVDPLUSR, "mtDVDPLUSR"},
      {mtDVDPLUSRDL, "mtDVDPLUSRDL"}, {mtBDROM, "mtBDROM"},     {mtBDRSR, "mtBDRSR"},
      {mtBDRRR, "mtBDRRR"},       {mtBDRE, "mtBDRE"},           {mtHDDVDROM, "mtHDDVDROM"},
      {mtHDDVDR, "mtHDDVDR"},     {mtHDDVDRAM, "mtHDDVDRAM"},   {mtDDCDROM, "mtDDCDROM"},
      {mtDDCDR, "mtDDCDR"},       {mtDDCDRW, "mtDDCDRW"},
  };
  static_assert(std::size(cases) == mtDDCDRW + 1);
  for (const auto& c : cases) EXPECT_STREQ(MediumName(c.Medium), c.Name);
}

// --- The write parameters page -----------------------------------------------------------------

// The page the drive holds now, as MODE SENSE (10) of its current values returns it.
std::vector<uint8_t> PageInDrive(TSCSIDevice& device) {
  std::vector<uint8_t> reply(512, 0);
  if (!ModeSense10(device, reply.data(), static_cast<uint16_t>(reply.size()), 0x05, false)) return {};
  const std::size_t at = (reply[8] & 0x3F) == 0x05 ? 8 : 16;  // the drive marks the page savable
  const auto begin = reply.begin() + static_cast<std::ptrdiff_t>(at);
  return {begin, begin + 2 + reply[at + 1]};
}

// The MODE SELECT (10) lines of a drive's trace.
std::vector<std::string> ModeSelectsTraced(const std::string& tracePath) {
  std::ifstream trace(tracePath);
  std::vector<std::string> selects;
  for (std::string line; std::getline(trace, line);) {
    if (line.rfind("55", 0) == 0) selects.push_back(line);
  }
  return selects;
}

// The trace line of a MODE SELECT (10) the drive took, with `length` bytes of parameters.
std::string ModeSelectLine(uint32_t length) {
  char line[64];
  std::snprintf(line, sizeof line, "55100000000000%04X00 len=%u GOOD", length, length);
  return line;
}

struct TPageCase {
  const char* Name;
  TMediumKind Kind;  // the disc in the drive
  TMedium Medium;    // the medium the page is built for
  bool TestWrite, BurnProof, NextSession;
  bool Accepted;
  uint8_t WriteType;  // page byte 2
  uint8_t TrackMode;  // page byte 3
  uint32_t PacketSize;
  uint8_t LinkSize;
};

TEST(WriteParameters, TheDriveHoldsThePageBuiltForTheMedium) {
  using enum TMediumKind;
  // Byte 2: BUFE 40h, LS_V 20h, test write 10h, write type. Byte 3: multi-session C0h, FP 20h,
  // track mode.
  const TPageCase cases[] = {
      {"CD-R, closed after", CdR, mtCDR, false, false, false, true, 0x01, 0x04, 0, 0},
      {"CD-R, next session", CdR, mtCDR, false, false, true, true, 0x01, 0xC4, 0, 0},
      {"CD-R test write keeps multi-session", CdR, mtCDR, true, false, false, true, 0x11, 0xC4, 0, 0},
      {"CD-R with BurnProof", CdR, mtCDR, false, true, false, true, 0x41, 0x04, 0, 0},
      {"CD-RW test write with BurnProof", CdRw, mtCDRW, true, true, false, true, 0x51, 0xC4, 0, 0},
      {"DDCD-R: session at once, track mode 5", CdR, mtDDCDR, false, false, true, true, 0x02, 0xC5, 0, 0},
      {"DVD-R always multi-session", DvdR, mtDVDR, false, false, false, true, 0x20, 0xE5, 16, 16},
      {"DVD-R, next session", DvdR, mtDVDR, false, false, true, true, 0x20, 0xE5, 16, 16},
      {"DVD-R test write", DvdR, mtDVDR, true, false, false, true, 0x30, 0xE5, 16, 16},
      {"DVD-R with BurnProof", DvdR, mtDVDR, false, true, false, true, 0x60, 0xE5, 16, 16},
      {"sequential DVD-RW", DvdRw, mtDVDRWSR, false, false, false, true, 0x20, 0xC5, 16, 16},
      {"DVD-RW of no reported mode", DvdRw, mtDVDRW, false, false, false, true, 0x00, 0x05, 0, 0},
      {"restricted overwrite DVD-RW", DvdRwRo, mtDVDRWRO, false, false, false, true, 0x20, 0xC5, 16, 16},
      {"DVD+R, next session", DvdPlusR, mtDVDPLUSR, false, false, true, true, 0x22, 0xE4, 16, 16},
      {"DVD+R, closed after", DvdPlusR, mtDVDPLUSR, false, false, false, true, 0x22, 0x04, 0, 0},
      {"DVD+R with BurnProof", DvdPlusR, mtDVDPLUSR, false, true, false, true, 0x62, 0x04, 0, 0},
      {"DVD+RW", DvdPlusRw, mtDVDPLUSRW, false, false, false, true, 0x22, 0x04, 0, 16},
      {"DVD+RW, next session", DvdPlusRw, mtDVDPLUSRW, false, false, true, true, 0x22, 0xC4, 0, 16},
      {"DVD+R DL", DvdPlusRDl, mtDVDPLUSRDL, false, false, false, true, 0x22, 0x04, 0, 0},
      {"DVD+R DL, next session", DvdPlusRDl, mtDVDPLUSRDL, false, false, true, true, 0x22, 0xC4, 0, 0},
      {"DVD+R DL never gets BUFE", DvdPlusRDl, mtDVDPLUSRDL, false, true, false, true, 0x22, 0x04, 0, 0},
      {"BD-R as other media", BdR, mtBDRSR, false, false, false, true, 0x01, 0x04, 0, 0},
      {"BD-RE as other media", BdRe, mtBDRE, false, false, true, true, 0x01, 0xC4, 0, 0},
      {"BD-R in random recording mode as other media", BdRRrm, mtBDRRR, false, false, true, true, 0x01, 0xC4, 0, 0},
      {"HD DVD-R as other media", HdDvdR, mtHDDVDR, false, false, true, true, 0x01, 0xC4, 0, 0},
      {"HD DVD-RAM as other media", HdDvdRam, mtHDDVDRAM, false, false, false, true, 0x01, 0x04, 0, 0},
      // Media that cannot simulate refuse a page asking for a test write.
      {"DVD+R test write is refused", DvdPlusR, mtDVDPLUSR, true, false, false, false, 0, 0, 0, 0},
      {"DVD+RW test write is refused", DvdPlusRw, mtDVDPLUSRW, true, false, false, false, 0, 0, 0, 0},
      {"DVD+R DL test write is refused", DvdPlusRDl, mtDVDPLUSRDL, true, false, true, false, 0, 0, 0, 0},
      {"BD-RE test write is refused", BdRe, mtBDRE, true, false, false, false, 0, 0, 0, 0},
      {"HD DVD-R test write is refused", HdDvdR, mtHDDVDR, true, false, false, false, 0, 0, 0, 0},
  };
  for (const TPageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadedDrive drive(BlankDisc(c.Kind, 0));
    ASSERT_TRUE(drive.Ready());
    TSCSIDevice& device = drive.Device();
    ASSERT_NE(device.ModePage2A.OtherInfo & 0x80, 0) << "the recorder records without underruns";
    EXPECT_EQ(SetWriteParameters(device, c.TestWrite, c.BurnProof, c.NextSession, c.Medium), c.Accepted);
    if (!c.Accepted) continue;
    const std::vector<uint8_t> page = PageInDrive(device);
    ASSERT_GE(page.size(), 16u);
    EXPECT_EQ(page[0] & 0x3F, 0x05);
    EXPECT_EQ(page[2], c.WriteType);
    EXPECT_EQ(page[3], c.TrackMode);
    EXPECT_EQ(page[4] & 0x0F, 8) << "mode 1, 2048 bytes";
    EXPECT_EQ(page[5], c.LinkSize);
    EXPECT_EQ(GetBE32(&page[10]), c.PacketSize);
    EXPECT_EQ(GetBE16(&page[14]), 150) << "pause length";
    // The engine's record holds the page it sent.
    EXPECT_EQ(device.ModePage05.WriteType, c.WriteType);
    EXPECT_EQ(device.ModePage05.TrackMode, c.TrackMode);
    EXPECT_EQ(device.ModePage05.PageLen, page[1]);
  }
}

TEST(WriteParameters, BurnProofNeedsADriveThatRecordsWithoutUnderruns) {
  LoadedDrive drive(BlankDisc(TMediumKind::CdR, 0));
  ASSERT_TRUE(drive.Ready());
  TSCSIDevice& device = drive.Device();
  // The recorder always reports underrun-free recording; the record is made to say what a drive
  // without it would have reported.
  device.ModePage2A.OtherInfo &= 0x7F;
  ASSERT_TRUE(SetWriteParameters(device, false, true, false, mtCDR));
  const std::vector<uint8_t> page = PageInDrive(device);
  ASSERT_GE(page.size(), 4u);
  EXPECT_EQ(page[2], 0x01) << "BUFE stays clear";
}

TEST(WriteParameters, ThePageGoesBackInTheDrivesHeaderWithItsLength) {
  LoadedDrive drive(BlankDisc(TMediumKind::CdR, 0), [](TDriveConfig& config) { config.Trace = true; });
  ASSERT_TRUE(drive.Ready());
  ASSERT_TRUE(SetWriteParameters(drive.Device(), false, false, false, mtCDR));
  // Page length from the drive, its two header bytes and the 8-byte mode header.
  EXPECT_EQ(ModeSelectsTraced(drive.TracePath()), std::vector<std::string>{ModeSelectLine(vrecorder::kPage05Size + 8)});
}

// Drives mark the page savable (85h): it is found by its code all the same, behind the header
// or a block descriptor, and sent back where it was, so that the drive holds what was built.
TEST(WriteParameters, ASavablePageIsSentBackWhereTheDriveHadIt) {
  for (const bool descriptor : {false, true}) {
    SCOPED_TRACE(descriptor ? "behind a block descriptor" : "behind the header");
    LoadedDrive drive(BlankDisc(TMediumKind::DvdPlusR, 0), [&](TDriveConfig& config) {
      config.BlockDescriptor = descriptor;
      config.Trace = true;
    });
    ASSERT_TRUE(drive.Ready());
    ASSERT_TRUE(SetWriteParameters(drive.Device(), false, false, true, mtDVDPLUSR));
    const std::vector<uint8_t> page = PageInDrive(drive.Device());
    ASSERT_GE(page.size(), 4u);
    EXPECT_EQ(page[2], 0x22) << "session at once, link size valid";
    EXPECT_EQ(page[3], 0xE4) << "next session, fixed packets, track mode 4";
    EXPECT_EQ(ModeSelectsTraced(drive.TracePath()),
              std::vector<std::string>{ModeSelectLine(vrecorder::kPage05Size + (descriptor ? 16 : 8))});
  }
}

TEST(WriteParameters, ADriveThatCannotReportThePageIsNotSentOne) {
  LoadedDrive drive(BlankDisc(TMediumKind::CdR, 0), [](TDriveConfig& config) {
    Refusing({SCSI_MODE_SENSE10})(config);
    config.Trace = true;
  });
  ASSERT_TRUE(drive.Ready());
  EXPECT_FALSE(SetWriteParameters(drive.Device(), false, false, false, mtCDR));
  std::ifstream trace(drive.TracePath());
  for (std::string line; std::getline(trace, line);) EXPECT_NE(line.rfind("55", 0), 0u) << line;
}

// The queries set the drive up for the medium before they ask for blocks, simulation or not.
TEST(WriteParameters, FreeSpaceQueriesLeaveTheDriveSetForARealWrite) {
  LoadedDrive drive(BlankDisc(TMediumKind::DvdR, 0));
  ASSERT_TRUE(drive.Ready());
  TSCSIDevice& device = drive.Device();
  device.TestWrite = true;
  device.BurnProof = true;
  for (const auto& query : {TotalBlocksOnDisc, FreeBlocksOnDisc}) {
    ASSERT_TRUE(SetWriteParameters(device, true, true, true, mtDVDR));
    ASSERT_EQ(PageInDrive(device).at(2), 0x70);
    query(device);
    const std::vector<uint8_t> page = PageInDrive(device);
    ASSERT_GE(page.size(), 4u);
    EXPECT_EQ(page[2], 0x20) << "incremental, link size valid, no test write, no BUFE";
    EXPECT_EQ(page[3], 0xE5);
  }
}

}  // namespace
}  // namespace kbp
