#include "tools/vrecorder/vrReadCd.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tools/vrecorder/vrSector.h"

namespace vrecorder {

namespace {

constexpr uint8_t kReadCdMsf = 0xB9;
// READ CD on a medium that has no CD sectors: a DVD or BD drive cannot read it so.
constexpr TSense kCannotReadIncompatibleFormat{5, 0x30, 2};
constexpr uint32_t kLeadInFrames = 150;  // 00:02:00, where LBA 0 lies

// Expected sector types of byte 1, bits 4..2.
constexpr uint8_t kAnyType = 0;
constexpr uint8_t kMode1Type = 2;
constexpr uint8_t kLastDefinedType = 5;  // Mode 2 form 2; 6 and 7 are reserved

// Sizes of the parts a C2 selection adds: a bit per byte of the sector, then with the block
// error byte and a pad byte.
constexpr uint32_t kC2Bits = 294;
constexpr uint32_t kC2AndBlockBits = 296;
constexpr uint32_t kFormattedQSize = 16;

// Sub-channel selections of byte 10, bits 2..0.
constexpr uint8_t kNoSubChannel = 0;
constexpr uint8_t kRawPW = 1;
constexpr uint8_t kFormattedQ = 2;
constexpr uint8_t kRW = 4;

// The parts of each sector byte 9 and byte 10 select.
struct TSelection {
  bool Sync = false;
  bool Header = false;  // a Mode 1 sector has no sub-header: its selection adds nothing
  bool User = false;
  bool EdcEcc = false;
  uint8_t C2 = 0;       // 0 none, 1 C2 error bits, 2 with the block error byte
  uint8_t SubChannel = kNoSubChannel;
};

// The selection, or nullopt for a combination a drive refuses: reserved codes, a sync pattern
// without the header behind it, or the EDC/ECC with the header but not the data between them.
std::optional<TSelection> SelectionOf(uint8_t byte9, uint8_t byte10) {
  TSelection s;
  s.Sync = (byte9 & 0x80) != 0;
  const uint8_t headerCodes = (byte9 >> 5) & 0x03;
  s.Header = headerCodes == 1 || headerCodes == 3;
  s.User = (byte9 & 0x10) != 0;
  s.EdcEcc = (byte9 & 0x08) != 0;
  s.C2 = (byte9 >> 1) & 0x03;
  s.SubChannel = byte10 & 0x07;
  if (s.C2 == 3) return std::nullopt;
  if (s.SubChannel != kNoSubChannel && s.SubChannel != kRawPW && s.SubChannel != kFormattedQ && s.SubChannel != kRW) {
    return std::nullopt;
  }
  if (s.Sync && !s.Header) return std::nullopt;
  if (s.Header && s.EdcEcc && !s.User) return std::nullopt;
  return s;
}

uint32_t BlockSizeOf(const TSelection& s) {
  uint32_t size = 0;
  if (s.Sync) size += kSyncSize;
  if (s.Header) size += kHeaderSize;
  if (s.User) size += kSectorUserSize;
  if (s.EdcEcc) size += kEdcEccSize;
  if (s.C2 == 1) size += kC2Bits;
  if (s.C2 == 2) size += kC2AndBlockBits;
  if (s.SubChannel == kRawPW || s.SubChannel == kRW) size += kSubChannelSize;
  if (s.SubChannel == kFormattedQ) size += kFormattedQSize;
  return size;
}

// An absolute MSF of the CDB as an LBA; nullopt for a field that is no MSF. Addresses before
// 00:02:00 come out negative: they lie in the lead-in, where nothing can be read.
std::optional<int64_t> LbaOfMsf(const uint8_t* msf) {
  if (msf[1] >= 60 || msf[2] >= 75) return std::nullopt;
  return (int64_t{msf[0]} * 60 + msf[1]) * 75 + msf[2] - kLeadInFrames;
}

struct TRange {
  int64_t Lba = 0;
  uint32_t Count = 0;
};

// The blocks the CDB asks: an LBA and a count, or a start MSF and the MSF past the last block.
std::optional<TRange> RangeOf(const uint8_t* cdb) {
  if (cdb[0] != kReadCdMsf) {
    return TRange{GetBE32(&cdb[2]), (uint32_t{cdb[6]} << 16) | GetBE16(&cdb[7])};
  }
  const std::optional<int64_t> start = LbaOfMsf(&cdb[3]);
  const std::optional<int64_t> end = LbaOfMsf(&cdb[6]);
  if (!start || !end || *end < *start) return std::nullopt;
  return TRange{*start, static_cast<uint32_t>(*end - *start)};
}

// The 1-based number of the track that holds `lba`, and that track.
std::pair<uint16_t, TTrack> TrackAt(const TDisc& disc, uint32_t lba) {
  const std::vector<TTrack> tracks = VisibleTracks(disc);
  std::size_t found = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].Start <= lba) found = i;
  }
  return {static_cast<uint16_t>(found + 1), tracks.empty() ? TTrack{} : tracks[found]};
}

