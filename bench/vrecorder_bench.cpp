// What the virtual recorder costs over a plain file write: a blank DVD+R of 2 GiB written whole
// through libwnaspi32.so in WRITE (10) packets of 64 KiB, against pwrite of the same packets into
// a fresh file on the same file system. One iteration is one whole disc (or file); the blank disc
// is put in, and the file made, outside the timed region.
//
// The drive and the file live in a temporary folder under $TMPDIR (else /tmp), removed at the
// end; point TMPDIR at the disk to be measured. Both write into the page cache: nothing is
// synced, and each disc or file is deleted (its dirty pages dropped) before the next one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/kbpSCSIDefs.h"
#include "platform/dynlib.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrDrives.h"
#include "tools/vrecorder/vrStore.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kDiscBlocks = 1048576;  // 2 GiB
constexpr uint32_t kPacketBlocks = 32;     // 64 KiB
constexpr std::size_t kPacketBytes = std::size_t{kPacketBlocks} * kBlock;
constexpr int64_t kDiscBytes = int64_t{kDiscBlocks} * kBlock;
constexpr char kLetter = 'V';
constexpr uint8_t kTarget = 0;  // the first drive of the adapter

// A temporary folder under $TMPDIR, removed with the object.
class TScratchFolder {
 public:
  TScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "morvik-vrecorder-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  [[nodiscard]] bool Made() const { return !path_.empty(); }
  [[nodiscard]] const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// A 64 KiB packet of a pattern that is neither zeros nor one repeated byte.
std::vector<uint8_t> Packet() {
  std::vector<uint8_t> packet(kPacketBytes);
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  return packet;
}

// One drive with letter V in a state folder of its own, and the library loaded over it. Made
// once per process: the library keeps its drives and their sessions for as long as it is loaded.
class TVirtualDrive {
 public:
  TVirtualDrive() {
    if (!scratch_.Made()) {
      error_ = "cannot make a temporary folder under $TMPDIR";
      return;
    }
    stateFolder_ = (scratch_.Path() / "state").string();
    ::setenv("MORVIK_VRECORDER_DIR", stateFolder_.c_str(), 1);
    vrecorder::TDriveConfig drive;
    drive.Letter = kLetter;
    drive.Target = kTarget;
    if (!vrecorder::SaveDrive(stateFolder_, drive, error_)) return;
    store_ = std::make_unique<vrecorder::TDriveStore>(vrecorder::DriveFolder(stateFolder_, kLetter));
    if (!library_.Open(MORVIK_VRECORDER_LIBRARY)) {
      error_ = library_.Error();
      return;
    }
    const auto support = reinterpret_cast<kbp::TGetASPI32SupportInfo>(library_.Symbol("GetASPI32SupportInfo"));
    send_ = reinterpret_cast<kbp::TSendASPI32Command>(library_.Symbol("SendASPI32Command"));
    if (support == nullptr || send_ == nullptr) {
      error_ = library_.Error();
      send_ = nullptr;
      return;
    }
    if (((support() >> 8) & 0xFF) != kbp::SS_COMP) {
      error_ = "GetASPI32SupportInfo did not complete";
      send_ = nullptr;
      return;
    }
    TestUnitReady();  // the power-on attention, answered once
  }

  [[nodiscard]] bool Ready() const { return send_ != nullptr; }
  [[nodiscard]] const std::string& Error() const { return error_; }

  // Takes out whatever disc the drive holds (its sectors go with it, dirty pages included) and
  // puts in a blank DVD+R of the benchmark's size, then lets the drive report any attention the
  // change raises.
  bool InsertBlank() {
    std::string error;
    if (!store_->Lock(2000, error)) return Failed(error);
    const bool inserted = store_->RemoveMedium(error) &&
                          store_->SaveMedium(vrecorder::BlankDisc(vrecorder::TMediumKind::DvdPlusR, kDiscBlocks), error);
    store_->Unlock();
    if (!inserted) return Failed(error);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (TestUnitReady() == kbp::SS_COMP) return true;
    }
    return Failed("the drive does not become ready with the blank disc");
  }

  // Takes the disc out, so that its 2 GiB leave the page cache before the next benchmark.
  bool Eject() {
    std::string error;
    if (!store_->Lock(2000, error)) return Failed(error);
    const bool removed = store_->RemoveMedium(error);
    store_->Unlock();
    return removed || Failed(error);
  }

  uint32_t TestUnitReady() {
    kbp::SRB_ExecSCSICmd srb = Command({kbp::SCSI_TEST_UNIT_READY, 0, 0, 0, 0, 0}, kbp::SRB_DIR_IN, nullptr, 0);
    return send_(&srb);
  }

