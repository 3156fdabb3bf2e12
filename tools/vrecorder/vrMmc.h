// The commands a virtual drive answers, as a real one would: a reply cut to the allocation
// length, CHECK CONDITION with fixed-format sense data for what it refuses, unit attentions
// reported once by the next command that is not INQUIRY or REQUEST SENSE, not ready with
// progress while a blank or format runs, and the faults it is told to show.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrReplies.h"
#include "tools/vrecorder/vrStore.h"

namespace vrecorder {

// Fixed-format sense data: 18 bytes, response code 70h.
using TSenseBytes = std::array<uint8_t, 18>;

TSenseBytes MakeSense(uint8_t key, uint8_t asc, uint8_t ascq);
inline TSenseBytes MakeSense(const TSense& s) { return MakeSense(s.Key, s.Asc, s.Ascq); }

struct TCommandOutcome {
  uint8_t TargetStatus = 0;  // GOOD, CHECK CONDITION or BUSY
  uint8_t HostStatus = 0;    // HASTAT_DO_DU when the buffer does not fit the transfer
  bool NoDevice = false;     // the drive is gone (removed, or its file unreadable)
  uint32_t Transferred = 0;  // bytes of the reply written to the buffer
  TSenseBytes Sense{};       // what CHECK CONDITION reports
};

// What one program (an initiator: a process that loaded the library, or the kernel behind an
// attached drive) keeps of a drive between its commands. The drive's own news, the power-on and
// new-disc attentions and the media event last reported, live in its store (TDriveStore::
// TakePowerOn, TakeNewDisc, MediaEventSerial), so that each is reported once, to whichever
// program asks first.
struct TDriveSession {
  TSenseBytes LastSense{};            // for REQUEST SENSE: the sense of this program's last failed command
  // The write parameters and the simulated disc hold for one disc and one power cycle: a disc
  // put in or a reset seen by another program ends them too.
  uint32_t DiscSerial = kNoSerial;    // the disc they were set for
  uint32_t PowerCycles = 0;           // the drive's reset count they were set at
  std::optional<TPage05> Page05;      // set by MODE SELECT; the medium's default otherwise
  bool Prevent = false;               // PREVENT MEDIUM REMOVAL, held per program as SCSI holds it per initiator
  uint16_t ReadSpeed = 0;             // current speeds, kB/s; 0: the fastest
  uint16_t WriteSpeed = 0;
  uint64_t BufferBytes = 0;           // the drive buffer's fill, at BufferAtMs
  uint64_t BufferAtMs = 0;
  std::optional<TDisc> Simulation;    // the disc as a test write sees it; nothing of it is recorded
  std::optional<TCueSheet> CueSheet;  // sent for a session at once, laid onto the disc by its first write
  std::optional<uint32_t> LastRead;   // the last block read from this disc: where the head rests
};

struct TCommand {
  const uint8_t* Cdb = nullptr;  // 16 bytes
  uint8_t* Buffer = nullptr;
  uint32_t Length = 0;           // bytes the buffer holds
};

// Runs one command on the drive of `store`, whose lock the caller holds, and traces it when the
// drive is told to.
TCommandOutcome Execute(TDriveStore& store, TDriveSession& session, const TCommand& command);

// Runs one command under the drive's lock, waiting up to `lockWaitMs` for another process's
// command: a drive held longer answers that it is busy with an operation, a drive removed
// meanwhile that there is no device.
TCommandOutcome ExecuteLocked(TDriveStore& store, TDriveSession& session, const TCommand& command, int lockWaitMs);

// One line of the trace file for a command and its outcome.
std::string TraceLine(const uint8_t* cdb, uint32_t length, const TCommandOutcome& outcome);

}  // namespace vrecorder