TQChannel QAt(const TDisc& disc, uint32_t lba) {
  const auto [number, track] = TrackAt(disc, lba);
  TQPosition position;
  position.Track = static_cast<uint8_t>(number);
  position.Relative = lba - std::min(lba, track.Start);
  position.Absolute = lba;
  return QPositionChannel(position);
}

// The user data of a block as the sector file holds it.
bool ReadUserData(int sectors, uint32_t lba, uint8_t* out) {
  std::size_t done = 0;
  while (done < kSectorUserSize) {
    const ssize_t n = ::pread(sectors, out + done, kSectorUserSize - done,
                              static_cast<off_t>(uint64_t{lba} * kSectorUserSize + done));
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::memset(out + done, 0, kSectorUserSize - done);  // never written: zeros, as the sparse file reads
  return true;
}

// One block as the selection lays it out; returns where it ends.
uint8_t* PutBlock(const TDisc& disc, uint32_t lba, const uint8_t* user, const TSelection& s, uint8_t* out) {
  const TRawSector raw = s.Sync || s.Header || s.EdcEcc ? Mode1Sector(lba, user) : TRawSector{};
  const auto put = [&](const uint8_t* from, std::size_t size) {
    std::memcpy(out, from, size);
    out += size;
  };
  if (s.Sync) put(raw.data(), kSyncSize);
  if (s.Header) put(raw.data() + kSyncSize, kHeaderSize);
  if (s.User) put(user, kSectorUserSize);
  if (s.EdcEcc) put(raw.data() + kSyncSize + kHeaderSize + kSectorUserSize, kEdcEccSize);
  if (s.C2 != 0) {  // no byte in error
    const std::size_t size = s.C2 == 1 ? kC2Bits : kC2AndBlockBits;
    std::memset(out, 0, size);
    out += size;
  }
  if (s.SubChannel == kRawPW) put(RawSubChannel(QAt(disc, lba), false).data(), kSubChannelSize);
  if (s.SubChannel == kFormattedQ) {
    const TQChannel q = QAt(disc, lba);
    put(q.data(), q.size());
    std::memset(out, 0, kFormattedQSize - q.size());
    out += kFormattedQSize - q.size();
  }
  if (s.SubChannel == kRW) {  // R to W carry nothing on a data disc
    std::memset(out, 0, kSubChannelSize);
    out += kSubChannelSize;
  }
  return out;
}

TCdTransfer Refused(const TSense& sense) { return TCdTransfer{sense, false, 0, std::nullopt}; }

// The track type check: every track here holds Mode 1 sectors.
bool HoldsSectorType(uint8_t expected) { return expected == kAnyType || expected == kMode1Type; }

}  // namespace

TCdTransfer ReadCd(const TDisc& disc, int sectors, const uint8_t* cdb, uint8_t* buffer, uint32_t length) {
  const std::optional<TSelection> selection = SelectionOf(cdb[9], cdb[10]);
  const std::optional<TRange> range = RangeOf(cdb);
  const uint8_t expected = (cdb[1] >> 2) & 0x07;
  if (!selection || !range || expected > kLastDefinedType) return Refused(sense::kInvalidFieldInCdb);
  if (!IsCd(disc.Kind)) return Refused(kCannotReadIncompatibleFormat);
  const uint32_t blockSize = BlockSizeOf(*selection);
  if (uint64_t{range->Count} * blockSize > length) return TCdTransfer{std::nullopt, true, 0, std::nullopt};
  if (range->Count == 0) return TCdTransfer{};
  if (range->Lba < 0 || range->Lba + range->Count > ReadableEnd(disc)) return Refused(sense::kLbaOutOfRange);
  if (!HoldsSectorType(expected)) return Refused(sense::kIllegalModeForTrack);
  const auto first = static_cast<uint32_t>(range->Lba);
  for (uint32_t lba = first; lba < first + range->Count; ++lba) {
    if (!IsRecorded(disc, lba)) return Refused(sense::kIllegalModeForTrack);  // a blank stretch of a CD-R
  }
  uint8_t* out = buffer;
  std::array<uint8_t, kSectorUserSize> user{};
  for (uint32_t lba = first; lba < first + range->Count; ++lba) {
    if (!ReadUserData(sectors, lba, user.data())) return Refused(TSense{3, 0x11, 0});  // unrecovered read error
    out = PutBlock(disc, lba, user.data(), *selection, out);
  }
  return TCdTransfer{std::nullopt, false, static_cast<uint32_t>(out - buffer), first + range->Count - 1};
}

