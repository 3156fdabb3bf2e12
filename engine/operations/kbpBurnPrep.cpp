#include "engine/operations/kbpBurnPrep.h"

#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDiscState.h"

namespace kbp {

namespace {

// Some drives report 1000 as the next writable address of a blank CD: it is written from 0.
constexpr uint32_t kBlankCdAddress = 1000;

bool Overwritable(TMedium medium) { return medium == mtDVDPLUSRW || medium == mtDVDRAM || medium == mtBDRE; }

}  // namespace

bool PrepareDiscForWriting(TLayout& layout, TSCSIDevice& device) {
  SetWriteParameters(device, device.TestWrite, device.BurnProof, false, device.Medium);
  ReadDiscInformation(device, &device.DiscInformation, sizeof device.DiscInformation);

  // A simulation must leave the disc as it was: a DVD-RW is formatted for a real write only.
  if (!device.TestWrite && (device.Medium == mtDVDRWSR || device.Medium == mtDVDRWRO)) {
    if (device.Medium == mtDVDRWSR) {
      if (!FormatUnit(device, kFormatDataFollows, kDvdRwQuickFirstTry.data(), 12)) {
        FormatUnit(device, kFormatDataFollows, kDvdRwQuickSecondTry.data(), 12);
      }
    } else {
      FormatUnit(device, kFormatDataFollows, kDvdRwQuickGrow.data(), 12);
    }
    // A drive still formatting at the bound would refuse the writes, or take them into a disc
    // in a state nobody knows.
    if (!WaitWhileNotReady(device)) return false;
  }

  layout.VDImageSize = 0;
  if (Overwritable(device.Medium)) {
    // The new image goes behind the volume already on the disc.
    layout.FirstWritableSector = layout.VDImageSize = VolumeSizeOnDisc(device);
    return true;
  }
  if (ReadTrackInformation(device, LastTrackNumber(device))) {
    const uint32_t next = device.TrackInformation.NextWritableAddress;
    layout.FirstWritableSector = next == kBlankCdAddress ? 0 : next;
  } else if (ReadTrackInformation(device, 1)) {
    layout.FirstWritableSector = device.TrackInformation.TrackStartAddress;
  }
  return true;
}

}  // namespace kbp
