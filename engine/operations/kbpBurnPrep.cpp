#include "engine/operations/kbpBurnPrep.h"

#include <algorithm>
#include <optional>

#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDiscState.h"
#include "engine/device/kbpWriteParams.h"
#include "engine/udf/kbpUDFVolume.h"

namespace kbp {

namespace {

// Some drives report 1000 as the next writable address of a blank CD: it is written from 0.
constexpr uint32_t kBlankCdAddress = 1000;

// Where a new volume behind one of `volume` sectors starts: behind it, and never before the end
// of the 32-sector unit that holds the disc's UDF anchor (sector 256), which the writer rewrites
// to address the new volume.
uint32_t StartBehind(uint32_t volume) {
  constexpr uint32_t kPastAnchorUnit = kUDFDiscAnchorSector + kPacketSectors;
  return volume == 0 ? 0 : std::max(volume, kPastAnchorUnit);
}

// Whether the disc information last read shows anything written (any disc status but empty).
bool HoldsSessions(const TSCSIDevice& device) { return (device.DiscInformation.info & 0x03) != 0; }

}  // namespace

std::optional<uint32_t> PrepareDiscForWriting(TLayout& layout, TSCSIDevice& device) {
  SetWriteParameters(device, device.TestWrite, device.BurnProof, false, device.Medium);
  ReadDiscInformation(device, &device.DiscInformation, sizeof device.DiscInformation);

  // A simulation must leave the disc as it was: a DVD-RW is formatted for a real write only.
  // A sequential one is formatted only while blank: the quick format makes it a blank
  // restricted-overwrite disc, and a new volume laid over its earlier sessions from sector 0
  // would write over the files it takes in from them. With sessions on it, it is written
  // behind them as a DVD-R is.
  const bool formats = device.Medium == mtDVDRWRO || (device.Medium == mtDVDRWSR && !HoldsSessions(device));
  if (!device.TestWrite && formats) {
    if (device.Medium == mtDVDRWSR) {
      if (!FormatUnit(device, kFormatDataFollows, kDvdRwQuickFirstTry.data(), 12)) {
        FormatUnit(device, kFormatDataFollows, kDvdRwQuickSecondTry.data(), 12);
      }
    } else {
      FormatUnit(device, kFormatDataFollows, kDvdRwQuickGrow.data(), 12);
    }
    // A drive still formatting at the bound would refuse the writes, or take them into a disc
    // in a state nobody knows.
    if (!WaitWhileNotReady(device)) return std::nullopt;
  }

  layout.VDImageSize = 0;
  // On a disc written in place the new volume goes behind the old one. A restricted-overwrite
  // DVD-RW is one: its track's next writable address is 0 and would put the new volume over the
  // old one's files.
  if (TraitsOf(device.Medium).IsOverwritable()) {
    // The new image goes behind the volume already on the disc; its volume, counted from sector
    // 0, takes in the earlier one.
    layout.FirstWritableSector = layout.VDImageSize = StartBehind(VolumeSizeOnDisc(device));
    return layout.FirstWritableSector;
  }
  if (ReadTrackInformation(device, LastTrackNumber(device))) {
    const uint32_t next = device.TrackInformation.NextWritableAddress;
    layout.FirstWritableSector = next == kBlankCdAddress ? 0 : next;
  } else if (ReadTrackInformation(device, 1)) {
    layout.FirstWritableSector = device.TrackInformation.TrackStartAddress;
  } else {
    // No track answered: the record holds what an earlier query left.
    return layout.FirstWritableSector;
  }
  return device.TrackInformation.TrackStartAddress;
}

}  // namespace kbp
