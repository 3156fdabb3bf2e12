#include "tools/vrecorder/vrDisc.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <utility>

namespace vrecorder {

namespace {

using enum TMediumKind;

// A CD track written at once is at least 300 blocks long (drives pad shorter ones) and is
// followed by two run-out blocks; a track after another in one session starts behind a
// 150-block pre-gap.
constexpr uint32_t kCdMinimumTrack = 300;
constexpr uint32_t kCdRunOut = 2;
constexpr uint32_t kCdPreGap = 150;

// DVD records in ECC blocks of 16 sectors, HD DVD in ECC blocks of 32, BD in clusters of 32.
uint32_t UnitOf(TMediumKind kind) { return IsBd(kind) || IsHdDvd(kind) ? 32 : IsDvd(kind) ? 16 : 1; }

uint32_t RoundUp(uint32_t blocks, uint32_t unit) { return (blocks + unit - 1) / unit * unit; }

bool IsSequential(const TDisc& disc) { return InfoOf(disc.Kind).Recording == TRecording::Sequential; }
bool IsOverwritable(const TDisc& disc) { return InfoOf(disc.Kind).Recording == TRecording::Overwritable; }

uint32_t TrackEnd(const TTrack& track) { return track.Start + track.Size; }

bool IsRandomRecording(const TDisc& disc) { return disc.Kind == BdRRrm; }

bool OverlapsRandomRun(const TDisc& disc, uint64_t first, uint64_t end) {
  return std::any_of(disc.RandomRuns.begin(), disc.RandomRuns.end(),
                     [&](const auto& run) { return first < run.second && run.first < end; });
}

// A random write lands in the open track that holds its first block, and only on blocks that
// hold nothing yet: a block of a write-once disc is written once.
TRefusal CheckRandomWrite(const TDisc& disc, uint32_t lba, uint32_t count, std::size_t& track) {
  const uint64_t end = uint64_t{lba} + count;
  for (std::size_t i = 0; i < disc.Tracks.size(); ++i) {
    const TTrack& t = disc.Tracks[i];
    if (t.Closed || lba < t.Start || lba >= uint64_t{t.Start} + TrackLimit(disc, t)) continue;
    if (end > uint64_t{t.Start} + TrackLimit(disc, t)) return sense::kLbaOutOfRange;
    if (OverlapsRandomRun(disc, lba, end)) return sense::kInvalidAddressForWrite;
    track = i;
    return std::nullopt;
  }
  return sense::kInvalidAddressForWrite;
}

// Adds a written run, merged with the runs it touches, and moves the track's next writable
// address behind the last block written.
void RecordRandomWrite(TDisc& disc, TTrack& track, uint32_t lba, uint32_t count) {
  std::pair<uint32_t, uint32_t> run{lba, lba + count};
  std::vector<std::pair<uint32_t, uint32_t>> kept;
  for (const auto& r : disc.RandomRuns) {
    if (r.second < run.first || run.second < r.first) {
      kept.push_back(r);
    } else {
      run = {std::min(run.first, r.first), std::max(run.second, r.second)};
    }
  }
  kept.push_back(run);
  std::sort(kept.begin(), kept.end());
  disc.RandomRuns = std::move(kept);
  track.Next = std::max(track.Next, run.second);
}

// Closes a track at what it holds: a reservation keeps its size, anything else is padded to
// the medium's unit, and on CD to the minimum track and its run-out.
void CloseAt(TTrack& track, TMediumKind kind) {
  const uint32_t written = track.Next - track.Start;
  if (track.Reserved != 0) {
    track.Size = track.Reserved;
  } else if (IsCd(kind)) {
    track.Size = std::max(written, kCdMinimumTrack) + kCdRunOut;
  } else {
    track.Size = RoundUp(written, UnitOf(kind));
  }
  track.Next = TrackEnd(track);
  track.Closed = true;
}

// A closed track counts as written whole: its random runs are no longer kept.
void ForgetRandomRuns(TDisc& disc) {
  if (std::none_of(disc.Tracks.begin(), disc.Tracks.end(), [](const TTrack& t) { return !t.Closed; })) {
    disc.RandomRuns.clear();
  }
}

// Opens the invisible track at `start` of `session`, if the disc has room left there.
void OpenInvisibleTrack(TDisc& disc, uint16_t session, uint32_t start) {
  if (start >= disc.Capacity) return;
  disc.Tracks.push_back(TTrack{session, start, 0, start, false, 0});
}

// The open tracks of a session written at once, in the order the stream fills them.
std::vector<TTrack*> AtOnceTracks(TDisc& disc) {
  std::vector<TTrack*> open;
  for (TTrack& t : disc.Tracks) {
    if (!t.Closed) open.push_back(&t);
  }
  return open;
}

uint32_t AtOnceBlocksLeft(const TDisc& disc) {
  uint32_t left = disc.PreGapLeft;
  for (const TTrack& t : disc.Tracks) {
    if (!t.Closed) left += t.Start + t.Reserved - t.Next;
  }
  return left;
}

// The track the stream of a session written at once goes on in: the first open one with room.
std::size_t AtOnceTrack(const TDisc& disc) {
  for (std::size_t i = 0; i < disc.Tracks.size(); ++i) {
    const TTrack& t = disc.Tracks[i];
    if (!t.Closed && t.Next < t.Start + t.Reserved) return i;
  }
  return disc.Tracks.size() - 1;
}

// A session written at once takes its own stream only: the next block is the first of the
// pre-gap still to come, else the next one of its track, and nothing runs past the lead-out.
TRefusal CheckAtOnceWrite(const TDisc& disc, uint32_t lba, uint32_t count, const TWriteMode& mode, std::size_t& track) {
  if (mode.WriteType != 2) return sense::kSequenceError;
  const std::size_t open = AtOnceTrack(disc);
  const uint32_t next = disc.Tracks[open].Next - disc.PreGapLeft;  // below LBA 0 wraps, as the CDB carries it
  if (lba != next) return sense::kInvalidAddressForWrite;
  if (count > AtOnceBlocksLeft(disc)) return sense::kLbaOutOfRange;
  track = open;
  return std::nullopt;
}

// Records a checked write of a session written at once: the pre-gap first, then the tracks
// in turn. The drive writes the lead-in and the lead-out itself, so the session closes when
// its last block arrives. True when more than the next writable address of one track moved.
bool RecordAtOnceWrite(TDisc& disc, uint32_t count) {
  const uint32_t gap = std::min(count, disc.PreGapLeft);
  disc.PreGapLeft -= gap;
  count -= gap;
  bool filled = false;
  for (TTrack* t : AtOnceTracks(disc)) {
    const uint32_t take = std::min(count, t->Start + t->Reserved - t->Next);
    t->Next += take;
    count -= take;
    filled = filled || (take > 0 && t->Next == t->Start + t->Reserved);
  }
  if (AtOnceBlocksLeft(disc) == 0) {
    disc.AtOnce = false;
    CloseSession(disc, std::exchange(disc.AtOnceNextSession, false));
  }
  return gap > 0 || filled;
}

// BD-RE spares: the share of a real disc that format 00h and 30h set aside.
uint32_t BdSpares(uint32_t capacity) {
  return static_cast<uint32_t>(uint64_t{capacity} * 393216 / 12219392) / 32 * 32;
}

}  // namespace

TDisc BlankDisc(TMediumKind kind, uint32_t capacity, bool unformatted) {
  TDisc disc;
  disc.Kind = kind;
  disc.Capacity = capacity != 0 ? capacity : InfoOf(kind).Capacity;
  switch (InfoOf(kind).Recording) {
    case TRecording::Sequential: OpenInvisibleTrack(disc, 1, 0); break;
    case TRecording::Overwritable:
      if (unformatted) break;
      disc.Formatted = FormattedSizeOf(disc, kind == DvdPlusRw ? 0x26 : 0x00);
      if (kind == DvdPlusRw) disc.BackgroundFormat = 3;
      break;
    case TRecording::ReadOnly: break;
  }
  return disc;
}

TDisc RecordedDisc(TMediumKind kind, uint32_t capacity, uint32_t blocks, bool finalized) {
  TDisc disc = BlankDisc(kind, capacity);
  if (blocks == 0) return disc;
  switch (InfoOf(kind).Recording) {
    case TRecording::ReadOnly:
      disc.Capacity = capacity != 0 ? capacity : blocks;
      disc.Tracks.push_back(TTrack{1, 0, 0, blocks, true, blocks});
      break;
    case TRecording::Sequential:
      disc.Tracks.front().Next = blocks;
      CloseSession(disc, !finalized);
      break;
    case TRecording::Overwritable: break;
  }
  return disc;
}

// --- Questions --------------------------------------------------------------------------------

bool IsBlankTrack(const TTrack& track) { return !track.Closed && track.Reserved == 0 && track.Next == track.Start; }

std::optional<std::size_t> InvisibleTrack(const TDisc& disc) {
  if (!IsSequential(disc) || disc.Tracks.empty()) return std::nullopt;
  const TTrack& last = disc.Tracks.back();
  if (last.Closed || last.Reserved != 0) return std::nullopt;
  return disc.Tracks.size() - 1;
}

uint32_t TrackLimit(const TDisc& disc, const TTrack& track) {
  if (track.Closed) return track.Size;
  return track.Reserved != 0 ? track.Reserved : disc.Capacity - track.Start;
}

TDiscStatus StatusOf(const TDisc& disc) {
  switch (InfoOf(disc.Kind).Recording) {
    case TRecording::ReadOnly: return TDiscStatus::Complete;
    case TRecording::Overwritable:
      if (disc.Kind == DvdRam || disc.Kind == BdRe || disc.Kind == HdDvdRam) return TDiscStatus::Other;
      return disc.Formatted == 0 ? TDiscStatus::Empty : TDiscStatus::Complete;
    case TRecording::Sequential: break;
  }
  if (disc.Finalized) return TDiscStatus::Complete;
  if (disc.Tracks.size() == 1 && IsBlankTrack(disc.Tracks.front())) return TDiscStatus::Empty;
  return TDiscStatus::Incomplete;
}

uint8_t LastSessionStateOf(const TDisc& disc) {
  const TDiscStatus status = StatusOf(disc);
  if (status == TDiscStatus::Empty) return 0;
  if (!IsSequential(disc) || disc.Finalized) return 3;
  const uint16_t last = disc.Tracks.back().Session;
  const bool holdsData = std::any_of(disc.Tracks.begin(), disc.Tracks.end(),
                                     [&](const TTrack& t) { return t.Session == last && !IsBlankTrack(t); });
  return holdsData ? 1 : 0;
}

uint16_t SessionCount(const TDisc& disc) {
  const std::vector<TTrack> tracks = VisibleTracks(disc);
  return tracks.empty() ? 1 : tracks.back().Session;
}

std::pair<uint16_t, uint16_t> TracksOfSession(const TDisc& disc, uint16_t session) {
  const std::vector<TTrack> tracks = VisibleTracks(disc);
  uint16_t first = 0;
  uint16_t last = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].Session != session) continue;
    if (first == 0) first = static_cast<uint16_t>(i + 1);
    last = static_cast<uint16_t>(i + 1);
  }
  return {first, last};
}

