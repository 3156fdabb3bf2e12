#include "tools/vrecorder/vrReplies.h"

#include <algorithm>

namespace vrecorder {

namespace {

using enum TMediumKind;

bool Has(const TDriveConfig& config, TMediumKind kind) {
  return std::find(config.Media.begin(), config.Media.end(), kind) != config.Media.end();
}

bool HasFamily(const TDriveConfig& config, TFamily family) {
  return std::any_of(config.Media.begin(), config.Media.end(), [&](TMediumKind k) { return InfoOf(k).Family == family; });
}

// Media that record a simulation when the test write bit is set.
bool TakesTestWrite(TMediumKind kind) { return kind == CdR || kind == CdRw || kind == DvdR || kind == DvdRw; }

// A CD address field: 00 M S F, or the LBA.
void PutAddress(uint8_t* at, uint32_t lba, bool msf) {
  if (!msf) return PutBE32(at, lba);
  const TMsf m = MsfOf(lba);
  at[0] = 0;
  at[1] = m.M;
  at[2] = m.S;
  at[3] = m.F;
}

// What ATIP gives of a recordable CD, as most CD-R state it: the recording power and reference
// speed byte, and the start of the first lead-in (97:26:66).
constexpr uint8_t kAtipPowerAndSpeed = 0x45;
constexpr TMsf kAtipLeadIn{97, 26, 66};
// A session's program area begins with its first track's 150-block pre-gap.
constexpr uint32_t kCdPreGap = 150;

bool HasAtip(const TDisc& disc) { return disc.Kind == CdR || disc.Kind == CdRw; }

// The disc type the first lead-in states: CD-ROM XA once the disc holds or awaits more than one
// session, CD-DA or CD-ROM otherwise.
uint8_t DiscTypeOf(const TDisc& disc) { return SessionCount(disc) > 1 ? 0x20 : 0x00; }

// The tracks that the TOC lists: closed tracks of complete sessions.
std::vector<TTrack> CompleteTracks(const TDisc& disc) {
  std::vector<TTrack> tracks = VisibleTracks(disc);
  const uint16_t openSession =
      InfoOf(disc.Kind).Recording == TRecording::Sequential && !disc.Finalized ? tracks.back().Session : 0;
  std::erase_if(tracks, [&](const TTrack& t) { return !t.Closed || t.Session == openSession; });
  return tracks;
}

}  // namespace

void PutBE16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
void PutBE32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  PutBE16(at + 2, value);
}
uint32_t GetBE16(const uint8_t* at) { return (uint32_t{at[0]} << 8) | at[1]; }
uint32_t GetBE32(const uint8_t* at) { return (GetBE16(at) << 16) | GetBE16(at + 2); }

// --- Write parameters ---------------------------------------------------------------------------

TPage05 DefaultPage05(const TDisc* disc) {
  TPage05 page{};
  page[0] = 0x05;
  page[1] = kPage05Size - 2;
  const TMediumKind kind = disc != nullptr ? disc->Kind : CdR;
  // What the drive does when told nothing: track at once on CD, incremental on DVD-R, disc at
  // once on a DVD-RW that takes nothing else; the other media ignore the page.
  page[2] = IsCd(kind) ? 0x01 : (disc != nullptr && disc->DaoOnly) ? 0x02 : 0x00;
  page[3] = 0x04;  // data track, no next session
  page[4] = 0x08;  // mode 1, 2048 bytes
  PutBE16(&page[14], 150);
  return page;
}

TWriteMode WriteModeOf(const TPage05& page) {
  return TWriteMode{static_cast<uint8_t>(page[2] & 0x0F), (page[2] & 0x10) != 0};
}

bool NextSessionAllowed(const TPage05& page) { return (page[3] & 0xC0) == 0xC0; }

