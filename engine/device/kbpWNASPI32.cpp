// The library leg: an ASPI-style library (the virtual recorder's by default) loaded with dlopen,
// its adapters scanned for CD/DVD devices, and commands sent through its entry point. A command
// the library answers pending is waited for on its completion event, within a bound.
#include "engine/device/kbpWNASPI32.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/device/kbpCommandLog.h"
#include "engine/device/kbpTransport.h"
#include "platform/drives.h"
#include "platform/dynlib.h"
#include "platform/sgio.h"

namespace kbp {

namespace {

constexpr uint8_t kTargets = 8;
constexpr uint8_t kLuns = 7;  // the scan asks LUNs 0 to 6
constexpr uint8_t kDefaultAdapters = 7;
constexpr uint8_t kCdDvdDevice = 5;

}  // namespace

// One request on its way through the library: the block, the event it is signalled by, and
// the data memory the library reads and writes, all of its own. The caller's buffer is never
// handed to the library, so a request given up on cannot write into memory the caller has
// since reused; and the request holds the library while the library may still complete it.
struct TLibraryRequest {
  TCompletionEvent Event;
  std::mutex Lock;
  std::condition_variable Done;
  bool Signalled = false;
  SRB_ExecSCSICmd Block{};
  std::vector<uint8_t> Data;
  std::shared_ptr<platform::DynamicLibrary> Library;  // set once the request is abandoned

  TLibraryRequest() {
    Event.Signal = [](TCompletionEvent* event) {
      auto* self = reinterpret_cast<TLibraryRequest*>(event);  // Event is the first member
      const std::lock_guard guard(self->Lock);
      self->Signalled = true;
      self->Done.notify_all();
    };
  }
};
static_assert(offsetof(TLibraryRequest, Event) == 0);

namespace {

// Requests whose wait ran out: the library still holds their addresses and may complete them
// at any time, so they, their memory and the library stay for as long as the program runs.
// Never destroyed, not even at exit, when the library's threads may still be inside it.
void KeepForTheLibrary(std::shared_ptr<TLibraryRequest> request) {
  static std::mutex lock;
  static auto* abandoned = new std::vector<std::shared_ptr<TLibraryRequest>>;
  const std::lock_guard guard(lock);
  abandoned->push_back(std::move(request));
}

bool HasData(const SRB_ExecSCSICmd& srb) { return srb.SRB_BufPointer != nullptr && srb.SRB_BufLen > 0; }

// The device's request, ready for the next command: the previous one completed, so the
// library is done with it and its memory serves again.
TLibraryRequest& ReusableRequest(TSCSIDevice& device) {
  if (device.LibraryRequest == nullptr) device.LibraryRequest = std::make_shared<TLibraryRequest>();
  TLibraryRequest& request = *device.LibraryRequest;
  request.Signalled = false;
  return request;
}

// The caller's block in the request, pointing at the request's own data. The data goes in
// whatever the direction, so that bytes a short reply leaves alone come back as they were.
// Data to be written stays where it is when the caller vouches that it stays there, unchanged,
// however late a given-up request reads it: the writer's packets, one WRITE (10) each, are not
// copied a second time on their way to the drive.
void LoadRequest(TLibraryRequest& request, const SRB_ExecSCSICmd& srb, bool dataStays) {
  request.Block = srb;
  request.Block.SRB_PostProc = &request.Event;
  if (!HasData(srb) || (dataStays && (srb.SRB_Flags & SRB_DIR_OUT) != 0)) return;
  if (request.Data.size() < srb.SRB_BufLen) request.Data.resize(srb.SRB_BufLen);
  std::memcpy(request.Data.data(), srb.SRB_BufPointer, srb.SRB_BufLen);
  request.Block.SRB_BufPointer = request.Data.data();
}

// The results back in the caller's block, and the data that came from the drive in the
// caller's buffer; a write's data did not change on the way.
void UnloadRequest(const TLibraryRequest& request, SRB_ExecSCSICmd& srb) {
  uint8_t* const buffer = srb.SRB_BufPointer;
  TCompletionEvent* const event = srb.SRB_PostProc;
  const bool dataOut = (srb.SRB_Flags & SRB_DIR_OUT) != 0;
  srb = request.Block;
  srb.SRB_BufPointer = buffer;
  srb.SRB_PostProc = event;
  if (HasData(srb) && !dataOut) std::memcpy(buffer, request.Data.data(), srb.SRB_BufLen);
}

// Sends a block and, when the library answers pending, waits for its event. False when the
// wait ran out; the request is then left to the library, which may still complete it, and
// the caller's block and buffer are not touched again.
bool SendAndWait(TSCSIDevice& device, TSendASPI32Command send, SRB_ExecSCSICmd& srb) {
  TLibraryRequest& request = ReusableRequest(device);
  LoadRequest(request, srb, device.WriteDataStays);
  const uint32_t answer = send(&request.Block);
  if (answer == SS_PENDING) {
    std::unique_lock guard(request.Lock);
    const bool done = request.Done.wait_for(guard, std::chrono::milliseconds(device.PendingTimeoutMs),
                                            [&] { return request.Signalled; });
    if (!done) {
      guard.unlock();
      request.Library = device.AspiLibrary;
      KeepForTheLibrary(std::move(device.LibraryRequest));
      ++device.RequestsGivenUp;
      srb.SRB_Status = SS_ERR;
      return false;
    }
  }
  UnloadRequest(request, srb);
  return true;
}

// The library to load: a path as given, else the default name beside the program (in the build
// tree), else in the private folder the installed programs keep it in, else on the library path.
std::string LibraryToLoad(const std::string& given) {
  if (!given.empty()) return given;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const std::filesystem::path& folder :
         {self.parent_path(), self.parent_path() / MORVIK_PRIVATE_LIBDIR_FROM_BINDIR}) {
      const std::filesystem::path candidate = (folder / kDefaultAspiLibrary).lexically_normal();
      if (std::filesystem::exists(candidate, ec)) return candidate.string();
    }
  }
  return kDefaultAspiLibrary;
}