std::vector<TTrack> VisibleTracks(const TDisc& disc) {
  if (!IsOverwritable(disc)) return disc.Tracks;
  const uint32_t size = disc.Formatted != 0 ? disc.Formatted : disc.Capacity;
  return {TTrack{1, 0, 0, 0, disc.Formatted != 0, size}};
}

uint32_t ReadableEnd(const TDisc& disc) {
  if (IsOverwritable(disc)) return disc.Formatted;
  uint32_t end = 0;
  for (const TTrack& t : disc.Tracks) {
    if (!IsBlankTrack(t)) end = std::max(end, t.Closed ? TrackEnd(t) : t.Next);
  }
  return end;
}

bool IsRecorded(const TDisc& disc, uint32_t lba) {
  if (IsOverwritable(disc)) return lba < disc.Formatted;
  return std::any_of(disc.Tracks.begin(), disc.Tracks.end(), [&](const TTrack& t) {
    if (!t.Closed && IsRandomRecording(disc)) return lba >= t.Start && OverlapsRandomRun(disc, lba, uint64_t{lba} + 1);
    return lba >= t.Start && lba < (t.Closed ? TrackEnd(t) : t.Next);
  });
}

// --- Recording --------------------------------------------------------------------------------

TRefusal CheckWrite(const TDisc& disc, uint32_t lba, uint32_t count, const TWriteMode& mode, std::size_t& track) {
  const uint64_t end = uint64_t{lba} + count;
  switch (InfoOf(disc.Kind).Recording) {
    case TRecording::ReadOnly: return sense::kWriteProtected;
    case TRecording::Overwritable: {
      // A DVD+RW as sold starts formatting at its first write; other media must be formatted.
      const uint32_t size = disc.Formatted != 0 ? disc.Formatted : disc.Kind == DvdPlusRw ? disc.Capacity : 0;
      if (size == 0) return sense::kCannotWriteIncompatibleFormat;
      if (end > size) return sense::kLbaOutOfRange;
      return std::nullopt;
    }
    case TRecording::Sequential: break;
  }
  if (disc.Finalized) return sense::kInvalidAddressForWrite;
  if (disc.AtOnce) return CheckAtOnceWrite(disc, lba, count, mode, track);
  if (IsRandomRecording(disc)) return CheckRandomWrite(disc, lba, count, track);
  // A CD session at once is written only as a cue sheet laid it out.
  if (mode.WriteType == 2 && IsCd(disc.Kind)) return sense::kSequenceError;
  for (std::size_t i = 0; i < disc.Tracks.size(); ++i) {
    const TTrack& t = disc.Tracks[i];
    if (t.Closed || t.Next != lba || t.Next - t.Start >= TrackLimit(disc, t)) continue;
    if (end > uint64_t{t.Start} + TrackLimit(disc, t)) return sense::kLbaOutOfRange;
    // Disc at once on DVD-R writes only into a track reserved for it.
    if (mode.WriteType == 2 && t.Reserved == 0 && (disc.Kind == DvdR || disc.Kind == DvdRw)) {
      return sense::kSequenceError;
    }
    track = i;
    return std::nullopt;
  }
  return sense::kInvalidAddressForWrite;
}

