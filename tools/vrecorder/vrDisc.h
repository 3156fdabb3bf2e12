// The disc in a virtual drive: its tracks and sessions, its formatted size, and the rules by
// which real drives record on it. Every rule is a plain function of the disc's state that either
// changes it or answers the sense a real drive refuses with, so that the command layer only
// decodes CDBs and the rules can be tested on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vrecorder/vrCue.h"
#include "tools/vrecorder/vrMedia.h"

namespace vrecorder {

// What a drive answers a command it refuses: sense key, additional sense code and qualifier.
struct TSense {
  uint8_t Key = 0;
  uint8_t Asc = 0;
  uint8_t Ascq = 0;
  bool operator==(const TSense&) const = default;
};
using TRefusal = std::optional<TSense>;  // nullopt: accepted

namespace sense {
inline constexpr TSense kInvalidOpcode{5, 0x20, 0};
inline constexpr TSense kLbaOutOfRange{5, 0x21, 0};
inline constexpr TSense kInvalidAddressForWrite{5, 0x21, 2};
inline constexpr TSense kInvalidFieldInCdb{5, 0x24, 0};
inline constexpr TSense kInvalidFieldInParameters{5, 0x26, 0};
inline constexpr TSense kSequenceError{5, 0x2C, 0};
inline constexpr TSense kIncompatibleMedium{5, 0x30, 0};
inline constexpr TSense kCannotWriteIncompatibleFormat{5, 0x30, 5};
inline constexpr TSense kCannotFormatOrBlank{5, 0x30, 6};
inline constexpr TSense kRemovalPrevented{5, 0x53, 2};
inline constexpr TSense kIllegalModeForTrack{5, 0x64, 0};
inline constexpr TSense kWriteProtected{7, 0x27, 0};
inline constexpr TSense kMediumFormatCorrupted{3, 0x31, 0};
inline constexpr TSense kBecomingReady{2, 0x04, 1};
inline constexpr TSense kFormatInProgress{2, 0x04, 4};
inline constexpr TSense kOperationInProgress{2, 0x04, 7};
inline constexpr TSense kMediumNotPresent{2, 0x3A, 0};
inline constexpr TSense kNoMediumTrayClosed{2, 0x3A, 1};
inline constexpr TSense kNoMediumTrayOpen{2, 0x3A, 2};
inline constexpr TSense kPowerOn{6, 0x29, 0};
inline constexpr TSense kMediumChanged{6, 0x28, 0};
}  // namespace sense

// One track of a sequential disc. A track is open until closed; the last open track without a
// reservation is the invisible track, which runs to the end of the disc.
struct TTrack {
  uint16_t Session = 1;
  uint32_t Start = 0;
  uint32_t Reserved = 0;  // blocks set aside by RESERVE TRACK; 0: none
  uint32_t Next = 0;      // next writable address
  bool Closed = false;
  uint32_t Size = 0;      // a closed track's size, padding and run-out included
  bool operator==(const TTrack&) const = default;
};

// A long operation the drive runs after answering its command (immediate bit): the drive is not
// ready until it ends and reports its progress meanwhile.
enum class TLongOperation : uint8_t { None, Blank, Format, Close };

struct TDisc {
  TMediumKind Kind = TMediumKind::CdR;
  uint32_t Capacity = 0;          // blocks; on CD the last possible lead-out start
  uint32_t Formatted = 0;         // overwritable media: formatted blocks (0: never formatted)
  uint8_t BackgroundFormat = 0;   // DVD+RW: 0 none, 1 stopped, 2 running, 3 complete
  bool DaoOnly = false;           // a minimally blanked DVD-RW takes only disc-at-once writes
  bool Finalized = false;         // sequential media: closed for good
  uint32_t LayerBreak = 0;        // DVD+R DL: blocks of layer 0 a program set (0: half the disc)
  std::vector<TTrack> Tracks;     // sequential and read-only media
  // A BD-R in random recording mode: the runs [first, end) written in its open track, which may
  // leave unwritten blocks between them; a closed track counts as written whole.
  std::vector<std::pair<uint32_t, uint32_t>> RandomRuns;
  uint32_t Serial = 0;            // changes with every load: the medium-changed attention
  // A CD session being written at once, as its cue sheet laid it out: the open tracks of the
  // last session take one stream of writes that starts `PreGapLeft` blocks ahead of the first
  // of them (its pre-gap, before LBA 0 on a blank disc), and the session closes, open for
  // another one when `AtOnceNextSession`, once the stream reaches the lead-out.
  bool AtOnce = false;
  uint32_t PreGapLeft = 0;
  bool AtOnceNextSession = false;
  TLongOperation Operation = TLongOperation::None;
  uint64_t OperationStartMs = 0;
  uint64_t OperationMs = 0;
  bool operator==(const TDisc&) const = default;
};

// A blank disc of a kind (capacity 0: the kind's real one). Overwritable media come formatted
// unless `unformatted`.
TDisc BlankDisc(TMediumKind kind, uint32_t capacity, bool unformatted = false);
// A disc holding `blocks` recorded blocks from sector 0: read-only media as pressed, sequential
// media as one closed session (appendable unless `finalized`), overwritable media formatted.
TDisc RecordedDisc(TMediumKind kind, uint32_t capacity, uint32_t blocks, bool finalized);

// --- Questions the replies ask -----------------------------------------------------------------

enum class TDiscStatus : uint8_t { Empty = 0, Incomplete = 1, Complete = 2, Other = 3 };
TDiscStatus StatusOf(const TDisc& disc);
// State of the last session as the disc information gives it: 0 empty, 1 incomplete, 3 complete.
uint8_t LastSessionStateOf(const TDisc& disc);
// The number of sessions, an open or empty last one included.
uint16_t SessionCount(const TDisc& disc);
// The tracks of a session, 1-based numbers; {0, 0} when it has none.
std::pair<uint16_t, uint16_t> TracksOfSession(const TDisc& disc, uint16_t session);
// The invisible track's index, if the disc has one.
std::optional<std::size_t> InvisibleTrack(const TDisc& disc);
bool IsBlankTrack(const TTrack& track);
// Blocks a track may hold at most: its reservation, or up to the capacity for the invisible one.
uint32_t TrackLimit(const TDisc& disc, const TTrack& track);
// The end of what can be read: the last recorded block + 1.
uint32_t ReadableEnd(const TDisc& disc);
// Whether a block holds something recorded (reads of anything else fail).
bool IsRecorded(const TDisc& disc, uint32_t lba);
// The tracks as READ TRACK INFORMATION and READ TOC see them: every track for sequential and
// read-only media, one track of the formatted size for overwritable media.
std::vector<TTrack> VisibleTracks(const TDisc& disc);

// --- Rules of recording -------------------------------------------------------------------------

struct TWriteMode {
  uint8_t WriteType = 1;  // page 05: 0 incremental, 1 track at once, 2 session at once, 3 raw
  bool TestWrite = false;
};

// Whether `count` blocks may be written at `lba`; when they may, the index of the track they
// go to (sequential media) in `track`. Sequential media take a write at the next writable
// address of an open track; a BD-R in random recording mode anywhere in its open track that
// holds nothing yet.
TRefusal CheckWrite(const TDisc& disc, uint32_t lba, uint32_t count, const TWriteMode& mode, std::size_t& track);
// Records a checked write. True when the disc changed beyond the track's next writable address
// (a first write on a blank disc, a DVD+RW that starts formatting, a random write), which the
// caller saves in full.
bool RecordWrite(TDisc& disc, std::size_t track, uint32_t lba, uint32_t count);

// SEND CUE SHEET's tracks laid onto a CD for a session written at once: they take the place
// of the blank invisible track, each reserved up to where the next one's data starts (its
// pre-gap included) or to the lead-out. The first track must start where the invisible track
// did, behind a pre-gap of 150 blocks, and every track must be at least 300 blocks long.
TRefusal LayOutSession(TDisc& disc, const TCueSheet& sheet, bool nextSession);

TRefusal ReserveTrack(TDisc& disc, uint32_t blocks);
TRefusal CloseTrack(TDisc& disc, uint16_t number);
// Closes the last session; the disc stays appendable when `nextSession` and room are left.
TRefusal CloseSession(TDisc& disc, bool nextSession);
// BLANK: types 0 (the whole disc) and 1 (minimally).
TRefusal Blank(TDisc& disc, uint8_t type);

// DVD+R DL: the blocks of layer 0, as set or by default half the disc in whole ECC blocks; and
// setting them, which a blank disc takes once, up to that half.
uint32_t LayerZeroBlocks(const TDisc& disc);
TRefusal SetLayerBreak(TDisc& disc, uint32_t blocks);

struct TFormatRequest {
  uint8_t Type = 0;        // format type (descriptor byte 4, bits 7..2)
  uint32_t Blocks = 0;
  uint32_t Parameter = 0;  // type-dependent parameter (3 bytes)
};
struct TFormatOutcome {
  TRefusal Refusal;
  bool ClearsData = false;
  uint32_t Weight = 0;  // how long it takes, in tenths of the drive's operation time (0: at once)
};
TFormatOutcome Format(TDisc& disc, const TFormatRequest& request);

// READ FORMAT CAPACITIES: the formats a medium offers (type, blocks, parameter).
std::vector<TFormatRequest> FormatsOffered(const TDisc& disc);
// The size a format of a type leaves (0 when the medium does not take it).
uint32_t FormattedSizeOf(const TDisc& disc, uint8_t type);

// --- The state file ---------------------------------------------------------------------------

std::string DiscText(const TDisc& disc);
// nullopt with the reason (and its line) in `error` when the text does not describe a disc.
std::optional<TDisc> ParseDisc(const std::string& text, std::string& error);

}  // namespace vrecorder
