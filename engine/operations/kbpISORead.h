// Reading an ISO 9660 volume back into the layout: the files and folders of an image file
// (or, through the same walk, of a session on a disc) become imported entries that point at
// their existing blocks, so that a new session can list them beside its own files.
//
// Nothing read is trusted: extents outside the medium, directories that contain themselves
// or an ancestor, absurd depths and sizes, and records that overrun their block end the walk
// of the directory concerned (or skip the record) instead of crashing or running forever.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/layout/kbpTreeTypes.h"
#include "platform/fileio.h"

namespace kbp {

// Where the blocks of a volume come from: an image file, a buffer, a disc.
class TISOBlockSource {
 public:
  virtual ~TISOBlockSource() = default;
  // Blocks the medium holds; no block at or past this number exists.
  [[nodiscard]] virtual uint32_t BlockCount() const = 0;
  // Fills `out` (2048 bytes) with block `block`; false when it cannot be read.
  virtual bool ReadBlock(uint32_t block, uint8_t* out) = 0;
};

// Blocks of an image held in memory. A partial last block reads with zeros after the end.
class TISOMemorySource final : public TISOBlockSource {
 public:
  explicit TISOMemorySource(std::span<const uint8_t> image) : image_(image) {}
  [[nodiscard]] uint32_t BlockCount() const override;
  bool ReadBlock(uint32_t block, uint8_t* out) override;

 private:
  std::span<const uint8_t> image_;
};

// Blocks of an open image file. A partial last block reads with zeros after the end.
class TISOFileSource final : public TISOBlockSource {
 public:
  explicit TISOFileSource(platform::File& file);
  [[nodiscard]] uint32_t BlockCount() const override { return blocks_; }
  bool ReadBlock(uint32_t block, uint8_t* out) override;

 private:
  platform::File& file_;
  int64_t size_ = 0;
  uint32_t blocks_ = 0;
};

// How the names of a hierarchy are encoded.
enum class TISONameForm {
  Joliet,    // UCS-2 big-endian, ";1" cut off
  Primary,   // 8-bit (system code page), ";1" and the dot of "NAME." cut off
  Enhanced,  // ISO 9660:1999: 8-bit, a version suffix ";<digits>" cut off
};

// The hierarchy chosen among a volume's descriptors.
struct TISOVolume {
  uint32_t RootExtent = 0;
  uint32_t RootSize = 0;  // bytes
  TISONameForm NameForm = TISONameForm::Primary;
  uint8_t DescriptorType = 0;     // 1 primary, 2 supplementary or enhanced
  uint8_t DescriptorVersion = 0;  // 2 for the ISO 9660:1999 enhanced descriptor
  // The primary hierarchy read with its Rock Ridge fields: SP's skip length.
  std::optional<uint8_t> RockRidgeSkip;
};

// Looks at the descriptors from block `sessionStart` + 16 up to the set terminator (at most
// 16 blocks) and picks the hierarchy with the best names: Joliet, then ISO 9660:1999, then
// the primary one. Nothing when the blocks hold no ISO 9660 volume.
std::optional<TISOVolume> FindISOVolume(TISOBlockSource& source, uint32_t sessionStart = 0);

// The primary hierarchy of the volume at `sessionStart` when its root announces Rock Ridge
// (RockRidgeSkip set); nothing otherwise.
std::optional<TISOVolume> FindRockRidgeVolume(TISOBlockSource& source, uint32_t sessionStart = 0);

// Adds the contents of the directory at `Extent` (`Size` bytes) below `Parent`: files as
// imported entries at their extents, sub-directories as folders whose contents follow.
void ReadDirectory(TLayout& cd, TISOBlockSource& source, TISONameForm nameForm, uint32_t Extent,
                   pDirEntry Parent, uint32_t Size);

// What a reading found, beyond the entries it added: whether there was an ISO 9660 volume at
// all, and how many directories and files lie, whole or in part, beyond the medium's end
// (an image cut short) and were left out or read only as far as the medium goes.
struct TISOReadReport {
  bool VolumeFound = false;
  uint32_t EntriesOutside = 0;
};

// Adds the whole hierarchy of the volume in `source` below `parent`, ComponentStatus 8
// meanwhile. With the layout's RockRidge on and a volume that has Rock Ridge, the entries take
// its view: whole names, and the Linux attributes, link targets, devices and hard links its
// fields give (the root's "." record's for `parent`, when it has none of its own); otherwise
// the hierarchy FindISOVolume picks, as it always was. False when no ISO 9660 volume was found (nothing added). `report`, when given,
// receives what the reading found.
bool ImportISOVolume(TLayout& cd, TISOBlockSource& source, uint32_t sessionStart, pDirEntry parent,
                     TISOReadReport* report = nullptr);

// The volume of the image file at `nativePath` into the layout's root. False with error 2
// naming the file when it cannot be opened; true otherwise, whatever it held (`report`
// tells what that was).
bool MountISOImage(TLayout& cd, const std::string& nativePath, TISOReadReport* report = nullptr);

}  // namespace kbp