bool RecordWrite(TDisc& disc, std::size_t track, uint32_t lba, uint32_t count) {
  if (IsOverwritable(disc)) {
    if (disc.Formatted != 0) return false;
    disc.Formatted = disc.Capacity;  // the DVD+RW formats itself in the background
    disc.BackgroundFormat = 2;
    return true;
  }
  if (disc.AtOnce) return RecordAtOnceWrite(disc, count);
  TTrack& t = disc.Tracks[track];
  if (IsRandomRecording(disc)) {
    RecordRandomWrite(disc, t, lba, count);
    return true;
  }
  const bool wasBlank = t.Next == t.Start;
  t.Next += count;
  return wasBlank;
}

TRefusal LayOutSession(TDisc& disc, const TCueSheet& sheet, bool nextSession) {
  if (!IsCd(disc.Kind) || !IsSequential(disc)) return sense::kIncompatibleMedium;
  const std::optional<std::size_t> invisible = InvisibleTrack(disc);
  // A session at once is a whole session: it starts on an empty one.
  if (disc.Finalized || disc.AtOnce || !invisible || !IsBlankTrack(disc.Tracks[*invisible]) ||
      LastSessionStateOf(disc) != 0) {
    return sense::kSequenceError;
  }
  const TTrack open = disc.Tracks[*invisible];
  const TCueTrack& first = sheet.Tracks.front();
  bool fits = std::size_t{first.Number} == *invisible + 1 && first.Start == static_cast<int64_t>(open.Start) &&
              first.Start - first.PreGap == static_cast<int32_t>(kCdPreGap) && sheet.LeadOut <= static_cast<int64_t>(disc.Capacity);
  for (std::size_t i = 0; i < sheet.Tracks.size(); ++i) {
    const int32_t end = i + 1 < sheet.Tracks.size() ? sheet.Tracks[i + 1].PreGap : sheet.LeadOut;
    fits = fits && end - sheet.Tracks[i].Start >= static_cast<int32_t>(kCdMinimumTrack);
  }
  if (!fits) return sense::kInvalidFieldInParameters;
  disc.Tracks.pop_back();
  for (std::size_t i = 0; i < sheet.Tracks.size(); ++i) {
    const uint32_t start = static_cast<uint32_t>(sheet.Tracks[i].Start);
    const uint32_t end = static_cast<uint32_t>(i + 1 < sheet.Tracks.size() ? sheet.Tracks[i + 1].Start : sheet.LeadOut);
    disc.Tracks.push_back(TTrack{open.Session, start, end - start, start, false, 0});
  }
  disc.AtOnce = true;
  disc.PreGapLeft = kCdPreGap;
  disc.AtOnceNextSession = nextSession;
  return std::nullopt;
}

