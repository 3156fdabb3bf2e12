// The volume descriptor set and the El Torito boot record and catalog.
#include <array>
#include <cstring>

#include "engine/iso9660/kbpHeaderArea.h"
#include "engine/iso9660/kbpISO9660.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "platform/utf16.h"

namespace kbp {

namespace {

using Sector = std::array<uint8_t, kSectorSize>;

constexpr uint8_t kUcs2Level1Escape[3] = {0x25, 0x2F, 0x40};

// The boot system identifier by which readers know an El Torito boot record: the standard's
// own title in capitals, spelt out byte by byte.
constexpr char kElToritoBootSystem[23] = {'E', 'L', ' ', 'T', 'O', 'R', 'I', 'T', 'O', ' ', 'S', 'P',
                                          'E', 'C', 'I', 'F', 'I', 'C', 'A', 'T', 'I', 'O', 'N'};
constexpr std::size_t kJolietLabelCharacters = 16;

void PutStandardIdentifier(Sector& s, uint8_t type, uint8_t version) {
  s[0] = type;
  std::memcpy(&s[1], "CD001", 5);
  s[6] = version;
}

// What the primary, enhanced and Joliet descriptors share: the volume's size, its set and
// block size, the path tables and the root of one hierarchy.
void PutVolumeFields(Sector& s, const TCDFiles& cd, uint32_t pathTableSize, uint32_t tableL,
                     uint32_t tableM, uint32_t rootExtent, uint32_t rootLength) {
  PutBothEndian32(&s[80], cd.TotalImageSize + cd.VDImageSize);
  PutBothEndian16(&s[120], 1);
  PutBothEndian16(&s[124], 1);
  PutBothEndian16(&s[128], static_cast<uint16_t>(kSectorSize));
  PutBothEndian32(&s[132], pathTableSize);
  PutLE32(&s[140], tableL + cd.FirstWritableSector);
  PutBE32(&s[148], tableM + cd.FirstWritableSector);
  PutSelfRecord(&s[156], rootExtent + cd.FirstWritableSector, rootLength, 0);  // the root
  s[881] = 1;
}

Sector PrimaryDescriptor(const TCDFiles& cd) {
  Sector s{};
  PutStandardIdentifier(s, 1, 1);
  CopyDString(FixedView(cd.VolumeLabel, kVolumeLabelSize), &s[40], 32);
  PutVolumeFields(s, cd, cd.PathTableWidth, cd.PathTableExtentL, cd.path_table_extent_m,
                  cd.FileDirDescriptorExtent, static_cast<uint32_t>(cd.RootDir->DirSize));
  // Bytes 88-90 stay zero: an escape sequence there makes readers take the primary
  // hierarchy's 8-bit names for UCS-2.
  return s;
}

}  // namespace

void WritePrimaryVolumeDescriptor(TCDFiles& cd) {
  const Sector s = PrimaryDescriptor(cd);
  AppendToHeader(s.data(), s.size(), cd);
}

void WriteEnhancedVolumeDescriptor(TCDFiles& cd) {
  Sector s = PrimaryDescriptor(cd);
  s[0] = 2;
  s[6] = 2;
  s[881] = 2;
  std::memset(&s[88], 0, 3);
  AppendToHeader(s.data(), s.size(), cd);
}

void WriteJolietVolumeDescriptor(TCDFiles& cd) {
  Sector s{};
  PutStandardIdentifier(s, 2, 1);
  const std::u16string_view label = FixedView(cd.VolumeLabelW, kVolumeLabelSize);
  const std::u16string_view kept = platform::utf16::Prefix(label, kJolietLabelCharacters);
  CopyUCS2BE(kept, &s[40], kJolietLabelCharacters);
  PutVolumeFields(s, cd, cd.PathTableWidthJ, cd.path_table_extent_j_l, cd.path_table_extent_j_m,
                  cd.file_and_dir_descriptor_extent_j, static_cast<uint32_t>(cd.RootDir->DirSizeJ));
  std::memcpy(&s[88], kUcs2Level1Escape, 3);
  AppendToHeader(s.data(), s.size(), cd);
}

void WriteSetTerminator(TCDFiles& cd) {
  Sector s{};
  PutStandardIdentifier(s, 255, 1);
  AppendToHeader(s.data(), s.size(), cd);
}

void WriteBootRecordDescriptor(TCDFiles& cd) {
  Sector s{};
  PutStandardIdentifier(s, 0, 1);
  std::memcpy(&s[7], kElToritoBootSystem, sizeof kElToritoBootSystem);
  PutLE32(&s[71], cd.BootCatalogLocation + cd.FirstWritableSector);
  AppendToHeader(s.data(), s.size(), cd);
}

bool BootMediaOf(int64_t size, uint8_t& mediaType, uint16_t& sectorCount) {
  switch (size) {
    case 2048: mediaType = 0; sectorCount = 4; return true;
    case 1228800: mediaType = 1; sectorCount = 1; return true;
    case 1474560: mediaType = 2; sectorCount = 1; return true;
    case 2949120: mediaType = 3; sectorCount = 1; return true;
    default: return false;
  }
}

void WriteBootCatalog(TCDFiles& cd) {
  Sector s{};
  s[0] = 1;  // validation entry, platform 80x86
  static constexpr char kIdString[] = "Tovra CD/DVD Burner";
  std::memcpy(&s[4], kIdString, sizeof kIdString - 1);
  s[30] = 0x55;
  s[31] = 0xAA;
  uint32_t sum = 0;
  for (std::size_t i = 0; i < 32; i += 2) sum += static_cast<uint32_t>(s[i] | (s[i + 1] << 8));
  PutLE16(&s[28], static_cast<uint16_t>(0x10000u - (sum & 0xFFFFu)));

  uint8_t mediaType = 0;
  uint16_t sectorCount = 0;
  BootMediaOf(cd.BootImageSize, mediaType, sectorCount);
  s[32] = 0x88;  // initial entry, bootable
  s[33] = mediaType;
  PutLE16(&s[38], sectorCount);
  PutLE32(&s[40], cd.BootImageLocation + cd.FirstWritableSector);
  AppendToHeader(s.data(), s.size(), cd);
}

}  // namespace kbp
