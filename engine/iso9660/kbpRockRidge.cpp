#include "engine/iso9660/kbpRockRidge.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/iso9660/kbpISO9660.h"
#include "platform/codepage.h"
#include "platform/systime.h"

namespace kbp {

namespace {

constexpr uint32_t kMaxRecordBytes = 255;
constexpr uint32_t kCEBytes = 28;
constexpr uint32_t kMaxFieldBytes = 255;
constexpr uint32_t kFieldHeaderBytes = 5;  // signature, length, version, flags

constexpr uint32_t kTypeMask = 0170000u;
constexpr uint32_t kFolderType = 0040000u;
constexpr uint32_t kFileType = 0100000u;
constexpr uint32_t kCharDeviceType = 0020000u;
constexpr uint32_t kBlockDeviceType = 0060000u;

constexpr std::string_view kExtensionId = "RRIP_1991A";
constexpr std::string_view kExtensionDescriptor =
    "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
constexpr std::string_view kExtensionSource =
    "PLEASE CONTACT THE DISC PUBLISHER FOR THE PROTOCOL'S SOURCE.  SEE PUBLISHER IDENTIFIER IN PRIMARY "
    "VOLUME DESCRIPTOR FOR CONTACT INFORMATION.";

using Field = std::vector<uint8_t>;

Field NewField(char a, char b, uint8_t version = 1) { return Field{static_cast<uint8_t>(a), static_cast<uint8_t>(b), 0, version}; }

void Close(Field& f) { f[2] = static_cast<uint8_t>(f.size()); }

void AppendBothEndian32(Field& f, uint32_t v) {
  uint8_t both[8];
  PutBothEndian32(both, v);
  f.insert(f.end(), both, both + 8);
}

Field SP() {
  Field f = NewField('S', 'P');
  f.insert(f.end(), {0xBE, 0xEF, 0});
  Close(f);
  return f;
}

Field ER() {
  Field f = NewField('E', 'R');
  f.insert(f.end(), {static_cast<uint8_t>(kExtensionId.size()), static_cast<uint8_t>(kExtensionDescriptor.size()),
                     static_cast<uint8_t>(kExtensionSource.size()), 1});
  for (const std::string_view s : {kExtensionId, kExtensionDescriptor, kExtensionSource}) f.insert(f.end(), s.begin(), s.end());
  Close(f);
  return f;
}

// The permissions readers are given: as the source has them, or with OwnerRoot readable by
// all, executable by all where anyone could, writable by none (as genisoimage -r).
uint32_t ModeShown(const TLayout& cd, uint32_t mode) {
  if (!cd.OwnerRoot) return mode;
  const uint32_t type = mode & kTypeMask;
  const bool searchable = type == kFolderType || (mode & 0111u) != 0;
  return type | 0444u | (searchable ? 0111u : 0u);
}

uint32_t DefaultMode(bool folder) { return folder ? (kFolderType | 0755u) : (kFileType | 0644u); }

struct Shown {
  uint32_t mode;
  uint32_t uid;
  uint32_t gid;
};

Shown ShownOf(const TLayout& cd, const TRockRidgeSubject& s) {
  const uint32_t mode = s.Posix != nullptr ? s.Posix->Mode : DefaultMode(s.Folder);
  const bool root = cd.OwnerRoot || s.Posix == nullptr;
  return {ModeShown(cd, mode), root ? 0 : s.Posix->Uid, root ? 0 : s.Posix->Gid};
}

Field PX(const TLayout& cd, const TRockRidgeSubject& s) {
  const Shown shown = ShownOf(cd, s);
  Field f = NewField('P', 'X');
  AppendBothEndian32(f, shown.mode);
  AppendBothEndian32(f, s.Links);
  AppendBothEndian32(f, shown.uid);
  AppendBothEndian32(f, shown.gid);
  AppendBothEndian32(f, s.Serial);
  Close(f);
  return f;
}

// The 7-byte form of a UTC time: years since 1900, month, day, hour, minute, second, offset 0.
// Plain arithmetic: gmtime_r takes the time zone lock for every one of a record's three times.
void AppendShortTime(Field& f, int64_t seconds) {
  const int64_t days = platform::FloorDiv<int64_t>(seconds, 86400);
  const auto inDay = static_cast<uint32_t>(seconds - days * 86400);
  const platform::CivilDate date = platform::CivilFromDays(days);
  const auto year = static_cast<uint8_t>(std::clamp<int64_t>(date.year - 1900, 0, 255));
  f.insert(f.end(), {year, static_cast<uint8_t>(date.month), static_cast<uint8_t>(date.day),
                     static_cast<uint8_t>(inDay / 3600), static_cast<uint8_t>(inDay / 60 % 60),
                     static_cast<uint8_t>(inDay % 60), 0});
}

constexpr uint8_t kTFModify = 0x02;
constexpr uint8_t kTFAccess = 0x04;
constexpr uint8_t kTFAttributes = 0x08;

// Modification, access and attribute change, in that order; an entry without a source
// gives its record's own date to all three.
std::optional<Field> TF(const TRockRidgeSubject& s) {
  if (s.Posix == nullptr && s.RecordDate == nullptr) return std::nullopt;
  Field f = NewField('T', 'F');
  f.push_back(kTFModify | kTFAccess | kTFAttributes);
  if (s.Posix != nullptr) {
    AppendShortTime(f, s.Posix->ModifySeconds);
    AppendShortTime(f, s.Posix->AccessSeconds);
    AppendShortTime(f, s.Posix->ChangeSeconds);
  } else {
    for (int i = 0; i < 3; ++i) f.insert(f.end(), s.RecordDate, s.RecordDate + 7);
  }
  Close(f);
  return f;
}

constexpr uint8_t kContinue = 0x01;

// The name in NM fields of at most 255 bytes each, all but the last marked to be continued.
std::vector<Field> NM(const std::string& name) {
  std::vector<Field> fields;
  const std::size_t room = kMaxFieldBytes - kFieldHeaderBytes;
  for (std::size_t pos = 0; pos < name.size(); pos += room) {
    const std::size_t n = std::min(room, name.size() - pos);
    Field f = NewField('N', 'M');
    f.push_back(pos + n < name.size() ? kContinue : 0);
    f.insert(f.end(), name.begin() + static_cast<std::ptrdiff_t>(pos),
             name.begin() + static_cast<std::ptrdiff_t>(pos + n));
    Close(f);
    fields.push_back(std::move(f));
  }
  return fields;
}

constexpr uint8_t kComponentCurrent = 0x02;
constexpr uint8_t kComponentParent = 0x04;
constexpr uint8_t kComponentRoot = 0x08;

// One component record of SL: its flags and bytes (none for the root, "." and "..").
struct Component {
  uint8_t flags = 0;
  std::string bytes;
};

std::vector<Component> ComponentsOf(std::string_view target) {
  std::vector<Component> components;
  if (target.starts_with('/')) components.push_back({kComponentRoot, {}});
  std::size_t pos = 0;
  while (pos <= target.size()) {
    const std::size_t end = std::min(target.find('/', pos), target.size());
    const std::string_view part = target.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;  // the root's slash, a doubled or a trailing one
    if (part == ".") {
      components.push_back({kComponentCurrent, {}});
    } else if (part == "..") {
      components.push_back({kComponentParent, {}});
    } else {
      components.push_back({0, std::string(part)});
    }
  }
  return components;
}

// The target in SL fields of at most 255 bytes; a component too long for the room left in a
// field goes on in the next, marked to be continued, and so does every field but the last.
std::vector<Field> SL(const std::string& target) {
  std::vector<Field> fields;
  Field f = NewField('S', 'L');
  f.push_back(0);
  const auto flush = [&] {
    f[4] = kContinue;
    Close(f);
    fields.push_back(std::move(f));
    f = NewField('S', 'L');
    f.push_back(0);
  };
  for (const Component& c : ComponentsOf(target)) {
    std::size_t pos = 0;
    do {
      if (f.size() + 2 + 1 > kMaxFieldBytes) flush();
      const std::size_t room = kMaxFieldBytes - f.size() - 2;
      const std::size_t n = std::min(room, c.bytes.size() - pos);
      const bool more = pos + n < c.bytes.size();
      f.push_back(static_cast<uint8_t>(c.flags | (more ? kContinue : 0)));
      f.push_back(static_cast<uint8_t>(n));
      f.insert(f.end(), c.bytes.begin() + static_cast<std::ptrdiff_t>(pos),
               c.bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
      pos += n;
    } while (pos < c.bytes.size());
  }
  Close(f);
  fields.push_back(std::move(f));
  return fields;
}

// A device's major number high, minor number low, as Linux reads them back.
Field PN(uint64_t rdev) {
  Field f = NewField('P', 'N');
  const auto major = static_cast<uint32_t>(((rdev >> 32) & 0xFFFFF000u) | ((rdev >> 8) & 0xFFFu));
  const auto minor = static_cast<uint32_t>(((rdev >> 12) & 0xFFFFFF00u) | (rdev & 0xFFu));
  AppendBothEndian32(f, major);
  AppendBothEndian32(f, minor);
  Close(f);
  return f;
}

Field CE(uint32_t sector, uint32_t offset, uint32_t length) {
  Field f = NewField('C', 'E');
  AppendBothEndian32(f, sector);
  AppendBothEndian32(f, offset);
  AppendBothEndian32(f, length);
  Close(f);
  return f;
}

std::vector<Field> FieldsOf(const TLayout& cd, const TRockRidgeSubject& s) {
  std::vector<Field> fields;
  if (s.RootSelf) fields.push_back(SP());
  fields.push_back(PX(cd, s));
  if (std::optional<Field> tf = TF(s)) fields.push_back(std::move(*tf));
  if (s.Posix != nullptr) {
    const uint32_t type = s.Posix->Type();
    if (type == kCharDeviceType || type == kBlockDeviceType) fields.push_back(PN(s.Posix->RDev));
    if (s.Posix->IsSymlink()) {
      for (Field& f : SL(s.Posix->LinkTarget)) fields.push_back(std::move(f));
    }
  }
  for (Field& f : NM(platform::WideToSystem(s.Name))) fields.push_back(std::move(f));
  if (s.RootSelf) fields.push_back(ER());
  return fields;
}

std::size_t TotalBytes(const std::vector<Field>& fields, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < fields.size(); ++i) n += fields[i].size();
  return n;
}

// Lays `fields` from `from` on into an area of `room` bytes: as many as fit, and when the
// rest does not, a CE to a continuation area holding it (itself continued as needed).
std::vector<uint8_t> Lay(const std::vector<Field>& fields, std::size_t from, uint32_t room, TContinuationPlacer& placer,
                         bool keepBytes) {
  std::vector<uint8_t> area;
  if (TotalBytes(fields, from) <= room) {
    for (std::size_t i = from; i < fields.size(); ++i) area.insert(area.end(), fields[i].begin(), fields[i].end());
    return area;
  }
  std::size_t i = from;
  while (i < fields.size() && area.size() + fields[i].size() + kCEBytes <= room) {
    area.insert(area.end(), fields[i].begin(), fields[i].end());
    ++i;
  }
  // The continuation holds the rest, or what of it fits a sector less its own CE.
  std::size_t end = i;
  std::size_t bytes = 0;
  const std::size_t rest = TotalBytes(fields, i);
  const bool chained = rest > kSectorSize;
  while (end < fields.size() && bytes + fields[end].size() + (chained ? kCEBytes : 0) <= kSectorSize) {
    bytes += fields[end].size();
    ++end;
  }
  const uint32_t pieceLength = static_cast<uint32_t>(chained ? bytes + kCEBytes : bytes);
  const auto [sector, offset] = placer.Place(pieceLength);
  const Field ce = CE(sector, offset, pieceLength);
  area.insert(area.end(), ce.begin(), ce.end());
  // The continuation's bytes follow its place; what it continues into is placed after it.
  std::vector<uint8_t> piece;
  for (std::size_t k = i; k < end; ++k) piece.insert(piece.end(), fields[k].begin(), fields[k].end());
  if (chained) {
    std::vector<uint8_t> next = Lay(fields, end, kCEBytes, placer, keepBytes);
    piece.insert(piece.end(), next.begin(), next.end());
  }
  if (keepBytes) placer.Put(sector, offset, piece);
  return area;
}

// The bytes of a name in the system's code page. Sizing asks this of every record, so the
// common ASCII name, whose bytes are its characters in every code page a locale can have, is
// counted without being converted.
std::size_t NameBytes(std::u16string_view name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; });
  return ascii ? name.size() : platform::WideToSystem(name).size();
}