TRefusal ReserveTrack(TDisc& disc, uint32_t blocks) {
  if (!IsSequential(disc)) return sense::kIncompatibleMedium;
  const std::optional<std::size_t> invisible = InvisibleTrack(disc);
  if (!invisible || !IsBlankTrack(disc.Tracks[*invisible])) return sense::kSequenceError;
  TTrack& t = disc.Tracks[*invisible];
  const uint32_t size = RoundUp(blocks, UnitOf(disc.Kind));
  if (blocks == 0 || uint64_t{t.Start} + size > disc.Capacity) return sense::kInvalidFieldInCdb;
  t.Reserved = size;
  OpenInvisibleTrack(disc, t.Session, t.Start + size);
  return std::nullopt;
}

TRefusal CloseTrack(TDisc& disc, uint16_t number) {
  if (!IsSequential(disc)) return std::nullopt;  // nothing to close on overwritable media
  if (disc.AtOnce) return sense::kSequenceError;  // the drive closes a session at once itself
  if (number == 0 || number > disc.Tracks.size()) return sense::kInvalidFieldInCdb;
  TTrack& t = disc.Tracks[number - 1];
  if (t.Closed || IsBlankTrack(t)) return std::nullopt;  // drives accept it and do nothing
  const bool wasInvisible = InvisibleTrack(disc) == number - 1u;
  CloseAt(t, disc.Kind);
  if (IsRandomRecording(disc)) disc.RandomRuns.clear();
  if (wasInvisible) OpenInvisibleTrack(disc, t.Session, TrackEnd(t) + (IsCd(disc.Kind) ? kCdPreGap : 0));
  return std::nullopt;
}