  // WRITE (10) of `blocks` blocks at `lba` from `data`; the block's status, with the sense of a
  // refusal in `srb`.
  uint32_t Write10(uint32_t lba, uint16_t blocks, uint8_t* data, kbp::SRB_ExecSCSICmd& srb) {
    srb = Command({kbp::SCSI_WRITE10, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                   static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0, static_cast<uint8_t>(blocks >> 8),
                   static_cast<uint8_t>(blocks), 0},
                  kbp::SRB_DIR_OUT, data, uint32_t{blocks} * kBlock);
    return send_(&srb);
  }

 private:
  static kbp::SRB_ExecSCSICmd Command(std::initializer_list<uint8_t> cdb, uint8_t direction, uint8_t* buffer,
                                      uint32_t length) {
    kbp::SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = kbp::SC_EXEC_SCSI_CMD;
    srb.SRB_Target = kTarget;
    srb.SRB_Flags = direction;
    srb.SRB_BufPointer = buffer;
    srb.SRB_BufLen = length;
    srb.SRB_SenseLen = kbp::kSenseLength;
    srb.SRB_CDBLen = static_cast<uint8_t>(cdb.size());
    std::memcpy(srb.CDBByte, cdb.begin(), cdb.size());
    return srb;
  }

  bool Failed(const std::string& why) {
    error_ = why;
    return false;
  }

  TScratchFolder scratch_;  // first made, last removed: it holds the drive's files
  std::string stateFolder_;
  std::unique_ptr<vrecorder::TDriveStore> store_;
  platform::DynamicLibrary library_;
  kbp::TSendASPI32Command send_ = nullptr;
  std::string error_;
};

TVirtualDrive& Drive() {
  static TVirtualDrive drive;
  return drive;
}

std::string SenseText(const kbp::SRB_ExecSCSICmd& srb) {
  char text[96];
  std::snprintf(text, sizeof text, "status %02X, target status %02X, host status %02X, sense %X/%02X/%02X",
                srb.SRB_Status, srb.SRB_TargStat, srb.SRB_HaStat, srb.SenseArea[2] & 0x0F, srb.SenseArea[12],
                srb.SenseArea[13]);
  return text;
}

// The whole blank disc in WRITE (10) packets of 64 KiB, each at the next writable address.
void BM_VrecorderWriteDvdPlusR(benchmark::State& state) {
  TVirtualDrive& drive = Drive();
  if (!drive.Ready()) {
    state.SkipWithError(("virtual drive: " + drive.Error()).c_str());
    return;
  }
  std::vector<uint8_t> packet = Packet();
  kbp::SRB_ExecSCSICmd srb{};
  for (auto _ : state) {
    state.PauseTiming();
    const bool inserted = drive.InsertBlank();
    state.ResumeTiming();
    if (!inserted) {
      state.SkipWithError(("inserting a blank disc: " + drive.Error()).c_str());
      break;
    }
    for (uint32_t lba = 0; lba < kDiscBlocks; lba += kPacketBlocks) {
      if (drive.Write10(lba, kPacketBlocks, packet.data(), srb) != kbp::SS_COMP) {
        state.SkipWithError(("WRITE (10) at " + std::to_string(lba) + ": " + SenseText(srb)).c_str());
        break;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * kDiscBytes);
  if (!drive.Eject()) state.SkipWithError(("ejecting the disc: " + drive.Error()).c_str());
}
BENCHMARK(BM_VrecorderWriteDvdPlusR)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same packets with pwrite into a fresh file of the same folder: the floor the library's
// write path is measured against.
void BM_PwriteFile(benchmark::State& state) {
  const TScratchFolder scratch;
  if (!scratch.Made()) {
    state.SkipWithError("cannot make a temporary folder under $TMPDIR");
    return;
  }
  const std::string path = (scratch.Path() / "sectors").string();
  std::vector<uint8_t> packet = Packet();
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(path.c_str());  // a fresh file, as a blank disc starts an empty sectors file
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    state.ResumeTiming();
    if (fd < 0) {
      state.SkipWithError(("cannot create " + path + ": " + std::strerror(errno)).c_str());
      break;
    }
    bool written = true;
    for (int64_t offset = 0; offset < kDiscBytes && written; offset += static_cast<int64_t>(kPacketBytes)) {
      written = ::pwrite(fd, packet.data(), kPacketBytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(kPacketBytes);
    }
    ::close(fd);
    if (!written) {
      state.SkipWithError(("pwrite into " + path + ": " + std::strerror(errno)).c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kDiscBytes);
  ::unlink(path.c_str());
}
BENCHMARK(BM_PwriteFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
