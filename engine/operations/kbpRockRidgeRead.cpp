#include "engine/operations/kbpRockRidgeRead.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/layout/kbpDefs.h"
#include "engine/operations/kbpISORead.h"
#include "platform/systime.h"

namespace kbp {

namespace {

constexpr std::size_t kFieldHeaderBytes = 4;  // signature, length, version
// A chain of continuation areas longer than this is no writer's: it ends there.
constexpr int kMaxContinuations = 64;
// Where SP may stand in the root's "." record: at once, or after a CD-ROM XA system use entry.
constexpr std::array<std::size_t, 2> kSpOffsets = {0, 14};

constexpr std::array<std::string_view, 3> kRockRidgeIds = {"RRIP_1991A", "IEEE_P1282", "IEEE_1282"};

constexpr uint8_t kContinue = 0x01;
constexpr uint8_t kComponentCurrent = 0x02;
constexpr uint8_t kComponentParent = 0x04;
constexpr uint8_t kComponentRoot = 0x08;
constexpr uint8_t kTimeLongForm = 0x80;

using FieldHandler = std::function<void(const uint8_t* field, std::size_t length)>;

struct Continuation {
  uint32_t Block = 0;
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

bool Is(const uint8_t* field, const char (&signature)[3]) {
  return field[0] == static_cast<uint8_t>(signature[0]) && field[1] == static_cast<uint8_t>(signature[1]);
}

// Gives `handle` every field of the area, and returns where a CE field sends the reading on.
std::optional<Continuation> WalkArea(const uint8_t* area, std::size_t size, const FieldHandler& handle) {
  std::optional<Continuation> next;
  std::size_t at = 0;
  while (size - at >= kFieldHeaderBytes) {
    const uint8_t* field = area + at;
    const std::size_t length = field[2];
    if (length < kFieldHeaderBytes || length > size - at) break;  // padding, or a field that overruns
    if (Is(field, "ST")) break;
    if (Is(field, "CE") && length >= 28) {
      next = Continuation{GetLE32(field + 4), GetLE32(field + 12), GetLE32(field + 20)};
    } else {
      handle(field, length);
    }
    at += length;
  }
  return next;
}

// Every field of a record's System Use area from `skip` on, and of the continuation areas after it.
void WalkFields(TISOBlockSource& source, const uint8_t* record, std::size_t length, std::size_t skip,
                const FieldHandler& handle) {
  const std::size_t idLength = record[32];
  const std::size_t systemUse = 33 + idLength + (idLength % 2 == 0 ? 1 : 0) + skip;
  if (systemUse >= length) return;
  std::optional<Continuation> next = WalkArea(record + systemUse, length - systemUse, handle);
  const auto block = std::make_unique<uint8_t[]>(kSectorSize);
  for (int hops = 0; next && hops < kMaxContinuations; ++hops) {
    // An area must lie within its block, which the medium must hold.
    if (next->Offset >= kSectorSize || next->Length > kSectorSize - next->Offset) return;
    if (next->Block >= source.BlockCount() || !source.ReadBlock(next->Block, block.get())) return;
    next = WalkArea(block.get() + next->Offset, next->Length, handle);
  }
}

// A TF time in its 7-byte form (as a directory record's date) or its 17-byte form (as a
// volume descriptor's), in UTC; nothing for a time that is none.
std::optional<int64_t> TimeOf(const uint8_t* t, bool longForm) {
  int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int8_t offset = 0;
  if (longForm) {
    const auto digits = [&](std::size_t at, std::size_t n) {
      unsigned v = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (t[at + i] < '0' || t[at + i] > '9') return ~0u;
        v = v * 10 + (t[at + i] - '0');
      }
      return v;
    };
    const unsigned y = digits(0, 4);
    if (y == ~0u || y == 0) return std::nullopt;
    year = y;
    month = digits(4, 2);
    day = digits(6, 2);
    hour = digits(8, 2);
    minute = digits(10, 2);
    second = digits(12, 2);
    offset = static_cast<int8_t>(t[16]);
  } else {
    year = 1900 + static_cast<int64_t>(t[0]);
    month = t[1];
    day = t[2];
    hour = t[3];
    minute = t[4];
    second = t[5];
    offset = static_cast<int8_t>(t[6]);
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const int quarterHours = offset >= -48 && offset <= 52 ? offset : 0;
  return platform::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
         static_cast<int64_t>(quarterHours) * 15 * 60;
}

void TakePX(const uint8_t* f, std::size_t length, TRockRidgeEntry& out) {
  if (length < 36) return;
  TRockRidgeEntry::Posix px;
  px.Mode = GetLE32(f + 4);
  px.Links = GetLE32(f + 12);
  px.Uid = GetLE32(f + 20);
  px.Gid = GetLE32(f + 28);
  if (length >= 44) px.Serial = GetLE32(f + 36);
  out.PX = px;
}

// Creation, modification, access, attribute change, backup, expiration, effective: those the
// flags name, in that order.
void TakeTF(const uint8_t* f, std::size_t length, TRockRidgeEntry& out) {
  if (length < 5) return;
  const uint8_t flags = f[4];
  const bool longForm = (flags & kTimeLongForm) != 0;
  const std::size_t size = longForm ? 17 : 7;
  std::size_t at = 5;
  for (int bit = 0; bit < 7; ++bit) {
    if ((flags & (1u << bit)) == 0) continue;
    if (at + size > length) return;
    const std::optional<int64_t> time = TimeOf(f + at, longForm);
    at += size;
    if (bit == 1) out.Modify = time;
    if (bit == 2) out.Access = time;
    if (bit == 3) out.Change = time;
  }
}

// NM and SL may each be continued over several fields; these hold what came so far.
struct Pieces {
  std::string name;
  bool nameDone = false;
  std::vector<std::string> components;
  bool componentGoesOn = false;
  bool targetDone = false;
};

void TakeNM(const uint8_t* f, std::size_t length, TRockRidgeEntry& out, Pieces& p) {
  if (length < 5 || p.nameDone) return;
  const uint8_t flags = f[4];
  // "." and ".." have their own records; a name that says it is one of them is no name.
  if ((flags & (kComponentCurrent | kComponentParent)) != 0) return;
  p.name.append(reinterpret_cast<const char*>(f + 5), length - 5);
  p.nameDone = (flags & kContinue) == 0;
  out.Name = p.name;
}

void TakeSL(const uint8_t* f, std::size_t length, TRockRidgeEntry& out, Pieces& p) {
  if (length < 5 || p.targetDone) return;
  std::size_t at = 5;
  while (at + 2 <= length) {
    const uint8_t flags = f[at];
    const std::size_t n = f[at + 1];
    if (at + 2 + n > length) break;
    std::string part;
    if ((flags & kComponentRoot) != 0) {
      part = "";
    } else if ((flags & kComponentCurrent) != 0) {
      part = ".";
    } else if ((flags & kComponentParent) != 0) {
      part = "..";
    } else {
      part.assign(reinterpret_cast<const char*>(f + at + 2), n);
    }
    if (p.componentGoesOn && !p.components.empty()) {
      p.components.back() += part;
    } else {
      p.components.push_back(part);
    }
    p.componentGoesOn = (flags & kContinue) != 0;
    at += 2 + n;
  }
  p.targetDone = (f[4] & kContinue) == 0;
  std::string target;
  for (std::size_t i = 0; i < p.components.size(); ++i) target += (i == 0 ? "" : "/") + p.components[i];
  // The root alone joins to nothing.
  if (target.empty() && !p.components.empty()) target = "/";
  out.Target = target;
}

// The numbers as Linux reads them back: a high word of 0 with a low one beyond a byte is the
// old 16-bit form.
void TakePN(const uint8_t* f, std::size_t length, TRockRidgeEntry& out) {
  if (length < 20) return;
  const uint32_t high = GetLE32(f + 4);
  const uint32_t low = GetLE32(f + 12);
  out.Device = (high == 0 && (low & ~0xFFu) != 0) ? makedev(low >> 8, low & 0xFF) : makedev(high, low);
}

}  // namespace

std::optional<uint8_t> FindRockRidge(TISOBlockSource& source, const uint8_t* self, std::size_t length) {
  const std::size_t systemUse = 34;  // "." has a one-byte identifier and no pad
  for (const std::size_t offset : kSpOffsets) {
    const std::size_t at = systemUse + offset;
    if (at + 7 > length) continue;
    const uint8_t* sp = self + at;
    if (!Is(sp, "SP") || sp[2] < 7 || sp[4] != 0xBE || sp[5] != 0xEF) continue;
    bool known = false;
    WalkFields(source, self, length, offset, [&](const uint8_t* f, std::size_t n) {
      if (!Is(f, "ER") || n < 8) return;
      const std::size_t idLength = f[4];
      if (8 + idLength > n) return;
      const std::string_view id(reinterpret_cast<const char*>(f + 8), idLength);
      known = known || std::find(kRockRidgeIds.begin(), kRockRidgeIds.end(), id) != kRockRidgeIds.end();
    });
    if (known) return sp[6];
  }
  return std::nullopt;
}

TRockRidgeEntry ReadRockRidge(TISOBlockSource& source, const uint8_t* record, std::size_t length, uint8_t skip) {
  TRockRidgeEntry out;
  Pieces pieces;
  WalkFields(source, record, length, skip, [&](const uint8_t* f, std::size_t n) {
    if (Is(f, "PX")) {
      TakePX(f, n, out);
    } else if (Is(f, "TF")) {
      TakeTF(f, n, out);
    } else if (Is(f, "NM")) {
      TakeNM(f, n, out, pieces);
    } else if (Is(f, "SL")) {
      TakeSL(f, n, out, pieces);
    } else if (Is(f, "PN")) {
      TakePN(f, n, out);
    } else if (Is(f, "CL") && n >= 12) {
      out.ChildLink = GetLE32(f + 4);
    } else if (Is(f, "RE")) {
      out.Relocated = true;
    }
  });
  return out;
}

}  // namespace kbp