namespace {

constexpr uint8_t kNoAudioStatus = 0x15;  // no play operation to report on
constexpr uint8_t kCurrentPosition = 0x01;
constexpr uint8_t kMediaCatalogue = 0x02;
constexpr uint8_t kIsrc = 0x03;
constexpr uint8_t kAdrPositionData = 0x14;  // ADR 1 (bits 7..4), CONTROL 4: a data track

// A CD address field of a reply: 00 M S F, or the LBA.
void PutAddress(uint8_t* at, uint32_t frames, bool msf, uint32_t offset) {
  if (!msf) return PutBE32(at, frames);
  const uint32_t f = frames + offset;
  at[0] = 0;
  at[1] = static_cast<uint8_t>(f / (60 * 75));
  at[2] = static_cast<uint8_t>(f / 75 % 60);
  at[3] = static_cast<uint8_t>(f % 75);
}

}  // namespace

TSubChannelReply ReadSubChannel(const TDisc& disc, const uint8_t* cdb, std::optional<uint32_t> lastRead) {
  const bool msf = (cdb[1] & 0x02) != 0;
  const bool subQ = (cdb[2] & 0x40) != 0;
  const uint8_t format = cdb[3];
  const uint8_t trackNumber = cdb[6];
  if (!IsCd(disc.Kind)) return {kCannotReadIncompatibleFormat, {}};
  TBytes reply(4, 0);
  reply[1] = kNoAudioStatus;
  if (!subQ) return {std::nullopt, reply};
  const std::vector<TTrack> tracks = VisibleTracks(disc);
  if (format == kCurrentPosition) {
    // The head rests on the last block read; before any, where reading starts: the first
    // track's first block (with no track, the start of the program area).
    const uint32_t at = lastRead.value_or(tracks.empty() ? 0 : tracks.front().Start);
    const auto [number, track] = TrackAt(disc, at);
    reply.resize(16, 0);
    reply[4] = kCurrentPosition;
    reply[5] = kAdrPositionData;
    reply[6] = static_cast<uint8_t>(number);
    reply[7] = 1;
    PutAddress(&reply[8], at, msf, kLeadInFrames);
    PutAddress(&reply[12], at - std::min(at, track.Start), msf, 0);
  } else if (format == kMediaCatalogue) {
    reply.resize(24, 0);  // MCVAL clear: the disc carries no catalogue number
    reply[4] = kMediaCatalogue;
  } else if (format == kIsrc) {
    if (trackNumber < 1 || trackNumber > tracks.size() || IsBlankTrack(tracks[trackNumber - 1u])) {
      return {sense::kInvalidFieldInCdb, {}};
    }
    reply.resize(24, 0);  // TCVAL clear: the track carries no ISRC
    reply[4] = kIsrc;
    reply[5] = kAdrPositionData;
    reply[6] = trackNumber;
  } else {
    return {sense::kInvalidFieldInCdb, {}};
  }
  PutBE16(&reply[2], static_cast<uint32_t>(reply.size() - 4));
  return {std::nullopt, reply};
}

std::optional<TBytes> EmptyLeadInData(const TDisc& disc, uint8_t format) {
  const bool recordable = disc.Kind == TMediumKind::CdR || disc.Kind == TMediumKind::CdRw;
  if (!IsCd(disc.Kind) || (format == 3 && !recordable)) return std::nullopt;
  TBytes reply(4, 0);
  PutBE16(&reply[0], 2);
  return reply;
}

}  // namespace vrecorder
