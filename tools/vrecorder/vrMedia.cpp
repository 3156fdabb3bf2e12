#include "tools/vrecorder/vrMedia.h"

#include <algorithm>
#include <array>

namespace vrecorder {

namespace {

using enum TMediumKind;
using enum TFamily;
using enum TRecording;

// Gaps between sessions: on CD the lead-out of the closed session (6,750 blocks after the first,
// 2,250 after later ones), the next lead-in (4,500) and its pre-gap (150), as drives place them.
// DVD-R and DVD+R close a session with a border or closure zone; the sizes below are the ones
// common drives leave (a first border-out of about 32 MiB, later ones of about 4 MiB), rounded
// to whole ECC blocks. BD-R sessions follow each other with no gap beyond the ECC cluster.
constexpr uint32_t kCdFirstGap = 11400;
constexpr uint32_t kCdLaterGap = 6900;
constexpr uint32_t kDvdFirstGap = 16384;
constexpr uint32_t kDvdLaterGap = 2048;

// HD DVD is sold by its nominal size (15 GB HD DVD-R, 20 GB HD DVD-RAM), taken here in whole
// ECC blocks of 32 sectors. A BD-R in random recording mode is formatted with the drive's
// default spare areas before anything is written: its user capacity is what is left, as on a
// BD-RE formatted with them.
constexpr uint32_t kHdDvdRBlocks = 7324192;
constexpr uint32_t kHdDvdRamBlocks = 9765600;
constexpr uint32_t kBdRRrmBlocks = 11826176;

constexpr std::array<TMediumInfo, 17> kMedia{{
    {CdRom, "cd-rom", 0x08, Cd, ReadOnly, 359847, false, false, 1, 0, 0},
    {CdR, "cd-r", 0x09, Cd, Sequential, 359847, false, false, 99, kCdLaterGap, kCdFirstGap},
    {CdRw, "cd-rw", 0x0A, Cd, Sequential, 359847, true, true, 99, kCdLaterGap, kCdFirstGap},
    {DvdRom, "dvd-rom", 0x10, Dvd, ReadOnly, 2298496, false, false, 1, 0, 0},
    {DvdR, "dvd-r", 0x11, Dvd, Sequential, 2298496, false, false, 254, kDvdLaterGap, kDvdFirstGap},
    {DvdRw, "dvd-rw", 0x14, Dvd, Sequential, 2298496, true, true, 254, kDvdLaterGap, kDvdFirstGap},
    {DvdRwRo, "dvd-rw-ro", 0x13, Dvd, Overwritable, 2298496, true, true, 1, 0, 0},
    {DvdPlusR, "dvd+r", 0x1B, Dvd, Sequential, 2295104, false, false, 153, kDvdLaterGap, kDvdFirstGap},
    {DvdPlusRDl, "dvd+r-dl", 0x2B, Dvd, Sequential, 4173824, false, false, 153, kDvdLaterGap, kDvdFirstGap},
    {DvdPlusRw, "dvd+rw", 0x1A, Dvd, Overwritable, 2295104, false, true, 1, 0, 0},
    {DvdRam, "dvd-ram", 0x12, Dvd, Overwritable, 2236704, false, true, 1, 0, 0},
    {BdRom, "bd-rom", 0x40, Bd, ReadOnly, 12219392, false, false, 1, 0, 0},
    {BdR, "bd-r", 0x41, Bd, Sequential, 12219392, false, false, 255, 0, 0},
    {BdRRrm, "bd-r-rrm", 0x42, Bd, Sequential, kBdRRrmBlocks, false, false, 255, 0, 0},
    {BdRe, "bd-re", 0x43, Bd, Overwritable, 12219392, false, true, 1, 0, 0},
    {HdDvdR, "hd-dvd-r", 0x51, HdDvd, Sequential, kHdDvdRBlocks, false, false, 254, kDvdLaterGap, kDvdFirstGap},
    {HdDvdRam, "hd-dvd-ram", 0x52, HdDvd, Overwritable, kHdDvdRamBlocks, false, true, 1, 0, 0},
}};

constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < kMedia.size(); ++i) {
    if (static_cast<std::size_t>(kMedia[i].Kind) != i) return false;
  }
  return true;
}
static_assert(RowsInOrder(), "one row per medium, in the order of TMediumKind");

}  // namespace

const TMediumInfo& InfoOf(TMediumKind kind) { return kMedia[static_cast<std::size_t>(kind)]; }

std::optional<TMediumKind> MediumNamed(std::string_view name) {
  for (const TMediumInfo& info : kMedia) {
    if (name == info.Name) return info.Kind;
  }
  return std::nullopt;
}

const std::vector<TMediumKind>& AllMedia() {
  static const std::vector<TMediumKind> all = [] {
    std::vector<TMediumKind> kinds;
    for (const TMediumInfo& info : kMedia) kinds.push_back(info.Kind);
    return kinds;
  }();
  return all;
}

std::string MediaText(const std::vector<TMediumKind>& media) {
  std::string text;
  for (TMediumKind kind : media) {
    if (!text.empty()) text += ',';
    text += InfoOf(kind).Name;
  }
  return text;
}

std::optional<std::vector<TMediumKind>> ParseMedia(std::string_view text, std::string& bad) {
  std::vector<TMediumKind> media;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    const std::optional<TMediumKind> kind = MediumNamed(name);
    if (!kind) {
      bad = std::string(name);
      return std::nullopt;
    }
    if (std::find(media.begin(), media.end(), *kind) == media.end()) media.push_back(*kind);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  std::sort(media.begin(), media.end());
  return media;
}

TMsf MsfOf(uint32_t lba) {
  const uint32_t frames = lba + 150;
  return TMsf{static_cast<uint8_t>(frames / (60 * 75)), static_cast<uint8_t>(frames / 75 % 60),
              static_cast<uint8_t>(frames % 75)};
}

}  // namespace vrecorder