// The letter of a real drive at this address, '?' when none.
char FindDriveLetter(uint8_t haId, uint8_t target, uint8_t lun) {
  std::vector<std::pair<char, platform::ScsiAddress>> addressed;
  for (const platform::OpticalDrive& drive : platform::OpticalDrives()) {
    const int fd = platform::OpenDeviceNode(drive.Node, nullptr);
    if (fd < 0) continue;
    const std::optional<platform::ScsiAddress> address = platform::ScsiAddressOf(fd);
    ::close(fd);
    if (address) addressed.emplace_back(drive.Letter, *address);
  }
  return LetterAtAddress(addressed, haId, target, lun);
}

}  // namespace

char LetterAtAddress(const std::vector<std::pair<char, platform::ScsiAddress>>& drives, uint32_t haId, uint8_t target,
                     uint8_t lun) {
  for (const auto& [letter, address] : drives) {
    if (address.Host == haId && address.Target == target && address.Lun == lun) return letter;
  }
  return '?';
}

uint8_t SendThroughLibrary(TSCSIDevice& device, SRB_ExecSCSICmd& srb) {
  if (device.SendASPI32Command == nullptr) {
    srb.SRB_Status = SS_ERR;
    return SS_ERR;
  }
  if (!SendAndWait(device, device.SendASPI32Command, srb)) {
    LogText(device, "The library did not complete a command within " + std::to_string(device.PendingTimeoutMs) +
                        " ms\r\n");
  }
  return srb.SRB_Status;
}

bool ScanLibraryDrives(TSCSIDevice& device, const std::string& aspiLibraryPath) {
  device.NoOfDevices = 0;
  auto library = std::make_shared<platform::DynamicLibrary>();
  const std::string path = LibraryToLoad(aspiLibraryPath);
  if (!library->Open(path)) {
    LogText(device, "Cannot load " + path + ": " + library->Error() + "\r\n");
    return false;
  }
  const auto support = reinterpret_cast<TGetASPI32SupportInfo>(library->Symbol("GetASPI32SupportInfo"));
  const auto send = reinterpret_cast<TSendASPI32Command>(library->Symbol("SendASPI32Command"));
  if (support == nullptr || send == nullptr) {
    LogText(device, path + " is not an ASPI library: " + library->Error() + "\r\n");
    return false;
  }
  if (support() == 0) return false;
  device.AspiLibrary = std::move(library);
  device.SendASPI32Command = send;
  device.ASPIInitialized = true;

  SRB_HAInquiry adapters{};
  adapters.SRB_Cmd = SC_HA_INQUIRY;
  send(&adapters);
  const uint8_t adapterCount = adapters.HA_Count != 0 ? adapters.HA_Count : kDefaultAdapters;

  for (uint8_t ha = 0; ha < adapterCount; ++ha) {
    for (uint8_t target = 0; target < kTargets; ++target) {
      for (uint8_t lun = 0; lun < kLuns && device.NoOfDevices < kMaxDevices; ++lun) {
        uint8_t* reply = device.tmpBuffer();
        std::memset(reply, 0, 64);
        SRB_ExecSCSICmd srb{};
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_HaId = ha;
        srb.SRB_Target = target;
        srb.SRB_Lun = lun;
        srb.SRB_Flags = SRB_EVENT_NOTIFY | SRB_DIR_IN;
        srb.SRB_BufLen = 64;
        srb.SRB_BufPointer = reply;
        srb.SRB_SenseLen = kSenseLength;
        srb.SRB_CDBLen = 6;
        srb.CDBByte[0] = SCSI_INQUIRY;
        srb.CDBByte[4] = 64;
        if (!SendAndWait(device, send, srb)) continue;
        if (srb.SRB_Status != SS_COMP || reply[0] != kCdDvdDevice) continue;
        TDeviceEntry& entry = device.Devices[device.NoOfDevices];
        entry = TDeviceEntry{};
        entry.HaId = ha;
        entry.Target = target;
        entry.Lun = lun;
        entry.DeviceType = kCdDvdDevice;
        entry.DriveLetter = FindDriveLetter(ha, target, lun);
        device.srbdi = TSRB_GetDiskInfo{};
        device.srbdi.SRB_Cmd = SC_GET_DISK_INFO;
        device.srbdi.SRB_HaId = ha;
        device.srbdi.SRB_Target = target;
        device.srbdi.SRB_Lun = lun;
        if (send(&device.srbdi) == SS_COMP) entry.DriveLetter = static_cast<char>('A' + device.srbdi.SRB_Int13HDriveInfo);
        const std::string name = DeviceNameOf(ha, target, lun, entry.DriveLetter, reply, true);
        std::strncpy(entry.Name.data(), name.c_str(), entry.Name.size() - 1);
        ++device.NoOfDevices;
      }
    }
  }
  return true;
}

}  // namespace kbp