TRefusal CloseSession(TDisc& disc, bool nextSession) {
  if (!IsSequential(disc)) return std::nullopt;
  if (disc.Finalized) return std::nullopt;
  if (disc.AtOnce) return sense::kSequenceError;
  const uint16_t session = disc.Tracks.back().Session;
  const bool empty = LastSessionStateOf(disc) == 0;
  if (empty && session == 1) return sense::kSequenceError;  // nothing recorded at all
  if (empty && nextSession) return std::nullopt;            // already open for the next session
  // The blank invisible track goes; every other track of the session is closed.
  if (IsBlankTrack(disc.Tracks.back())) disc.Tracks.pop_back();
  uint32_t end = 0;
  for (TTrack& t : disc.Tracks) {
    if (t.Session == session && !t.Closed) CloseAt(t, disc.Kind);
    end = std::max(end, TrackEnd(t));
  }
  ForgetRandomRuns(disc);
  const TMediumInfo& info = InfoOf(disc.Kind);
  const uint32_t gap = session == 1 ? info.FirstGap : info.SessionGap;
  const uint64_t next = uint64_t{end} + gap;
  // Closing with no next session, or an empty session, finalises the disc.
  if (!nextSession || empty || session >= info.MaxSessions || next >= disc.Capacity) {
    disc.Finalized = true;
    return std::nullopt;
  }
  OpenInvisibleTrack(disc, static_cast<uint16_t>(session + 1), static_cast<uint32_t>(next));
  return std::nullopt;
}

