// Reading a CD the way copy and rescue programs read it: READ CD (BEh) and READ CD MSF (B9h),
// whose CDB selects which parts of each 2352-byte sector, and of its sub-channel, come back;
// and READ SUB-CHANNEL (42h), the drive's current position, the disc's media catalogue number
// and a track's ISRC. Every track this recorder writes is Mode 1 data, so every sector it
// reads is a Mode 1 sector, built from the 2048 bytes stored for it.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrReplies.h"

namespace vrecorder {

struct TCdTransfer {
  TRefusal Refusal;          // set: the sense the drive refuses with, nothing transferred
  bool Overrun = false;      // the buffer cannot hold what the CDB asks
  uint32_t Transferred = 0;  // bytes written to the buffer
  std::optional<uint32_t> LastBlock;  // the last block read, when any was
};

// READ CD or READ CD MSF (by the opcode in cdb[0]) on `disc`, whose user data the drive's
// sector file `sectors` holds (2048 bytes a block, unwritten blocks read as zeros), into
// `buffer` of `length` bytes.
TCdTransfer ReadCd(const TDisc& disc, int sectors, const uint8_t* cdb, uint8_t* buffer, uint32_t length);

struct TSubChannelReply {
  TRefusal Refusal;  // set: the sense the drive refuses with, and no data
  TBytes Data;       // the reply, header included, before the allocation length cuts it
};

// READ SUB-CHANNEL: formats 01h (current position: `lastRead`, the last block read since the
// disc came in, or the first track's start before any), 02h (media catalogue number) and 03h
// (the ISRC of the track in cdb[6]); with the SubQ bit clear, the header alone.
TSubChannelReply ReadSubChannel(const TDisc& disc, const uint8_t* cdb, std::optional<uint32_t> lastRead);

// READ TOC formats 3 (PMA) and 5 (CD-TEXT): what a drive answers for a disc that holds neither,
// nullopt where the medium cannot hold one at all (the drive then refuses the field).
std::optional<TBytes> EmptyLeadInData(const TDisc& disc, uint8_t format);

}  // namespace vrecorder
