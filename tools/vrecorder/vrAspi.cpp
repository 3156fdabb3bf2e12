// The ASPI-style entry points of libwnaspi32.so: host adapter inquiry, drive information and
// command execution for the drives of the state folder. Commands complete at once; the
// completion event of a request is signalled only for a command that answered pending.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "engine/device/kbpSCSIDefs.h"
#include "tools/vrecorder/vrDrives.h"
#include "tools/vrecorder/vrMmc.h"

namespace vrecorder {

namespace {

constexpr uint8_t kHostAdapters = 1;

struct TLibraryState {
  std::mutex lock;
  std::vector<TDriveConfig> drives;
  bool loaded = false;
  std::map<char, TDriveSession> sessions;  // by letter, for as long as the library is loaded
};

TLibraryState& State() {
  static TLibraryState state;
  return state;
}

void LoadIfNeeded(TLibraryState& state) {
  if (state.loaded) return;
  state.drives = LoadDrives(StateFolder());
  state.loaded = true;
}

const TDriveConfig* DriveAt(const TLibraryState& state, uint8_t haId, uint8_t target, uint8_t lun) {
  for (const TDriveConfig& d : state.drives) {
    if (d.HaId == haId && d.Target == target && d.Lun == lun) return &d;
  }
  return nullptr;
}

uint32_t HostAdapterInquiry(kbp::SRB_HAInquiry& srb) {
  if (srb.SRB_HaId >= kHostAdapters) return srb.SRB_Status = kbp::SS_INVALID_HA;
  srb.HA_Count = kHostAdapters;
  srb.HA_SCSI_ID = 7;  // the adapter's own id, above the drives' targets
  std::memset(srb.HA_ManagerId, ' ', sizeof srb.HA_ManagerId);
  std::memcpy(srb.HA_ManagerId, "MORVIK VRECORDER", 16);
  std::memset(srb.HA_Identifier, ' ', sizeof srb.HA_Identifier);
  std::memcpy(srb.HA_Identifier, "VIRTUAL", 7);
  return srb.SRB_Status = kbp::SS_COMP;
}

uint32_t DiskInfo(TLibraryState& state, kbp::TSRB_GetDiskInfo& srb) {
  const TDriveConfig* drive = DriveAt(state, srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
  if (drive == nullptr) return srb.SRB_Status = kbp::SS_NO_DEVICE;
  srb.SRB_Int13HDriveInfo = static_cast<uint8_t>(drive->Letter - 'A');
  return srb.SRB_Status = kbp::SS_COMP;
}

uint32_t ExecuteScsi(TLibraryState& state, kbp::SRB_ExecSCSICmd& srb) {
  const TDriveConfig* drive = DriveAt(state, srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
  if (drive == nullptr) return srb.SRB_Status = kbp::SS_NO_DEVICE;
  const TCommandOutcome outcome =
      Execute(*drive, state.sessions[drive->Letter], srb.CDBByte, srb.SRB_BufPointer,
              srb.SRB_BufPointer != nullptr ? srb.SRB_BufLen : 0);
  srb.SRB_TargStat = outcome.TargetStatus;
  srb.SRB_HaStat = 0;
  std::memset(srb.SenseArea, 0, sizeof srb.SenseArea);
  if (outcome.TargetStatus != kbp::STATUS_GOOD) {
    std::memcpy(srb.SenseArea, outcome.Sense.data(), std::min<std::size_t>(srb.SRB_SenseLen, outcome.Sense.size()));
    return srb.SRB_Status = kbp::SS_ERR;
  }
  return srb.SRB_Status = kbp::SS_COMP;
}

}  // namespace

}  // namespace vrecorder

extern "C" __attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() {
  vrecorder::TLibraryState& state = vrecorder::State();
  const std::lock_guard guard(state.lock);
  // Drives added since the last call are seen: the folder is read again.
  state.loaded = false;
  vrecorder::LoadIfNeeded(state);
  return (uint32_t{kbp::SS_COMP} << 8) | vrecorder::kHostAdapters;
}

extern "C" __attribute__((visibility("default"))) uint32_t SendASPI32Command(void* request) {
  if (request == nullptr) return kbp::SS_ERR;
  vrecorder::TLibraryState& state = vrecorder::State();
  const std::lock_guard guard(state.lock);
  vrecorder::LoadIfNeeded(state);
  auto* bytes = static_cast<uint8_t*>(request);
  switch (bytes[0]) {
    case kbp::SC_HA_INQUIRY: return vrecorder::HostAdapterInquiry(*static_cast<kbp::SRB_HAInquiry*>(request));
    case kbp::SC_GET_DISK_INFO: return vrecorder::DiskInfo(state, *static_cast<kbp::TSRB_GetDiskInfo*>(request));
    case kbp::SC_EXEC_SCSI_CMD: return vrecorder::ExecuteScsi(state, *static_cast<kbp::SRB_ExecSCSICmd*>(request));
    default: return bytes[1] = kbp::SS_INVALID_CMD;
  }
}