TRefusal Blank(TDisc& disc, uint8_t type) {
  if (!InfoOf(disc.Kind).Blankable) return sense::kCannotFormatOrBlank;
  if (type > 1) return sense::kInvalidFieldInCdb;
  const bool minimal = type == 1;
  const TMediumKind kind = disc.Kind == DvdRwRo ? DvdRw : disc.Kind;
  TDisc blank = BlankDisc(kind, disc.Capacity);
  blank.DaoOnly = minimal && kind == DvdRw;
  blank.Serial = disc.Serial;
  blank.Operation = disc.Operation;
  blank.OperationStartMs = disc.OperationStartMs;
  blank.OperationMs = disc.OperationMs;
  disc = blank;
  return std::nullopt;
}

uint32_t FormattedSizeOf(const TDisc& disc, uint8_t type) {
  switch (disc.Kind) {
    case DvdPlusRw: return type == 0x26 ? disc.Capacity : 0;
    case DvdRw:
    case DvdRwRo:
      return type == 0x00 || type == 0x10 || type == 0x15 || (type == 0x13 && disc.Kind == DvdRwRo) ? disc.Capacity : 0;
    case DvdRam:
    case HdDvdRam: return type == 0x00 || type == 0x01 ? disc.Capacity : 0;
    case BdRe:
      if (type == 0x00 || type == 0x30) return disc.Capacity - BdSpares(disc.Capacity);
      return type == 0x31 ? disc.Capacity : 0;
    case BdR: return type == 0x00 || type == 0x32 ? disc.Capacity : 0;
    default: return 0;
  }
}

std::vector<TFormatRequest> FormatsOffered(const TDisc& disc) {
  std::vector<TFormatRequest> formats;
  const auto offer = [&](uint8_t type, uint32_t parameter) {
    const uint32_t size = FormattedSizeOf(disc, type);
    if (size != 0) formats.push_back(TFormatRequest{type, size, parameter});
  };
  switch (disc.Kind) {
    case DvdPlusRw: offer(0x26, 0); break;
    case DvdRw:
    case DvdRwRo:
      offer(0x00, 16);
      offer(0x10, 16);
      offer(0x13, 16);
      offer(0x15, 16);
      break;
    case DvdRam:
    case HdDvdRam:
      offer(0x00, 2048);
      offer(0x01, 2048);
      break;
    case BdRe:
      offer(0x00, 0x3000);
      offer(0x30, 0x3000);
      offer(0x31, 0);
      break;
    case BdR:
      if (StatusOf(disc) == TDiscStatus::Empty) {
        offer(0x00, 0);
        offer(0x32, 0);
      }
      break;
    default: break;
  }
  return formats;
}

TFormatOutcome Format(TDisc& disc, const TFormatRequest& request) {
  const uint32_t size = FormattedSizeOf(disc, request.Type);
  if (FormatsOffered(disc).empty()) {
    return {disc.Kind == BdR || disc.Kind == BdRRrm ? TRefusal{sense::kSequenceError} : TRefusal{sense::kCannotFormatOrBlank}, false, 0};
  }
  if (size == 0) return {sense::kInvalidFieldInParameters, false, 0};
  // Formats name the size of a real disc; drives take the smaller size of the disc in them.
  switch (disc.Kind) {
    case DvdPlusRw:
      disc.Formatted = size;
      disc.BackgroundFormat = 2;  // formats in the background, writable at once
      return {std::nullopt, false, 0};
    case BdR:
      disc.Formatted = size;
      return {std::nullopt, false, 0};
    case DvdRw:
    case DvdRwRo: {
      const bool grow = request.Type == 0x13;
      const bool quick = request.Type == 0x15 || grow;
      TDisc formatted = BlankDisc(DvdRwRo, disc.Capacity);
      formatted.Formatted = size;
      formatted.Serial = disc.Serial;  // the same disc in the drive
      disc = formatted;
      return {std::nullopt, !grow, quick ? 1u : 10u};
    }
    default:
      disc.Formatted = size;
      return {std::nullopt, true, 10};
  }
}