TRefusal CheckPage05(const TPage05& page, const TDisc* disc) {
  const TWriteMode mode = WriteModeOf(page);
  if (mode.WriteType > 2) return sense::kInvalidFieldInParameters;  // no raw recording
  if (disc == nullptr) return std::nullopt;
  const TMediumKind kind = disc->Kind;
  if (mode.TestWrite && !TakesTestWrite(kind)) return sense::kInvalidFieldInParameters;
  // 2048-byte mode 1 only; at once the cue sheet names each track's form and drives pass over
  // the data block type.
  if (IsCd(kind) && mode.WriteType != 2 && (page[4] & 0x0F) != 8) return sense::kInvalidFieldInParameters;
  if (kind == DvdR || kind == DvdRw) {
    if (mode.WriteType == 1) return sense::kInvalidFieldInParameters;  // no track at once on DVD-R
    if (mode.WriteType == 0 && disc->DaoOnly) return sense::kInvalidFieldInParameters;
  }
  return std::nullopt;
}

// --- Capabilities --------------------------------------------------------------------------------

TBytes CapabilitiesPage(const TDriveConfig& config, uint16_t readSpeed, uint16_t writeSpeed, bool locked) {
  TBytes page(64, 0);
  page[0] = 0x2A;
  page[1] = 62;
  const bool cd = HasFamily(config, TFamily::Cd);
  page[2] = static_cast<uint8_t>((Has(config, CdR) ? 0x01 : 0) | (Has(config, CdRw) ? 0x02 : 0) | (cd ? 0x04 : 0) |
                                 (HasFamily(config, TFamily::Dvd) ? 0x08 : 0) | (Has(config, DvdR) ? 0x10 : 0) |
                                 (Has(config, DvdRam) ? 0x20 : 0));
  const bool simulates = Has(config, CdR) || Has(config, CdRw) || Has(config, DvdR) || Has(config, DvdRw);
  page[3] = static_cast<uint8_t>((Has(config, CdR) ? 0x01 : 0) | (Has(config, CdRw) ? 0x02 : 0) |
                                 (simulates ? 0x04 : 0) | (Has(config, DvdR) ? 0x10 : 0) |
                                 (Has(config, DvdRam) ? 0x20 : 0));
  page[4] = static_cast<uint8_t>((config.UnderrunFree ? 0x80 : 0) | 0x40);  // underrun-free recording, multi-session
  page[6] = static_cast<uint8_t>(0x20 | 0x08 | 0x01 | (locked ? 0x02 : 0));  // tray, eject, lock
  PutBE16(&page[8], config.ReadSpeed);
  PutBE16(&page[12], std::min<uint32_t>(config.BufferKiB, 0xFFFF));
  PutBE16(&page[14], readSpeed);
  PutBE16(&page[18], config.WriteSpeed);
  PutBE16(&page[20], writeSpeed);
  PutBE16(&page[28], writeSpeed);
  return page;
}

TBytes ErrorRecoveryPage(bool changeable) {
  TBytes page(12, 0);
  page[0] = 0x01;
  page[1] = 0x0A;
  if (changeable) return page;
  page[3] = 0x20;  // read retries
  page[8] = 0x20;  // write retries
  return page;
}

// --- Performance ---------------------------------------------------------------------------------

namespace {

constexpr std::size_t kPerformanceHeader = 8;

// The writing speeds common drives offer on a family's media, in kB/s: multiples of the
// family's 1x (CD 176.4, DVD 1385, BD 4495.5 kB/s), slowest first.
std::vector<uint32_t> CommonWriteSpeeds(TFamily family) {
  const auto times = [](uint32_t tenthsOfOneX, std::initializer_list<uint32_t> multiples) {
    std::vector<uint32_t> speeds;
    for (const uint32_t m : multiples) speeds.push_back((m * tenthsOfOneX + 5) / 10);
    return speeds;
  };
  switch (family) {
    case TFamily::Cd: return times(1764, {4, 8, 10, 16, 24, 32, 40, 48});
    case TFamily::Dvd: return times(13850, {2, 4, 6, 8, 12, 16});
    case TFamily::Bd: return times(44955, {2, 4, 6, 8, 12});
    case TFamily::HdDvd: return times(4568, {1, 2});
  }
  return {};
}

TBytes PerformanceHeader(std::size_t descriptors, uint8_t flags) {
  TBytes reply(kPerformanceHeader + 16 * descriptors, 0);
  PutBE32(&reply[0], static_cast<uint32_t>(reply.size() - 4));
  reply[4] = flags;
  return reply;
}

}  // namespace