uint32_t SubfolderCount(const TDirEntry& dir) {
  uint32_t n = 0;
  for (const TFileEntry* e = dir.Files; e != nullptr; e = e->NextFile) n += e->IsFolder() ? 1u : 0u;
  return n;
}

// A folder's names: its own, its "." and each sub-folder's "..". Counted once per Prepare for
// folders with attributes (CountFolderLinks), else here.
uint32_t FolderLinks(const TDirEntry& dir) { return dir.Posix ? dir.Posix->Links : 2 + SubfolderCount(dir); }

uint32_t FolderSerial(const TLayout& cd, const TDirEntry& dir) {
  return static_cast<uint32_t>(cd.FileCounter) + 1u + dir.number;
}

}  // namespace

void TContinuationPlacer::Put(uint32_t sector, uint32_t offset, const std::vector<uint8_t>& piece) {
  const std::size_t at = static_cast<std::size_t>(sector - first_) * kSectorSize + offset;
  if (Bytes.size() < at + piece.size()) Bytes.resize(at + piece.size(), 0);
  std::copy(piece.begin(), piece.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

std::pair<uint32_t, uint32_t> TContinuationPlacer::Place(uint32_t length) {
  if (used_ + length > kSectorSize) {
    ++sector_;
    used_ = 0;
  }
  const std::pair<uint32_t, uint32_t> at{first_ + sector_, used_};
  used_ += length;
  return at;
}

std::vector<uint8_t> RockRidgeSystemUse(const TLayout& cd, const TRockRidgeSubject& subject, uint32_t recordBytes,
                                        TContinuationPlacer& placer, bool keepBytes) {
  // The record's length is one byte and even. A record whose identifier leaves no room even
  // for a CE carries no Rock Ridge, readers showing its ISO 9660 name; the names given with
  // Rock Ridge on are cut so that this never happens (kMaxIso1999IdentifierBytesWithRockRidge).
  const uint32_t room = (kMaxRecordBytes - 1) - std::min(recordBytes, kMaxRecordBytes - 1);
  if (room < kCEBytes) return {};
  const std::vector<Field> fields = FieldsOf(cd, subject);
  std::vector<uint8_t> area = Lay(fields, 0, room, placer, keepBytes);
  if (area.size() % 2 != 0) area.push_back(0);
  return area;
}

std::size_t RockRidgeSystemUseLength(const TLayout& cd, const TRockRidgeSubject& subject, uint32_t recordBytes,
                                     TContinuationPlacer& placer) {
  const bool plain = !subject.RootSelf && (subject.Posix == nullptr || !subject.Posix->IsSymlink());
  if (plain) {
    constexpr std::size_t kPX = 44, kTF = kFieldHeaderBytes + 21, kPN = 20;
    const std::size_t nameRoom = kMaxFieldBytes - kFieldHeaderBytes;
    const std::size_t name = NameBytes(subject.Name);
    std::size_t n = kPX + name + kFieldHeaderBytes * ((name + nameRoom - 1) / nameRoom);
    if (subject.Posix != nullptr || subject.RecordDate != nullptr) n += kTF;
    if (subject.Posix != nullptr && subject.Posix->IsDevice()) n += kPN;
    const uint32_t room = (kMaxRecordBytes - 1) - std::min(recordBytes, kMaxRecordBytes - 1);
    if (n <= room) return n + n % 2;
  }
  return RockRidgeSystemUse(cd, subject, recordBytes, placer, false).size();
}

TRockRidgeSubject RockRidgeSubjectOf(const TLayout& cd, const TFileEntry& entry, const uint8_t* recordDate) {
  TRockRidgeSubject s;
  s.RecordDate = recordDate;
  if (entry.IsFolder()) {
    const TDirEntry& dir = *entry.DirRecord;
    s.Folder = true;
    s.Posix = dir.Posix.get();
    s.Links = FolderLinks(dir);
    s.Serial = FolderSerial(cd, dir);
    s.Name = dir.LongName.View();
    return s;
  }
  const TFileEntry& first = entry.HardLinkOf != nullptr ? *entry.HardLinkOf : entry;
  s.Posix = first.Posix.get();
  s.Links = s.Posix != nullptr ? s.Posix->Links : 1;
  s.Serial = static_cast<uint32_t>(first.FileId) + 1u;
  s.Name = entry.LongName.View();
  return s;
}

TRockRidgeSubject RockRidgeSelfSubject(const TLayout& cd, const TDirEntry& dir, bool parent) {
  const TDirEntry& d = parent ? *dir.Parent : dir;
  TRockRidgeSubject s;
  s.Folder = true;
  s.Posix = d.Posix.get();
  s.Links = FolderLinks(d);
  s.Serial = FolderSerial(cd, d);
  s.RootSelf = !parent && &dir == cd.RootDir;
  return s;
}

TRockRidgeView RockRidgeViewOf(const TLayout& cd, const TFileEntry& entry) {
  const TRockRidgeSubject s = RockRidgeSubjectOf(cd, entry, nullptr);
  const Shown shown = ShownOf(cd, s);
  TRockRidgeView view{shown.mode, shown.uid, shown.gid, s.Links, platform::WideToSystem(s.Name), {}, !LeftOutOfJoliet(entry)};
  if (s.Posix != nullptr && s.Posix->IsSymlink()) view.LinkTarget = s.Posix->LinkTarget;
  return view;
}

void PutFolderRecordDate(const TDirEntry& dir, uint8_t* record) {
  if (dir.Posix == nullptr) return;
  Field date;
  AppendShortTime(date, dir.Posix->ModifySeconds);
  std::copy(date.begin(), date.end(), record + 18);
}

void CountFolderLinks(TLayout& cd) {
  for (const pDirEntry d : cd.Dirs) {
    if (d->Posix) d->Posix->Links = 2;
  }
  for (const pDirEntry d : cd.Dirs) {
    if (d != cd.RootDir && d->Parent != nullptr && d->Parent->Posix) ++d->Parent->Posix->Links;
  }
}

bool LeftOutOfJoliet(const TFileEntry& entry) {
  return !entry.IsFolder() && entry.Posix != nullptr && !entry.Posix->IsRegular();
}

}  // namespace kbp