namespace {

// Layer 0 of a dual-layer disc holds at most half of it.
uint32_t HalfInUnits(const TDisc& disc) { return disc.Capacity / 2 / UnitOf(disc.Kind) * UnitOf(disc.Kind); }

}  // namespace

uint32_t LayerZeroBlocks(const TDisc& disc) { return disc.LayerBreak != 0 ? disc.LayerBreak : HalfInUnits(disc); }

TRefusal SetLayerBreak(TDisc& disc, uint32_t blocks) {
  if (disc.Kind != DvdPlusRDl) return sense::kIncompatibleMedium;
  if (StatusOf(disc) != TDiscStatus::Empty) return sense::kSequenceError;  // fixed by the first write
  if (blocks == 0 || blocks % UnitOf(disc.Kind) != 0 || blocks > HalfInUnits(disc)) {
    return sense::kInvalidFieldInParameters;
  }
  disc.LayerBreak = blocks;
  return std::nullopt;
}

// --- The state file ---------------------------------------------------------------------------

namespace {

constexpr const char* kOperationNames[] = {"none", "blank", "format", "close"};

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc{} && ptr == end;
}

bool ParseTrack(const std::string& text, TTrack& track) {
  std::istringstream in(text);
  std::string fields[6];
  for (std::string& f : fields) {
    if (!(in >> f)) return false;
  }
  std::string extra;
  if (in >> extra) return false;
  unsigned closed = 0;
  return ParseNumber(fields[0], track.Session) && track.Session >= 1 && ParseNumber(fields[1], track.Start) &&
         ParseNumber(fields[2], track.Reserved) && ParseNumber(fields[3], track.Next) &&
         ParseNumber(fields[4], closed) && closed <= 1 && ParseNumber(fields[5], track.Size) &&
         (track.Closed = closed == 1, true);
}

// What a parsed disc must satisfy before the drive trusts it.
std::string Inconsistency(const TDisc& disc) {
  if (disc.Capacity == 0) return "capacity is 0";
  if (disc.Formatted > disc.Capacity) return "formatted size beyond the capacity";
  if (disc.PreGapLeft > (disc.AtOnce ? kCdPreGap : 0)) return "a pre-gap left to write outside a session at once";
  uint16_t session = 1;
  uint32_t end = 0;
  for (std::size_t i = 0; i < disc.Tracks.size(); ++i) {
    const TTrack& t = disc.Tracks[i];
    if (t.Session < session || t.Session > session + 1) return "track " + std::to_string(i + 1) + ": session out of order";
    session = t.Session;
    if (t.Start < end) return "track " + std::to_string(i + 1) + " overlaps the one before";
    const uint64_t limit = uint64_t{t.Start} + (t.Closed ? t.Size : t.Reserved != 0 ? t.Reserved : disc.Capacity - std::min(t.Start, disc.Capacity));
    // Closed tracks may run past the capacity by their padding.
    if (t.Next < t.Start || t.Next > limit || limit > uint64_t{disc.Capacity} + kCdMinimumTrack + kCdRunOut) {
      return "track " + std::to_string(i + 1) + " lies outside the disc";
    }
    end = static_cast<uint32_t>(limit);
  }
  return {};
}

}  // namespace