TBytes WriteSpeedDescriptors(const TDriveConfig& config, const TDisc& disc) {
  std::vector<uint32_t> speeds;
  if (InfoOf(disc.Kind).Recording != TRecording::ReadOnly) {
    for (const uint32_t s : CommonWriteSpeeds(InfoOf(disc.Kind).Family)) {
      if (s <= config.WriteSpeed) speeds.push_back(s);
    }
    // The drive's own fastest, though no common multiple.
    if (speeds.empty() || speeds.back() != config.WriteSpeed) speeds.push_back(config.WriteSpeed);
  }
  TBytes reply = PerformanceHeader(speeds.size(), 0);
  uint8_t* d = &reply[kPerformanceHeader];
  for (auto s = speeds.rbegin(); s != speeds.rend(); ++s, d += 16) {
    PutBE32(&d[4], disc.Capacity - 1);
    PutBE32(&d[8], config.ReadSpeed);
    PutBE32(&d[12], *s);
  }
  return reply;
}

TBytes PerformanceInEffect(const TDisc& disc, bool write, uint32_t speed) {
  const bool none = write && InfoOf(disc.Kind).Recording == TRecording::ReadOnly;
  TBytes reply = PerformanceHeader(none ? 0 : 1, write ? 0x02 : 0x00);
  if (none) return reply;
  const uint32_t end = write ? disc.Capacity : std::max(ReadableEnd(disc), 1u);
  uint8_t* d = &reply[kPerformanceHeader];
  PutBE32(&d[4], speed);  // from block 0 to the end, at one speed
  PutBE32(&d[8], end - 1);
  PutBE32(&d[12], speed);
  return reply;
}

// --- Disc and tracks -----------------------------------------------------------------------------

TBytes DiscInformation(const TDisc& disc) {
  TBytes reply(34, 0);
  PutBE16(&reply[0], 32);
  const TDiscStatus status = StatusOf(disc);
  reply[2] = static_cast<uint8_t>(static_cast<uint8_t>(status) | (LastSessionStateOf(disc) << 2) |
                                  (InfoOf(disc.Kind).Erasable ? 0x10 : 0));
  reply[3] = 1;
  const uint16_t sessions = SessionCount(disc);
  const auto [first, last] = TracksOfSession(disc, sessions);
  reply[4] = static_cast<uint8_t>(sessions);
  reply[5] = static_cast<uint8_t>(first);
  reply[6] = static_cast<uint8_t>(last);
  reply[9] = static_cast<uint8_t>(sessions >> 8);
  reply[10] = static_cast<uint8_t>(first >> 8);
  reply[11] = static_cast<uint8_t>(last >> 8);
  reply[7] = 0x20 | (disc.Kind == DvdPlusRw ? disc.BackgroundFormat : 0);  // unrestricted use
  reply[8] = IsCd(disc.Kind) ? DiscTypeOf(disc) : 0xFF;  // undefined but on CD
  const std::optional<std::size_t> invisible = InvisibleTrack(disc);
  if (status == TDiscStatus::Complete || status == TDiscStatus::Other || !invisible) {
    PutBE32(&reply[16], 0xFFFFFFFF);
    PutBE32(&reply[20], 0xFFFFFFFF);
  } else if (IsCd(disc.Kind)) {
    // The next lead-in lies ahead of the open session's first writable block.
    const uint32_t start = disc.Tracks[*invisible].Start;
    PutAddress(&reply[16], start >= 4650 ? start - 4650 : 0, true);
    PutAddress(&reply[20], disc.Capacity, true);
  } else {
    PutBE32(&reply[16], disc.Tracks[*invisible].Start);
    PutBE32(&reply[20], disc.Capacity);
  }
  return reply;
}

