// Reading the Rock Ridge fields of a volume's ISO 9660 records back, so that an imported
// session (or a mounted image) keeps what Linux readers see: whole names, modes, owners,
// times, symbolic links, device numbers and hard links.
//
// A volume has Rock Ridge when its root's "." record starts its System Use area with SP and
// an ER field names one of the identifiers writers use: "RRIP_1991A" (genisoimage, mkisofs,
// xorriso and this engine), "IEEE_P1282" or "IEEE_1282". Fields of a record are read from its
// System Use area (after SP's skip length) and from the continuation areas CE points at, on
// the medium, wherever they are; a chain of continuations is followed a bounded number of
// times, and a field that overruns its area ends the reading of that area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kbp {

class TISOBlockSource;

// What the Rock Ridge fields of one record say; each part only when its field was there.
struct TRockRidgeEntry {
  struct Posix {
    uint32_t Mode = 0;
    uint32_t Links = 1;
    uint32_t Uid = 0;
    uint32_t Gid = 0;
    std::optional<uint32_t> Serial;  // RRIP 1.12 writes it; RRIP 1.10 does not
  };
  std::optional<Posix> PX;
  std::optional<int64_t> Modify;  // TF times, UTC seconds since 1970
  std::optional<int64_t> Access;
  std::optional<int64_t> Change;
  std::optional<std::string> Name;    // NM, its bytes whole
  std::optional<std::string> Target;  // SL, the link's target as readlink gives it
  std::optional<uint64_t> Device;     // PN, as a Linux dev_t
  std::optional<uint32_t> ChildLink;  // CL: a folder moved elsewhere, at this extent
  bool Relocated = false;             // RE: the moved folder itself, listed where CL points
};

// The skip length SP gives when the "." record `self` (`length` bytes) of a volume's root
// announces Rock Ridge with a known ER; nothing otherwise.
std::optional<uint8_t> FindRockRidge(TISOBlockSource& source, const uint8_t* self, std::size_t length);

// The Rock Ridge fields of the record at `record` (`length` bytes, within its block).
TRockRidgeEntry ReadRockRidge(TISOBlockSource& source, const uint8_t* record, std::size_t length, uint8_t skip);

}  // namespace kbp