std::string DiscText(const TDisc& disc) {
  std::ostringstream out;
  out << "medium=" << InfoOf(disc.Kind).Name << "\n"
      << "capacity=" << disc.Capacity << "\n"
      << "formatted=" << disc.Formatted << "\n"
      << "background-format=" << unsigned{disc.BackgroundFormat} << "\n"
      << "dao-only=" << (disc.DaoOnly ? 1 : 0) << "\n"
      << "finalized=" << (disc.Finalized ? 1 : 0) << "\n"
      << "layer-break=" << disc.LayerBreak << "\n"
      << "serial=" << disc.Serial << "\n"
      << "at-once=" << (disc.AtOnce ? 1 : 0) << " " << disc.PreGapLeft << " " << (disc.AtOnceNextSession ? 1 : 0) << "\n"
      << "operation=" << kOperationNames[static_cast<int>(disc.Operation)] << " " << disc.OperationStartMs << " "
      << disc.OperationMs << "\n"
      << "# track=session start reserved next-writable closed size\n";
  for (const TTrack& t : disc.Tracks) {
    out << "track=" << t.Session << " " << t.Start << " " << t.Reserved << " " << t.Next << " " << (t.Closed ? 1 : 0)
        << " " << t.Size << "\n";
  }
  for (const auto& [first, end] : disc.RandomRuns) out << "written=" << first << " " << end << "\n";
  return out.str();
}

std::optional<TDisc> ParseDisc(const std::string& text, std::string& error) {
  TDisc disc;
  bool haveMedium = false;
  bool haveCapacity = false;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    if (line.empty() || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return fail("no key=value");
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    unsigned flag = 0;
    bool ok = true;
    if (key == "medium") {
      const std::optional<TMediumKind> kind = MediumNamed(value);
      ok = kind.has_value();
      if (ok) disc.Kind = *kind;
      haveMedium = ok;
    } else if (key == "capacity") {
      ok = ParseNumber(value, disc.Capacity);
      haveCapacity = ok;
    } else if (key == "formatted") {
      ok = ParseNumber(value, disc.Formatted);
    } else if (key == "background-format") {
      ok = ParseNumber(value, disc.BackgroundFormat) && disc.BackgroundFormat <= 3;
    } else if (key == "dao-only" || key == "finalized") {
      ok = ParseNumber(value, flag) && flag <= 1;
      (key == "dao-only" ? disc.DaoOnly : disc.Finalized) = flag == 1;
    } else if (key == "layer-break") {
      ok = ParseNumber(value, disc.LayerBreak);
    } else if (key == "serial") {
      ok = ParseNumber(value, disc.Serial);
    } else if (key == "operation") {
      std::istringstream fields(value);
      std::string name, start, duration;
      fields >> name >> start >> duration;
      const auto* found = std::find(std::begin(kOperationNames), std::end(kOperationNames), name);
      ok = found != std::end(kOperationNames) && ParseNumber(start, disc.OperationStartMs) &&
           ParseNumber(duration, disc.OperationMs);
      if (ok) disc.Operation = static_cast<TLongOperation>(found - std::begin(kOperationNames));
    } else if (key == "at-once") {
      std::istringstream fields(value);
      std::string active, left, next;
      fields >> active >> left >> next;
      unsigned nextFlag = 0;
      ok = ParseNumber(active, flag) && flag <= 1 && ParseNumber(left, disc.PreGapLeft) && ParseNumber(next, nextFlag) &&
           nextFlag <= 1;
      disc.AtOnce = flag == 1;
      disc.AtOnceNextSession = nextFlag == 1;
    } else if (key == "written") {
      std::istringstream fields(value);
      std::string first, end;
      fields >> first >> end;
      std::pair<uint32_t, uint32_t> run;
      ok = ParseNumber(first, run.first) && ParseNumber(end, run.second) && run.first < run.second &&
           run.second <= disc.Capacity;
      if (ok) disc.RandomRuns.push_back(run);
    } else if (key == "track") {
      TTrack track;
      ok = ParseTrack(value, track);
      if (ok) disc.Tracks.push_back(track);
    }
    // Keys of later versions are passed over.
    if (!ok) return fail("cannot read " + key + "=" + value);
  }
  if (!haveMedium || !haveCapacity) {
    error = haveMedium ? "no capacity" : "no medium";
    return std::nullopt;
  }
  const std::string inconsistency = Inconsistency(disc);
  if (!inconsistency.empty()) {
    error = inconsistency;
    return std::nullopt;
  }
  return disc;
}

}  // namespace vrecorder
