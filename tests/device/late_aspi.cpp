// A small ASPI-style library that stands for an outside library which completes a command long
// after its host gave up waiting. One adapter with one CD/DVD device at target 0, LUN 0; every
// command completes at once with zeroed data, except READ (10) and WRITE (10), which are
// answered pending and completed from a thread of the library only when the test releases it:
// the thread then fills the whole buffer of a read with kLateByte, as a drive's data would, or
// takes the first byte of a write's buffer, as a drive would take its data, and signals the event.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/device/kbpSCSIDefs.h"

namespace {

constexpr uint8_t kLateByte = 0x5A;

struct TState {
  std::mutex Lock;
  std::condition_variable Changed;
  unsigned Released = 0;   // releases asked for by the test
  unsigned Waiting = 0;    // late commands not yet released
  unsigned Completed = 0;  // late commands written and signalled
  int LastWritten = -1;    // the first byte of the last late write's data
};

TState& State() {
  // Never destroyed: a late thread may still use it while the process ends.
  static auto* state = new TState;
  return *state;
}

uint32_t CompleteAtOnce(kbp::SRB_ExecSCSICmd& srb) {
  if ((srb.SRB_Flags & kbp::SRB_DIR_IN) != 0 && srb.SRB_BufLen > 0) {
    std::memset(srb.SRB_BufPointer, 0, srb.SRB_BufLen);
    if (srb.CDBByte[0] == kbp::SCSI_INQUIRY) srb.SRB_BufPointer[0] = 5;  // a CD/DVD device
  }
  srb.SRB_TargStat = kbp::STATUS_GOOD;
  srb.SRB_HaStat = kbp::HASTAT_OK;
  return srb.SRB_Status = kbp::SS_COMP;
}

// Waits for the test's release, then completes the block the way a drive's late answer would.
void CompleteLate(kbp::SRB_ExecSCSICmd* srb, unsigned ticket) {
  TState& state = State();
  {
    std::unique_lock guard(state.Lock);
    state.Changed.wait(guard, [&] { return state.Released >= ticket; });
  }
  const bool write = srb->CDBByte[0] == kbp::SCSI_WRITE10;
  const int written = write ? srb->SRB_BufPointer[0] : -1;
  if (!write) std::memset(srb->SRB_BufPointer, kLateByte, srb->SRB_BufLen);
  srb->SRB_TargStat = kbp::STATUS_GOOD;
  srb->SRB_Status = kbp::SS_COMP;
  srb->SRB_PostProc->Signal(srb->SRB_PostProc);
  const std::lock_guard guard(state.Lock);
  --state.Waiting;
  ++state.Completed;
  if (write) state.LastWritten = written;
  state.Changed.notify_all();
}

uint32_t ExecuteScsi(kbp::SRB_ExecSCSICmd& srb) {
  if (srb.SRB_HaId != 0 || srb.SRB_Target != 0 || srb.SRB_Lun != 0) return srb.SRB_Status = kbp::SS_NO_DEVICE;
  const bool late = srb.CDBByte[0] == kbp::SCSI_READ10 || srb.CDBByte[0] == kbp::SCSI_WRITE10;
  if (!late || srb.SRB_PostProc == nullptr) return CompleteAtOnce(srb);
  TState& state = State();
  unsigned ticket = 0;
  {
    const std::lock_guard guard(state.Lock);
    ++state.Waiting;
    ticket = state.Released + state.Waiting;
  }
  srb.SRB_Status = kbp::SS_PENDING;
  std::thread(CompleteLate, &srb, ticket).detach();
  return kbp::SS_PENDING;
}

}  // namespace

#define LATE_ASPI_EXPORT extern "C" __attribute__((visibility("default")))

LATE_ASPI_EXPORT uint32_t GetASPI32SupportInfo() { return (uint32_t{kbp::SS_COMP} << 8) | 1u; }

LATE_ASPI_EXPORT uint32_t SendASPI32Command(void* block) {
  // The command code is the first byte of every kind of block; the kinds differ in alignment.
  auto* bytes = static_cast<uint8_t*>(block);
  switch (bytes[0]) {
    case kbp::SC_HA_INQUIRY:
      static_cast<kbp::SRB_HAInquiry*>(block)->HA_Count = 1;
      return bytes[1] = kbp::SS_COMP;
    case kbp::SC_EXEC_SCSI_CMD: return ExecuteScsi(*static_cast<kbp::SRB_ExecSCSICmd*>(block));
    default: return bytes[1] = kbp::SS_INVALID_SRB;
  }
}

// The test's side: lets every late command waiting now complete, and tells how many have.
LATE_ASPI_EXPORT void LateAspiRelease() {
  TState& state = State();
  const std::lock_guard guard(state.Lock);
  state.Released += state.Waiting;
  state.Changed.notify_all();
}

// Waits up to `timeoutMs` for `count` late commands to have completed since the library was
// loaded; the number completed.
LATE_ASPI_EXPORT unsigned LateAspiWaitCompleted(unsigned count, unsigned timeoutMs) {
  TState& state = State();
  std::unique_lock guard(state.Lock);
  state.Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return state.Completed >= count; });
  return state.Completed;
}

// The first byte of the data of the last late write, as the library took it; -1 before any.
LATE_ASPI_EXPORT int LateAspiLastWritten() {
  TState& state = State();
  const std::lock_guard guard(state.Lock);
  return state.LastWritten;
}