TBytes TrackInformation(const TDisc& disc, uint16_t number) {
  const std::vector<TTrack> tracks = VisibleTracks(disc);
  const TTrack& t = tracks.at(number - 1u);
  const bool sequential = InfoOf(disc.Kind).Recording == TRecording::Sequential;
  const bool blank = IsBlankTrack(t) || (!sequential && disc.Formatted == 0);
  // A sequential DVD-R or DVD-RW records incrementally in packets of any size, the track
  // written and closed as much as the blank one (growisofs refuses a track that says fixed
  // packets); a reserved track, or a disc that takes disc at once only, is not incremental. A
  // restricted-overwrite DVD-RW is formatted in fixed packets of one ECC block.
  const bool incremental = (disc.Kind == DvdR || disc.Kind == DvdRw) && t.Reserved == 0 && !disc.DaoOnly;
  const bool fixedPackets = disc.Kind == DvdRwRo;
  TBytes reply(48, 0);
  PutBE16(&reply[0], 46);
  reply[2] = static_cast<uint8_t>(number);
  reply[3] = static_cast<uint8_t>(t.Session);
  reply[5] = 0x04;  // data track, recorded uninterrupted
  reply[6] = static_cast<uint8_t>((blank ? 0x40 : 0) | (incremental || fixedPackets ? 0x20 : 0) |
                                  (fixedPackets ? 0x10 : 0) | 0x01);  // mode 1
  uint32_t size = t.Closed ? t.Size : TrackLimit(disc, t);
  uint32_t next = t.Next;
  uint32_t free = 0;
  bool nwaValid = false;
  if (sequential && !t.Closed) {
    free = t.Start + TrackLimit(disc, t) - t.Next;
    nwaValid = free > 0;
    if (t.Reserved == 0) size = t.Next - t.Start + free;
  } else if (!sequential && InfoOf(disc.Kind).Recording == TRecording::Overwritable) {
    next = 0;
    nwaValid = disc.Kind != DvdRam && disc.Kind != BdRe && disc.Kind != HdDvdRam;
    free = disc.Formatted != 0 ? disc.Formatted : disc.Capacity;
  }
  const uint32_t recordedEnd = t.Closed ? t.Start + t.Size : t.Next;
  const bool lraValid = recordedEnd > t.Start;
  reply[7] = static_cast<uint8_t>((lraValid ? 0x02 : 0) | (nwaValid ? 0x01 : 0));
  PutBE32(&reply[8], t.Start);
  PutBE32(&reply[12], nwaValid ? next : 0);
  PutBE32(&reply[16], free);
  PutBE32(&reply[20], fixedPackets ? 16 : 0);
  PutBE32(&reply[24], size);
  PutBE32(&reply[28], lraValid ? recordedEnd - 1 : 0);
  reply[32] = static_cast<uint8_t>(number >> 8);
  reply[33] = static_cast<uint8_t>(t.Session >> 8);
  return reply;
}

