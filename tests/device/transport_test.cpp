// The command transport over the virtual recorder's library: the drive list, selection, the one
// routine every command goes through, the command log, and the drive's mechanics.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/device/kbpBenchmark.h"
#include "engine/device/kbpCommandLog.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpSPTI.h"
#include "engine/device/kbpTransport.h"
#include "engine/device/kbpWNASPI32.h"
#include "tests/support/Capture.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrTool.h"

namespace kbp {
namespace {

using morvik::test::DriveWithDisc;
using morvik::test::OpenVirtualDevice;
using morvik::test::VirtualDrives;
using vrecorder::BlankDisc;
using vrecorder::TMediumKind;

std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Transport, TheLibrarysDrivesAreListedNamedAndSelected) {
  VirtualDrives drives;
  drives.Add('E');
  drives.Add('G', [](vrecorder::TDriveConfig& d) {
    d.Vendor = "ACME";
    d.Product = "BD WRITER";
    d.Revision = "2.0";
  });
  TSCSIDevice device;
  ASSERT_TRUE(InitializeASPI(device, true, MORVIK_VRECORDER_LIBRARY, ""));
  EXPECT_FALSE(device.UsingSPTI);
  ASSERT_EQ(DeviceCount(device), 2);
  EXPECT_EQ(GetDeviceName(device, 0), "0:0:0,E: MORVIK   VIRTUAL RECORDER 1.00 ");
  EXPECT_EQ(GetDeviceName(device, 1), "0:1:0,G: ACME     BD WRITER        2.0  ");
  EXPECT_EQ(GetDeviceName(device, 2), "");

  EXPECT_TRUE(SelectDeviceByLetter(device, 'G'));
  EXPECT_EQ(device.DriveLetter, 'G');
  EXPECT_EQ(device.Target, 1);
  EXPECT_FALSE(SelectDeviceByLetter(device, 'g')) << "letters are compared as they are";
  EXPECT_FALSE(SelectDeviceByLetter(device, '\0'));

  // Out of range: nothing is selected and every command answers status 4.
  EXPECT_FALSE(SelectDevice(device, DeviceCount(device)));
  EXPECT_EQ(device.HaID, kNoHost);
  EXPECT_FALSE(TestUnitReady(device));
  SRB_ExecSCSICmd srb = CommandBlock(kNoData, {SCSI_TEST_UNIT_READY, 0, 0, 0, 0, 0}, nullptr, 0);
  EXPECT_EQ(ExecuteCommand(device, srb), SS_ERR);
}

TEST(Transport, ALibraryThatCannotServeLeavesNoTransport) {
  VirtualDrives drives;
  drives.Add('E');
  morvik::test::TempTree tree;
  const struct {
    std::string library;
    const char* why;
  } cases[] = {
      {tree.File("not-a-library.so", "text"), "not a library"},
      {"libm.so.6", "a library without the entry points"},
      {tree.Path("missing.so"), "no such file"},
  };
  for (const auto& c : cases) {
    TSCSIDevice device;
    EXPECT_FALSE(InitializeASPI(device, true, c.library, "")) << c.why;
    EXPECT_EQ(DeviceCount(device), 0) << c.why;
    EXPECT_FALSE(TestUnitReady(device)) << c.why;
  }
}

TEST(Transport, DeviceErrorIsTheLastSenseCodeAndStaysUntilTaken) {
  VirtualDrives drives;
  drives.Add('E');
  auto device = OpenVirtualDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(TestUnitReady(*device)) << "no disc";
  EXPECT_EQ(device->DeviceError.load(), 0x3A01);
  EXPECT_EQ(device->LastSenseInfo.SenseKey & 0x0F, 2);
  drives.Insert('E', BlankDisc(TMediumKind::CdR, 0));
  TestUnitReady(*device);  // the medium-changed attention
  EXPECT_TRUE(TestUnitReady(*device));
  EXPECT_EQ(device->DeviceError.load(), 0x2800) << "a command without sense leaves the last one";
}

TEST(Transport, BusyAndPendingAnswersAreTold) {
  DriveWithDisc drive(BlankDisc(TMediumKind::DvdPlusR, 0));
  VirtualDrives& drives = drive.drives;
  TSCSIDevice* device = drive.device.get();
  drives.Configure('E', [](vrecorder::TDriveConfig& d) {
    std::string error;
    d.Faults = {*vrecorder::ParseFaultRule("answer=busy opcode=00", error)};
  });
  EXPECT_FALSE(TestUnitReady(*device));
  EXPECT_TRUE(device->TargetBusy);
  EXPECT_TRUE(TestUnitReady(*device));
  EXPECT_FALSE(device->TargetBusy);

  // Completed later from the library's own thread, then never: the wait has its bound.
  drives.Configure('E', [](vrecorder::TDriveConfig& d) { d.Completion = vrecorder::TCompletion::Pending; });
  EXPECT_TRUE(TestUnitReady(*device));
  uint8_t inquiry[64] = {};
  EXPECT_TRUE(Inquiry(*device, inquiry));
  EXPECT_EQ(inquiry[0], 5);
  drives.Configure('E', [](vrecorder::TDriveConfig& d) { d.Completion = vrecorder::TCompletion::Never; });
  device->PendingTimeoutMs = 100;
  EXPECT_FALSE(TestUnitReady(*device));
}

TEST(Transport, ADriveRemovedBetweenCommandsFailsTheNextOne) {
  DriveWithDisc drive(BlankDisc(TMediumKind::CdR, 0));
  TSCSIDevice* device = drive.device.get();
  ASSERT_TRUE(TestUnitReady(*device));
  ASSERT_EQ(morvik::test::RunCapturing(vrecorder::RunTool, {"remove", "E"}).status, 0);
  EXPECT_FALSE(TestUnitReady(*device));
}

TEST(Transport, TheTrayMovesAndHoldsAsAsked) {
  DriveWithDisc drive(BlankDisc(TMediumKind::DvdPlusR, 0));
  TSCSIDevice* device = drive.device.get();
  EXPECT_TRUE(LockMedium(*device));
  EXPECT_FALSE(EjectMedium(*device, false)) << "locked";
  EXPECT_TRUE(UnlockMedium(*device));
  EXPECT_TRUE(EjectMedium(*device, true));
  EXPECT_FALSE(TestUnitReady(*device));
  EXPECT_EQ(device->DeviceError.load(), 0x3A02) << "tray open";
  EXPECT_TRUE(UnlockDrive(*device)) << "true whatever the drive says";
  EXPECT_TRUE(LoadMedium(*device, false));
  TestUnitReady(*device);  // medium changed
  EXPECT_TRUE(TestUnitReady(*device));
  EXPECT_TRUE(RezeroUnit(*device));
  EXPECT_TRUE(SynchronizeCache(*device, false));
  EXPECT_TRUE(FlushCache(*device));
  TSCSIDevice none;
  EXPECT_TRUE(UnlockDrive(none)) << "even with no drive at all";
}

TEST(Transport, TheBufferFiguresComeFromTheDrive) {
  DriveWithDisc drive(BlankDisc(TMediumKind::DvdPlusR, 0), [](vrecorder::TDriveConfig& d) {
    d.BufferKiB = 4096;
    d.VirtualClock = true;
  });
  TSCSIDevice* device = drive.device.get();
  std::vector<uint8_t> packet(32 * kSectorSize, 7);
  ASSERT_EQ(SendWrite10(*device, 0, 32, static_cast<uint32_t>(packet.size()), packet.data()), SS_COMP);
  EXPECT_TRUE(ReadBufferCapacity(*device));
  EXPECT_EQ(device->DeviceBufferSize.load(), 4096u * 1024);
  EXPECT_EQ(device->DeviceBufferPosition.load(), 4096u * 1024 - 65536) << "the free part";
}

// --- Host numbers of 255 and more ---------------------------------------------------------------

using THost = decltype(TDeviceEntry::HaId);
using TSystemHost = decltype(platform::ScsiAddress::Host);
constexpr uint32_t kHighHosts[] = {254, 255, 256, 511};

TEST(HostNumbers, TheNameTheAdapterAboveAndTheLetterCarryTheWholeNumber) {
  for (const uint32_t host : kHighHosts) {
    SCOPED_TRACE(host);
    const uint8_t noReply[64] = {};
    EXPECT_EQ(DeviceNameOf(static_cast<THost>(host), 1, 0, 'D', noReply, false), std::to_string(host) + ":1:0,D:    ");

    std::array<TDeviceEntry, 2> listed{};
    listed[0].HaId = 3;
    listed[1].HaId = static_cast<THost>(host);
    EXPECT_EQ(AdapterAboveAll(listed), host + 1) << "drives without an address go above the highest";

    // A real drive on the host, and one on the adapter of the host's low byte.
    const std::vector<std::pair<char, platform::ScsiAddress>> drives = {
        {'D', {static_cast<TSystemHost>(host), 0, 1, 0}}, {'E', {static_cast<TSystemHost>(host % 256), 0, 1, 0}}};
    EXPECT_EQ(LetterAtAddress(drives, host, 1, 0), 'D');
    EXPECT_EQ(LetterAtAddress(drives, host % 256, 1, 0), host < 256 ? 'D' : 'E');
  }
}

// Selected on a host of 255 or more, a drive is addressed: its commands go to the transport
// instead of being refused as if no drive were selected. No node stands behind the letter, so
// the pass-through leg fails in the system, which tells that it was asked.
TEST(HostNumbers, ADriveOnAHighHostIsSelectedAndItsCommandsAreSent) {
  for (const uint32_t host : kHighHosts) {
    SCOPED_TRACE(host);
    TSCSIDevice device;
    device.ASPIInitialized = true;
    device.UsingSPTI = true;
    device.Devices[0] = TDeviceEntry{'Q', 5, static_cast<THost>(host), 2, 0, {}};
    device.NoOfDevices = 1;
    EXPECT_FALSE(SelectDevice(device, 0));
    EXPECT_EQ(device.HaID, host);
    EXPECT_NE(device.LastWinError, 0u) << "refused before the transport";
    EXPECT_TRUE(device.NoDrive);
  }
}

// --- A library that completes a command after the wait for it ran out --------------------------

// The late library's own entry points, reached through a handle of the test's that is taken
// only while the library is loaded: a handle held from the start would keep it loaded by itself.
class LateLibrary {
 public:
  LateLibrary() : handle_(::dlopen(MORVIK_LATE_ASPI_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
    if (handle_ == nullptr) return;
    release_ = reinterpret_cast<void (*)()>(::dlsym(handle_, "LateAspiRelease"));
    waitCompleted_ = reinterpret_cast<unsigned (*)(unsigned, unsigned)>(::dlsym(handle_, "LateAspiWaitCompleted"));
    lastWritten_ = reinterpret_cast<int (*)()>(::dlsym(handle_, "LateAspiLastWritten"));
  }
  ~LateLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  LateLibrary(const LateLibrary&) = delete;
  LateLibrary& operator=(const LateLibrary&) = delete;

  [[nodiscard]] bool Loaded() const { return handle_ != nullptr; }
  // Lets the late commands complete and waits until `count` have, since the library was loaded.
  bool CompleteLate(unsigned count) {
    release_();
    return waitCompleted_(count, 5000) >= count;
  }
  // How many late commands have completed since the library was loaded.
  unsigned Completed() { return waitCompleted_(0, 0); }
  // The first byte of the data the last late write took.
  int LastWritten() const { return lastWritten_(); }

 private:
  void* handle_;
  void (*release_)() = nullptr;
  int (*lastWritten_)() = nullptr;
  unsigned (*waitCompleted_)(unsigned, unsigned) = nullptr;
};

// The device over the late library, with its one drive selected and a short wait for pending
// commands.
std::unique_ptr<TSCSIDevice> OpenLateDevice() {
  auto device = std::make_unique<TSCSIDevice>();
  if (!InitializeASPI(*device, true, MORVIK_LATE_ASPI_LIBRARY, "") || !SelectDevice(*device, 0)) return nullptr;
  device->PendingTimeoutMs = 50;
  return device;
}

constexpr uint8_t kCallersByte = 0xA5;
constexpr uint8_t kLateByte = 0x5A;  // what the late library writes into the buffer it holds

bool All(const std::vector<uint8_t>& bytes, uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

TEST(LibraryTransport, ARequestGivenUpOnNeverWritesIntoTheCallersBuffer) {
  const std::unique_ptr<TSCSIDevice> device = OpenLateDevice();
  ASSERT_NE(device, nullptr);
  std::vector<uint8_t> packet(32 * kSectorSize, kCallersByte);
  EXPECT_FALSE(ReadBlocks(*device, 0, 32, packet.data())) << "given up after the wait";
  LateLibrary library;
  ASSERT_TRUE(library.Loaded());
  ASSERT_TRUE(library.CompleteLate(1));
  EXPECT_TRUE(All(packet, kCallersByte)) << "the late data went into the caller's buffer, reused since";

  // A request the library completes within the wait brings its data back to the caller.
  device->PendingTimeoutMs = 10000;
  std::thread releaser([&library] {
    while (!library.CompleteLate(2)) {
    }
  });
  EXPECT_TRUE(ReadBlocks(*device, 0, 32, packet.data()));
  releaser.join();
  EXPECT_TRUE(All(packet, kLateByte));
}

// A write given up on takes, whenever the library gets to it, the data as it was sent: from memory
// of its own, or, where the caller vouches that its data stays (the writer's packets), from the
// caller's buffer, with the give-up counted so that the caller keeps that buffer as it is.
TEST(LibraryTransport, AWriteGivenUpOnTakesItsDataAsItWasSent) {
  constexpr uint8_t kReusedByte = 0x3C;
  for (const bool dataStays : {false, true}) {
    SCOPED_TRACE(dataStays ? "the caller's data stays" : "the caller reuses its buffer");
    const std::unique_ptr<TSCSIDevice> device = OpenLateDevice();
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> packet(32 * kSectorSize, kCallersByte);
    device->WriteDataStays = dataStays;
    EXPECT_FALSE(WriteBlocks(*device, 0, 32, static_cast<uint32_t>(packet.size()), packet.data()));
    EXPECT_EQ(device->RequestsGivenUp, 1u);
    if (!dataStays) std::fill(packet.begin(), packet.end(), kReusedByte);
    LateLibrary library;
    ASSERT_TRUE(library.Loaded());
    ASSERT_TRUE(library.CompleteLate(library.Completed() + 1));
    EXPECT_EQ(library.LastWritten(), kCallersByte);
  }
}

TEST(LibraryTransport, ReinitialisingWhileARequestIsOutstandingKeepsTheLibraryLoaded) {
  const std::unique_ptr<TSCSIDevice> device = OpenLateDevice();
  ASSERT_NE(device, nullptr);
  std::vector<uint8_t> packet(32 * kSectorSize, kCallersByte);
  EXPECT_FALSE(ReadBlocks(*device, 0, 32, packet.data()));
  morvik::test::TempTree tree;
  EXPECT_FALSE(InitializeASPI(*device, true, tree.Path("missing.so"), "")) << "the late library is let go of";
  LateLibrary library;
  ASSERT_TRUE(library.Loaded()) << "unloaded while it still holds a request it will complete";
  // The late write lands after the re-initialise, in memory still there for it.
  ASSERT_TRUE(library.CompleteLate(1));
  EXPECT_TRUE(All(packet, kCallersByte));
}

// --- The command log --------------------------------------------------------------------------------

TEST(CommandLog, LinesAreLaidOutAsDrivesAreComparedInTheField) {
  std::array<std::string, 256> names;
  InitCommandNames(names);
  uint8_t data[8] = {0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  SRB_ExecSCSICmd in = CommandBlock(kDataIn, {SCSI_READ_DISC_INFORMATION, 0, 0, 0, 0, 0, 0, 0, 8, 0}, data, 8);
  in.SRB_Status = SS_COMP;
  in.SRB_Target = 3;
  const TLogTime time{7, 5, 42};
  EXPECT_EQ(CommandLogLine(in, names[0x51], time, false, 0),
            "07:05:042 READ DISC INFORMATION  (51) {48:0A} - 0:3:0 <01> [00008] "
            "00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 | 00 08 00 00 00 00 00 00 00:00\r\n");

  SRB_ExecSCSICmd none = CommandBlock(kNoData, {SCSI_TEST_UNIT_READY, 0, 0, 0, 0, 0}, nullptr, 0);
  none.SRB_Status = SS_ERR;
  none.SenseArea[12] = 0x3A;
  none.SenseArea[13] = 0x01;
  EXPECT_EQ(CommandLogLine(none, names[0x00], time, true, 5),
            "07:05:042 TEST UNIT READY        (00) {40:06} - 0:0:0 <04> [00000] "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | 3A:01, 5\r\n")
      << "no data: the sense pair right after the bar; the pass-through way adds the OS error";

  std::vector<uint8_t> packet(65536, 0xAB);
  SRB_ExecSCSICmd out = CommandBlock(kDataOut, {SCSI_WRITE10, 0, 0, 0, 0, 0x20, 0, 0, 0x20, 0}, packet.data(), 65536);
  out.SRB_Status = SS_COMP;
  const std::string line = CommandLogLine(out, names[0x2A], time, false, 0);
  EXPECT_NE(line.find("WRITE (10)             (2A) {50:0A} - 0:0:0 <01> [10000] 00 00 00 00 20 00 00 20 "), std::string::npos);
  std::size_t shown = 0;
  for (std::size_t at = line.find("AB "); at != std::string::npos; at = line.find("AB ", at + 3)) ++shown;
  EXPECT_EQ(shown, 100u) << "a 64 KiB write shows its first 100 bytes";

  SRB_ExecSCSICmd unnamed = CommandBlock(kNoData, {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, 0);
  EXPECT_EQ(CommandLogLine(unnamed, names[0xEE], time, false, 0).substr(0, 15), "07:05:042  (EE)")
      << "an opcode without a name leaves two blanks";

  std::vector<uint8_t> odd(16, 1);
  SRB_ExecSCSICmd misaligned = CommandBlock(kDataIn, {SCSI_INQUIRY, 0, 0, 0, 4, 0}, odd.data() + 1, 4);
  EXPECT_EQ(CommandLogLine(misaligned, names[0x12], time, false, 0).rfind("- NAL -> ", 0), 0u);
}

TEST(CommandLog, TheLibraryLogHasTheSearchAndEveryCommand) {
  VirtualDrives drives;
  drives.Add('E');
  const std::string log = drives.Folder() + "/commands.log";
  {
    TSCSIDevice device;
    ASSERT_TRUE(InitializeASPI(device, true, MORVIK_VRECORDER_LIBRARY, log));
    ASSERT_TRUE(SelectDevice(device, 0));
    TestUnitReady(device);
  }
  const std::vector<std::string> lines = LinesOf(log);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "GetKilnBVersion\r");
  // Time, a 22-character name, the opcode, flags and CDB length, the address, status and length,
  // fifteen CDB bytes, the data and the sense pair, CR LF.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_GT(line.size(), 100u) << line;
    EXPECT_EQ(line[2], ':') << line;
    EXPECT_EQ(line[5], ':') << line;
    EXPECT_EQ(line.substr(32, 2), " (") << line;
    EXPECT_EQ(line.substr(36, 2), ") ") << line;
    EXPECT_EQ(line[38], '{') << line;
    const std::size_t bar = line.find("| ");
    ASSERT_NE(bar, std::string::npos) << line;
    EXPECT_EQ(line.find("] "), bar - 15 * 3 - 2) << "fifteen CDB bytes before the bar: " << line;
    EXPECT_EQ(line.back(), '\r');
  }
  EXPECT_NE(lines.back().find("TEST UNIT READY"), std::string::npos);
  EXPECT_NE(lines.back().find("| 3A:01\r"), std::string::npos) << "the library's way: no OS error after the sense";
}

TEST(CommandLog, ALogThatCannotBeCreatedLeavesLoggingOff) {
  VirtualDrives drives;
  drives.Add('E');
  TSCSIDevice device;
  EXPECT_TRUE(InitializeASPI(device, true, MORVIK_VRECORDER_LIBRARY, "/nonexistent/folder/log"));
  EXPECT_EQ(device.fdbg, nullptr);
  EXPECT_EQ(DeviceCount(device), 1);
}

}  // namespace
}  // namespace kbp
