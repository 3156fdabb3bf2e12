// The media a virtual drive takes: their MMC profiles, families, default capacities and the
// way each one records (read-only, sequential, overwritable).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrecorder {

enum class TMediumKind : uint8_t {
  CdRom,
  CdR,
  CdRw,
  DvdRom,
  DvdR,
  DvdRw,    // sequential recording
  DvdRwRo,  // restricted overwrite
  DvdPlusR,
  DvdPlusRDl,
  DvdPlusRw,
  DvdRam,
  BdRom,
  BdR,     // sequential recording mode
  BdRRrm,  // random recording mode: formatted, written anywhere, each block once
  BdRe,
  HdDvdR,
  HdDvdRam,
};

enum class TFamily : uint8_t { Cd, Dvd, Bd, HdDvd };

enum class TRecording : uint8_t {
  ReadOnly,     // pressed: every write is refused
  Sequential,   // written at the next writable address of an open track, sessions closed in turn
  Overwritable  // written anywhere inside the formatted size
};

struct TMediumInfo {
  TMediumKind Kind;
  const char* Name;  // as the tool spells it
  uint16_t Profile;  // GET CONFIGURATION's profile number
  TFamily Family;
  TRecording Recording;
  uint32_t Capacity;      // blocks of a real disc of the kind
  bool Blankable;         // BLANK applies (CD-RW, DVD-RW)
  bool Erasable;          // the erasable bit of the disc information
  uint16_t MaxSessions;   // how many sessions the medium can hold
  uint32_t SessionGap;    // blocks between a closed session's end and the next session's start, after the first
  uint32_t FirstGap;      // the same after the first session
};

const TMediumInfo& InfoOf(TMediumKind kind);
std::optional<TMediumKind> MediumNamed(std::string_view name);
const std::vector<TMediumKind>& AllMedia();

// The names of media as a comma-separated list, and back (nullopt names the first unknown one
// in `bad`).
std::string MediaText(const std::vector<TMediumKind>& media);
std::optional<std::vector<TMediumKind>> ParseMedia(std::string_view text, std::string& bad);

inline bool IsCd(TMediumKind kind) { return InfoOf(kind).Family == TFamily::Cd; }
inline bool IsDvd(TMediumKind kind) { return InfoOf(kind).Family == TFamily::Dvd; }
inline bool IsBd(TMediumKind kind) { return InfoOf(kind).Family == TFamily::Bd; }
inline bool IsHdDvd(TMediumKind kind) { return InfoOf(kind).Family == TFamily::HdDvd; }

// CD addresses in minutes, seconds and frames: LBA 0 is 00:02:00.
struct TMsf {
  uint8_t M, S, F;
};
TMsf MsfOf(uint32_t lba);

}  // namespace vrecorder