namespace {

// The full TOC from session `from` on: per complete session, as its lead-in holds it, the
// first and last track (A0, A1), the lead-out (A2) and each track's start, all as absolute
// MSF. A session that left the disc open for another one adds the next program area and the
// last possible lead-out (B0), the first of them also the ATIP values (C0) on a recordable CD.
std::optional<TBytes> FullToc(const TDisc& disc, uint8_t from) {
  const std::vector<TTrack> all = VisibleTracks(disc);
  const std::vector<TTrack> tracks = CompleteTracks(disc);
  const uint16_t first = std::max<uint16_t>(from, 1);
  if (tracks.empty() || first > tracks.back().Session) return std::nullopt;
  TBytes reply(4, 0);
  const auto add = [&](uint16_t session, uint8_t adrControl, uint8_t point, TMsf time, uint8_t zero, TMsf p) {
    const uint8_t descriptor[11] = {static_cast<uint8_t>(session), adrControl, 0, point, time.M, time.S, time.F,
                                    zero, p.M, p.S, p.F};
    reply.insert(reply.end(), descriptor, descriptor + 11);
  };
  constexpr uint8_t kPosition = 0x14;  // ADR 1, data track
  constexpr uint8_t kPointer = 0x54;   // ADR 5
  for (uint16_t session = first; session <= tracks.back().Session; ++session) {
    const auto [firstTrack, lastTrack] = TracksOfSession(disc, session);
    const TTrack& last = all[lastTrack - 1u];
    add(session, kPosition, 0xA0, {}, 0, {static_cast<uint8_t>(firstTrack), DiscTypeOf(disc), 0});
    add(session, kPosition, 0xA1, {}, 0, {static_cast<uint8_t>(lastTrack), 0, 0});
    add(session, kPosition, 0xA2, {}, 0, MsfOf(last.Start + last.Size));
    for (uint16_t number = firstTrack; number <= lastTrack; ++number) {
      add(session, kPosition, static_cast<uint8_t>(number), {}, 0, MsfOf(all[number - 1u].Start));
    }
    if (session >= SessionCount(disc)) continue;
    const uint32_t nextArea = all[TracksOfSession(disc, static_cast<uint16_t>(session + 1)).first - 1u].Start - kCdPreGap;
    const bool atip = session == 1 && HasAtip(disc);
    add(session, kPointer, 0xB0, MsfOf(nextArea), atip ? 2 : 1, MsfOf(disc.Capacity));
    if (atip) add(session, kPointer, 0xC0, {kAtipPowerAndSpeed, 0, 0}, 0, kAtipLeadIn);
  }
  PutBE16(&reply[0], static_cast<uint32_t>(reply.size() - 2));
  reply[2] = 1;
  reply[3] = static_cast<uint8_t>(tracks.back().Session);
  return reply;
}

}  // namespace

std::optional<TBytes> Toc(const TDisc& disc, uint8_t format, uint8_t track, bool msf) {
  if (format == 4) {
    if (disc.Kind != CdR && disc.Kind != CdRw) return std::nullopt;
    TBytes reply(28, 0);
    PutBE16(&reply[0], 26);
    reply[4] = kAtipPowerAndSpeed;
    reply[6] = disc.Kind == CdRw ? 0xC0 : 0x80;  // recordable; rewritable
    reply[8] = kAtipLeadIn.M;
    reply[9] = kAtipLeadIn.S;
    reply[10] = kAtipLeadIn.F;
    const TMsf leadOut = MsfOf(disc.Capacity);
    reply[12] = leadOut.M;
    reply[13] = leadOut.S;
    reply[14] = leadOut.F;
    return reply;
  }
  if (format == 2) return FullToc(disc, track);
  const std::vector<TTrack> all = VisibleTracks(disc);
  const std::vector<TTrack> tracks = CompleteTracks(disc);
  if (tracks.empty() || (format != 0 && format != 1)) return std::nullopt;
  const auto numberOf = [&](const TTrack& t) {
    return static_cast<uint8_t>(std::find(all.begin(), all.end(), t) - all.begin() + 1);
  };
  if (format == 1) {
    const uint16_t lastSession = tracks.back().Session;
    const auto first = std::find_if(tracks.begin(), tracks.end(), [&](const TTrack& t) { return t.Session == lastSession; });
    TBytes reply(12, 0);
    PutBE16(&reply[0], 10);
    reply[2] = 1;
    reply[3] = static_cast<uint8_t>(lastSession);
    reply[5] = 0x14;
    reply[6] = numberOf(*first);
    PutAddress(&reply[8], first->Start, msf);
    return reply;
  }
  TBytes reply(4, 0);
  const auto add = [&](uint8_t number, uint32_t lba) {
    const std::size_t at = reply.size();
    reply.resize(at + 8, 0);
    reply[at + 1] = 0x14;  // data track, copy permitted
    reply[at + 2] = number;
    PutAddress(&reply[at + 4], lba, msf);
  };
  for (const TTrack& t : tracks) {
    if (numberOf(t) >= track) add(numberOf(t), t.Start);
  }
  if (reply.size() == 4 && track != 0xAA && track > numberOf(tracks.back())) return std::nullopt;
  add(0xAA, tracks.back().Start + tracks.back().Size);
  PutBE16(&reply[0], static_cast<uint32_t>(reply.size() - 2));
  reply[2] = numberOf(tracks.front());
  reply[3] = numberOf(tracks.back());
  return reply;
}

