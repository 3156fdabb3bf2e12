// The volume descriptor set: primary, enhanced (ISO 9660:1999) and Joliet descriptors and
// the set terminator; the El Torito boot record among them comes from kbpElTorito.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/iso9660/kbpElTorito.h"
#include "engine/iso9660/kbpISO9660.h"
#include "engine/layout/kbpHeaderArea.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "platform/utf16.h"

namespace kbp {

namespace {

using Sector = std::array<uint8_t, kSectorSize>;

constexpr uint8_t kUcs2Level1Escape[3] = {0x25, 0x2F, 0x40};

constexpr std::size_t kJolietLabelCharacters = 16;
constexpr std::size_t kVolumeIdentifierBytes = 32;

// Sectors the volume counts before this image. A later session on a write-once disc counts
// only its own; with Rock Ridge it counts from sector 0, as genisoimage -C makes it, since
// Rock Ridge readers (libisofs) take a continuation area past the volume's end for a damaged
// one.
uint32_t VolumeSpaceBefore(const TLayout& cd) {
  return cd.RockRidge ? std::max(cd.VDImageSize, cd.FirstWritableSector) : cd.VDImageSize;
}

// What the primary, enhanced and Joliet descriptors share: the volume's size, its set and
// block size, the path tables and the root of one hierarchy.
void PutVolumeFields(Sector& s, const TLayout& cd, uint32_t pathTableSize, uint32_t tableL,
                     uint32_t tableM, uint32_t rootExtent, uint32_t rootLength) {
  PutBothEndian32(&s[80], cd.TotalImageSize + VolumeSpaceBefore(cd));
  PutBothEndian16(&s[120], 1);
  PutBothEndian16(&s[124], 1);
  PutBothEndian16(&s[128], static_cast<uint16_t>(kSectorSize));
  PutBothEndian32(&s[132], pathTableSize);
  PutLE32(&s[140], tableL + cd.FirstWritableSector);
  PutBE32(&s[148], tableM + cd.FirstWritableSector);
  PutSelfRecord(&s[156], rootExtent + cd.FirstWritableSector, rootLength, 0);  // the root
  s[881] = 1;
}

Sector PrimaryDescriptor(const TLayout& cd) {
  Sector s{};
  PutDescriptorHeader(s.data(), 1, 1);
  CopyDString(FixedView(cd.VolumeLabel, kVolumeLabelSize), &s[40], kVolumeIdentifierBytes);
  PutVolumeFields(s, cd, cd.PathTableWidth, cd.PathTableExtentL, cd.path_table_extent_m,
                  cd.FileDirDescriptorExtent, static_cast<uint32_t>(cd.RootDir->DirSize));
  // Bytes 88-90 stay zero: an escape sequence there makes readers take the primary
  // hierarchy's 8-bit names for UCS-2.
  return s;
}

}  // namespace

std::string PrimaryVolumeIdentifier(std::string_view label) {
  std::array<uint8_t, kVolumeIdentifierBytes> field{};
  CopyDString(label, field.data(), field.size());
  std::string kept(field.begin(), field.end());
  return kept.substr(0, kept.find('\0'));
}

std::u16string_view JolietVolumeIdentifier(std::u16string_view label) {
  return platform::utf16::Prefix(label, kJolietLabelCharacters);
}

void PutDescriptorHeader(uint8_t* sector, uint8_t type, uint8_t version) {
  sector[0] = type;
  std::memcpy(sector + 1, "CD001", 5);
  sector[6] = version;
}

void WritePrimaryVolumeDescriptor(TLayout& cd) {
  const Sector s = PrimaryDescriptor(cd);
  AppendToHeader(s.data(), s.size(), cd);
}

void WriteEnhancedVolumeDescriptor(TLayout& cd) {
  Sector s = PrimaryDescriptor(cd);
  s[0] = 2;
  s[6] = 2;
  s[881] = 2;
  std::memset(&s[88], 0, 3);
  AppendToHeader(s.data(), s.size(), cd);
}

void WriteJolietVolumeDescriptor(TLayout& cd) {
  Sector s{};
  PutDescriptorHeader(s.data(), 2, 1);
  const std::u16string_view kept = JolietVolumeIdentifier(FixedView(cd.VolumeLabelW, kVolumeLabelSize));
  CopyUCS2BE(kept, &s[40], kJolietLabelCharacters);
  PutVolumeFields(s, cd, cd.PathTableWidthJ, cd.path_table_extent_j_l, cd.path_table_extent_j_m,
                  cd.file_and_dir_descriptor_extent_j, static_cast<uint32_t>(cd.RootDir->DirSizeJ));
  std::memcpy(&s[88], kUcs2Level1Escape, 3);
  AppendToHeader(s.data(), s.size(), cd);
}

void WriteSetTerminator(TLayout& cd) {
  Sector s{};
  PutDescriptorHeader(s.data(), 255, 1);
  AppendToHeader(s.data(), s.size(), cd);
}

uint32_t VolumeDescriptorCount(const TLayout& cd) {
  return 2u + (HasBootImage(cd) ? 1u : 0u) + (cd.ISO9660v1999FS ? 1u : 0u) + (cd.JolietFS ? 1u : 0u);
}

void WriteVolumeDescriptorSet(TLayout& cd) {
  WritePrimaryVolumeDescriptor(cd);
  if (HasBootImage(cd)) WriteBootRecordDescriptor(cd);
  if (cd.ISO9660v1999FS) WriteEnhancedVolumeDescriptor(cd);
  if (cd.JolietFS) WriteJolietVolumeDescriptor(cd);
  WriteSetTerminator(cd);
}

}  // namespace kbp
