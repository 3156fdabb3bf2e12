/*
 * Reads what an ISO 9660 session on the disc holds. ImportSession hands the session's track, as a
 * TISODiscSource ending at the track's end, to the ISO reader, and ReadVolumeLabelOfDisc scans the
 * session's descriptor blocks for a label. Both map session 0 to the last session and read track
 * information first; the steps after that take their values from device.TrackInformation.
 */
#include "engine/operations/kbpDiscRead.h"

#include <cstring>

#include "engine/device/kbpBenchmark.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDiscState.h"
#include "engine/device/kbpWriteParams.h"

namespace kbp {

namespace {

// The volume identifier field is 32 bytes long and starts at byte 40.
constexpr std::size_t kLabelOffset = 40;
constexpr std::size_t kLabelBytes = 32;

// 0 means the last session, and its number is the count of sessions, so a disc with three sessions
// gives 3.
uint8_t SessionToRead(TSCSIDevice& device, uint8_t sessionNo) {
  return sessionNo != 0 ? sessionNo : static_cast<uint8_t>(SessionsOnDisc(device));
}

// The session's track, with the drive set up as for any reading; false when it cannot be read.
bool ReadSessionTrack(TSCSIDevice& device, uint8_t session) {
  SetWriteParameters(device, device.TestWrite, device.BurnProof, false, DiscIs(device));
  return ReadTrackInformation(device, session);
}

bool IsDescriptor(const uint8_t* block, uint8_t type) {
  return block[0] == type && std::memcmp(block + 1, "CD001", 5) == 0;
}

}  // namespace

bool TISODiscSource::ReadBlock(uint32_t block, uint8_t* out) {
  return block < blocks_ && ReadBlocks(device_, block, 1, out);
}

int ImportSession(TLayout& cd, TSCSIDevice& device, uint8_t sessionNo, pDirEntry target, TISOReadReport* report) {
  const uint8_t session = SessionToRead(device, sessionNo);
  if (!ReadSessionTrack(device, session)) return session;
  const TTrackInformation& track = device.TrackInformation;
  // Blocks count from the disc's start, so the source ends where the track ends and the track's
  // first block serves as the session start.
  TISODiscSource source(device, track.TrackStartAddress + track.TrackSize);
  ImportISOVolume(cd, source, track.TrackStartAddress, target != nullptr ? target : cd.RootDir, report);
  return session;
}

std::u16string ReadVolumeLabelOfDisc(TSCSIDevice& device, uint8_t sessionNo) {
  const uint8_t session = SessionToRead(device, sessionNo);
  if (!ReadSessionTrack(device, session)) return {};
  const uint32_t start = device.TrackInformation.TrackStartAddress;
  uint8_t block[kSectorSize];
  for (const uint8_t type : {uint8_t{2}, uint8_t{1}}) {
    // Each of the session's blocks 16 to 31 is tried in turn; an unreadable block or a descriptor
    // of another type is passed over.
    for (uint32_t b = start + 16; b <= start + 31; ++b) {
      if (!ReadBlocks(device, b, 1, block) || !IsDescriptor(block, type)) continue;
      // A supplementary (Joliet) label is UCS-2, big-endian; a primary one is 8-bit text, which
      // read as byte pairs would come out as nonsense.
      std::u16string label;
      if (type == 2) {
        for (std::size_t i = 0; i + 1 < kLabelBytes; i += 2) {
          label.push_back(static_cast<char16_t>((block[kLabelOffset + i] << 8) | block[kLabelOffset + i + 1]));
        }
      } else {
        for (std::size_t i = 0; i < kLabelBytes; ++i) label.push_back(static_cast<char16_t>(block[kLabelOffset + i]));
      }
      label = label.substr(0, label.find(u';'));
      label = label.substr(0, label.find(u'\0'));
      // On an all-blank label find_last_not_of gives npos, npos + 1 wraps to 0, and the label
      // becomes empty.
      label.erase(label.find_last_not_of(u' ') + 1);
      return type == 2 ? label.substr(0, 16) : label;
    }
  }
  return {};
}

}  // namespace kbp