TBytes FormatCapacities(const TDisc& disc) {
  TBytes reply(4, 0);
  const auto add = [&](uint32_t blocks, uint8_t typeByte, uint32_t parameter) {
    const std::size_t at = reply.size();
    reply.resize(at + 8, 0);
    PutBE32(&reply[at], blocks);
    reply[at + 4] = typeByte;
    reply[at + 5] = static_cast<uint8_t>(parameter >> 16);
    PutBE16(&reply[at + 6], parameter);
  };
  const bool overwritable = InfoOf(disc.Kind).Recording == TRecording::Overwritable;
  const bool formatted = overwritable ? disc.Formatted != 0 : StatusOf(disc) != TDiscStatus::Empty;
  add(overwritable && formatted ? disc.Formatted : disc.Capacity, formatted ? 2 : 1, 2048);
  for (const TFormatRequest& f : FormatsOffered(disc)) add(f.Blocks, static_cast<uint8_t>(f.Type << 2), f.Parameter);
  reply[3] = static_cast<uint8_t>(reply.size() - 4);
  return reply;
}

TBytes ReadCapacity(const TDisc& disc) {
  TBytes reply(8, 0);
  const uint32_t end = ReadableEnd(disc);
  PutBE32(&reply[0], end > 0 ? end - 1 : 0);
  PutBE32(&reply[4], 2048);
  return reply;
}

// --- GET CONFIGURATION --------------------------------------------------------------------------

namespace {

struct TFeature {
  uint16_t Code;
  bool Current;
  TBytes Data;  // after the 4-byte descriptor header
};

std::vector<TFeature> Features(const TDriveConfig& config, const TDisc* disc) {
  const auto is = [&](std::initializer_list<TMediumKind> kinds) {
    return disc != nullptr && std::find(kinds.begin(), kinds.end(), disc->Kind) != kinds.end();
  };
  const auto family = [&](TFamily f) { return disc != nullptr && InfoOf(disc->Kind).Family == f; };
  std::vector<TFeature> features;
  // Profile list: every profile the drive takes, the loaded one marked current.
  TBytes profiles;
  std::vector<TMediumKind> media = config.Media;
  std::sort(media.begin(), media.end(), [](TMediumKind a, TMediumKind b) { return InfoOf(a).Profile > InfoOf(b).Profile; });
  for (TMediumKind m : media) {
    const uint8_t entry[4] = {0, static_cast<uint8_t>(InfoOf(m).Profile), static_cast<uint8_t>(disc != nullptr && disc->Kind == m ? 1 : 0), 0};
    profiles.insert(profiles.end(), entry, entry + 4);
  }
  features.push_back({0x0000, true, profiles});
  features.push_back({0x0001, true, {0, 0, 0, 1, 0, 0, 0, 0}});          // core: SCSI
  features.push_back({0x0003, true, {0x29, 0, 0, 0}});                   // removable: tray, eject, lock
  if (disc != nullptr) {
    const uint16_t blocking = IsBd(disc->Kind) || IsHdDvd(disc->Kind) ? 32 : IsDvd(disc->Kind) ? 16 : 1;
    features.push_back({0x0010, true, {0, 0, 0x08, 0, static_cast<uint8_t>(blocking >> 8), static_cast<uint8_t>(blocking), 1, 0}});
  }
  // CD Read: READ CD returns C2 error information (byte 4, bit 1).
  if (HasFamily(config, TFamily::Cd)) features.push_back({0x001E, family(TFamily::Cd), {0x02, 0, 0, 0}});
  if (HasFamily(config, TFamily::Dvd)) features.push_back({0x001F, family(TFamily::Dvd), {0, 0, 0, 0}});
  if (Has(config, DvdRam) || Has(config, BdRe) || Has(config, HdDvdRam)) {
    features.push_back({0x0020, is({DvdRam, BdRe, HdDvdRam}), {}});
  }
  if (Has(config, CdR) || Has(config, CdRw) || Has(config, DvdR) || Has(config, DvdRw)) {
    features.push_back({0x0021, is({CdR, CdRw, DvdR, DvdRw}), {0, 0x01, 0, 0}});
  }
  if (Has(config, DvdPlusRw) || Has(config, DvdRw) || Has(config, DvdRam) || Has(config, BdRe) || Has(config, BdR) ||
      Has(config, BdRRrm) || Has(config, HdDvdRam)) {
    features.push_back({0x0023, is({DvdPlusRw, DvdRw, DvdRwRo, DvdRam, BdRe, BdR, BdRRrm, HdDvdRam}), {}});
  }
  if (Has(config, DvdRwRo)) features.push_back({0x0026, is({DvdRwRo}), {}});
  if (Has(config, DvdPlusRw)) features.push_back({0x002A, is({DvdPlusRw}), {0x01, 0, 0, 0}});
  if (Has(config, DvdPlusR)) features.push_back({0x002B, is({DvdPlusR}), {0x01, 0, 0, 0}});
  if (Has(config, CdR) || Has(config, CdRw)) {
    features.push_back({0x002D, is({CdR, CdRw}), {0x46, 0, 0, 0}});  // BUF, test write, CD-RW
    // Session at once besides; bytes 5-7 the longest cue sheet.
    features.push_back({0x002E, is({CdR, CdRw}),
                        {0x66, static_cast<uint8_t>(kCueSheetMax >> 16), static_cast<uint8_t>(kCueSheetMax >> 8),
                         static_cast<uint8_t>(kCueSheetMax)}});
  }
  if (Has(config, DvdR) || Has(config, DvdRw)) {
    features.push_back({0x002F, is({DvdR, DvdRw}), {static_cast<uint8_t>(0x44 | (Has(config, DvdRw) ? 0x02 : 0)), 0, 0, 0}});
  }
  if (Has(config, DvdPlusRDl)) features.push_back({0x003B, is({DvdPlusRDl}), {0x01, 0, 0, 0}});
  if (HasFamily(config, TFamily::Bd)) features.push_back({0x0040, family(TFamily::Bd), {0, 0, 0, 0}});
  if (Has(config, BdR) || Has(config, BdRRrm) || Has(config, BdRe)) {
    features.push_back({0x0041, is({BdR, BdRRrm, BdRe}), {0, 0, 0, 0}});
  }
  if (HasFamily(config, TFamily::HdDvd)) {
    features.push_back({0x0050, family(TFamily::HdDvd), {0x01, 0, 0x01, 0}});  // HD DVD-R, HD DVD-RAM read
    features.push_back({0x0051, family(TFamily::HdDvd), {0x01, 0, 0x01, 0}});  // and written
  }
  return features;
}

}  // namespace

TBytes Configuration(const TDriveConfig& config, const TDisc* disc, uint8_t requestType, uint16_t start) {
  TBytes reply(8, 0);
  PutBE16(&reply[6], disc != nullptr ? InfoOf(disc->Kind).Profile : 0);
  for (const TFeature& f : Features(config, disc)) {
    const bool wanted = requestType == 2 ? f.Code == start : f.Code >= start && (requestType == 0 || f.Current);
    if (!wanted) continue;
    const std::size_t at = reply.size();
    reply.resize(at + 4, 0);
    PutBE16(&reply[at], f.Code);
    reply[at + 2] = static_cast<uint8_t>((f.Code <= 0x0003 ? 0x02 : 0) | (f.Current ? 0x01 : 0));
    reply[at + 3] = static_cast<uint8_t>(f.Data.size());
    reply.insert(reply.end(), f.Data.begin(), f.Data.end());
  }
  PutBE32(&reply[0], static_cast<uint32_t>(reply.size() - 4));
  return reply;
}

}  // namespace vrecorder
