#include "engine/device/kbpCapabilities.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "engine/device/kbpCommandLog.h"
#include "engine/device/kbpCommands.h"

namespace kbp {

namespace {

constexpr uint8_t kCapabilitiesPage = 0x2A;
constexpr uint8_t kVendorPage = 0x30;
constexpr uint8_t kPageCodeMask = 0x3F;  // without the parameters-savable and subpage bits
constexpr uint16_t kModeSenseLength = 128;
constexpr uint16_t kFeatureReplyLength = 112;
constexpr std::size_t kModeHeaderLength = 8;
constexpr std::size_t kBlockDescriptorLength = 8;
// The record keeps the page's first 64 bytes; the two words behind them are ours.
constexpr std::size_t kPageCopyLength = 64;
static_assert(kPageCopyLength <= offsetof(TModePage2A, DeviceMaxReadSpeed));

constexpr uint16_t kFeatureDvdPlusRw = 0x002A;
constexpr uint16_t kFeatureDvdPlusRDoubleLayer = 0x003B;
constexpr uint16_t kFeatureDvdRWrite = 0x002F;
constexpr uint16_t kFeatureBdRead = 0x0040;
constexpr uint16_t kFeatureBdWrite = 0x0041;
constexpr uint16_t kFeatureHdDvdRead = 0x0050;
constexpr uint16_t kFeatureHdDvdWrite = 0x0051;

// The flag behind each id that answers one.
struct TCapabilityFlag {
  TDeviceCapability Id;
  bool TDC::*Flag;
};
constexpr TCapabilityFlag kCapabilityFlags[] = {
    {DC_READ_CDR, &TDC::Read_CDR},
    {DC_READ_CDRW, &TDC::Read_CDRW},
    {DC_READ_DVDRAM, &TDC::Read_DVDRAM},
    {DC_READ_DVDR, &TDC::Read_DVDR},
    {DC_READ_DVDRW, &TDC::Read_DVDRW},
    {DC_READ_DVDPLUSR, &TDC::Read_DVDPLUSR},
    {DC_READ_DVDPLUSRW, &TDC::Read_DVDPLUSRW},
    {DC_READ_DVDPLUSRDL, &TDC::Read_DVDPLUSRDL},
    {DC_READ_HDDVDROM, &TDC::Read_HDDVDROM},
    {DC_READ_HDDVDR, &TDC::Read_HDDVDR},
    {DC_READ_HDDVDRAM, &TDC::Read_HDDVDRAM},
    {DC_READ_BDROM, &TDC::Read_BDROM},
    {DC_READ_BDR, &TDC::Read_BDR},
    {DC_READ_BDRE, &TDC::Read_BDRE},
    {DC_WRITE_CDR, &TDC::Write_CDR},
    {DC_WRITE_CDRW, &TDC::Write_CDRW},
    {DC_WRITE_DVDRAM, &TDC::Write_DVDRAM},
    {DC_WRITE_DVDR, &TDC::Write_DVDR},
    {DC_WRITE_DVDRW, &TDC::Write_DVDRW},
    {DC_WRITE_DVDPLUSR, &TDC::Write_DVDPLUSR},
    {DC_WRITE_DVDPLUSRW, &TDC::Write_DVDPLUSRW},
    {DC_WRITE_DVDPLUSRDL, &TDC::Write_DVDPLUSRDL},
    {DC_WRITE_HDDVDR, &TDC::Write_HDDVDR},
    {DC_WRITE_HDDVDRAM, &TDC::Write_HDDVDRAM},
    {DC_WRITE_BDR, &TDC::Write_BDR},
    {DC_WRITE_BDRE, &TDC::Write_BDRE},
    {DC_TEST_WRITE, &TDC::TestWrite},
    {DC_UNDERRUNPROTECTION, &TDC::UnderRunProtection},
};

// Bytes 0..63 of the page in a MODE SENSE reply, when the reply holds one. Anything else in the
// record stays as it was.
void CopyPageFromReply(TSCSIDevice& device, const uint8_t* reply) {
  if (const uint8_t* page = CapabilitiesPageIn(reply)) std::memcpy(&device.ModePage2A, page, kPageCopyLength);
}

uint16_t HostOrder(const uint16_t& received) { return BE16(reinterpret_cast<const uint8_t*>(&received)); }

bool Bit(uint8_t byte, unsigned bit) { return ((unsigned{byte} >> bit) & 1u) != 0; }

// One feature asked into ConfigHeader. The header is not cleared first, so a reply shorter
// than the header leaves the previous reply's tail in place; the feature code and the feature's
// first byte may be such leftovers. A drive answers the request for a feature it lacks with
// the 8-byte header alone, so without a medium (current profile 0) every asked feature counts
// unless the feature code has to match.
bool FeatureAccepted(TSCSIDevice& device, uint16_t feature, bool noMediumCounts) {
  if (!GetConfiguration(device, &device.ConfigHeader, kFeatureReplyLength, feature)) return false;
  const TConfigHeader& reply = device.ConfigHeader;
  return (noMediumCounts && reply.CurrentProfile == 0) || HostOrder(reply.FeatureCode) == feature;
}

void ReadFeatures(TSCSIDevice& device) {
  TDC& dc = device.dc;
  const auto infoBit = [&](unsigned bit) { return Bit(device.ConfigHeader.info, bit); };
  if (FeatureAccepted(device, kFeatureDvdPlusRw, true)) {
    dc.Read_DVDPLUSR = dc.Read_DVDPLUSRW = true;
    if (infoBit(0)) dc.Write_DVDPLUSR = dc.Write_DVDPLUSRW = true;
  }
  if (FeatureAccepted(device, kFeatureDvdPlusRDoubleLayer, false)) {
    dc.Read_DVDPLUSRDL = true;
    if (infoBit(0)) dc.Write_DVDPLUSRDL = true;
  }
  if (FeatureAccepted(device, kFeatureDvdRWrite, true) && infoBit(1)) dc.Read_DVDRW = dc.Write_DVDRW = true;
  if (FeatureAccepted(device, kFeatureBdRead, true)) dc.Read_BDROM = dc.Read_BDR = dc.Read_BDRE = true;
  if (FeatureAccepted(device, kFeatureBdWrite, true)) dc.Write_BDR = dc.Write_BDRE = true;
  if (FeatureAccepted(device, kFeatureHdDvdRead, true)) dc.Read_HDDVDROM = dc.Read_HDDVDR = dc.Read_HDDVDRAM = true;
  if (FeatureAccepted(device, kFeatureHdDvdWrite, true)) dc.Write_HDDVDR = dc.Write_HDDVDRAM = true;
}

}  // namespace

// The page is recognised by its code with the parameters-savable bit (bit 7) masked off: a
// drive that marks a page savable still reports it, and comparing the whole byte would lose
// every flag and speed of such a drive, or build its write parameters at the wrong place.
const uint8_t* ModePageIn(const uint8_t* reply, uint8_t pageCode) {
  const auto isPage = [pageCode](uint8_t code) { return (code & kPageCodeMask) == pageCode; };
  if (isPage(reply[kModeHeaderLength])) return reply + kModeHeaderLength;
  if (isPage(reply[kModeHeaderLength + kBlockDescriptorLength])) return reply + kModeHeaderLength + kBlockDescriptorLength;
  return nullptr;
}

void PageCapabilities(const TModePage2A& page, TDC& dc) {
  dc.Read_CDR = Bit(page.ReadInfo, 0);
  dc.Read_CDRW = Bit(page.ReadInfo, 1);
  dc.Read_Method2 = Bit(page.ReadInfo, 2);
  dc.Read_DVDROM = Bit(page.ReadInfo, 3);
  dc.Read_DVDR = Bit(page.ReadInfo, 4);
  dc.Read_DVDRAM = Bit(page.ReadInfo, 5);
  dc.Write_CDR = Bit(page.WriteInfo, 0);
  dc.Write_CDRW = Bit(page.WriteInfo, 1);
  dc.TestWrite = Bit(page.WriteInfo, 2);
  dc.Write_DVDR = Bit(page.WriteInfo, 4);
  dc.Write_DVDRAM = Bit(page.WriteInfo, 5);
  dc.UnderRunProtection = Bit(page.OtherInfo, 7);
}

bool ReadCapabilities(TSCSIDevice& device) {
  device.ModePage2A = {};
  device.dc = {};
  // The replies go to memory of their own, not to the scratch buffer: the speed queries run
  // this inside a transfer (the first one of a device record measures from the drive's speed),
  // and a caller's data in the scratch buffer must not turn into mode pages on the disc.
  std::array<uint8_t, kModeSenseLength> reply{};
  // A drive that keeps no default values (QEMU's emulated drive is one) refuses that form of
  // the page; its current values are taken instead, maxima included, rather than taking it
  // for a drive that can do nothing at all.
  if (!ModeSense10(device, reply.data(), kModeSenseLength, kCapabilitiesPage, true) &&
      !ModeSense10(device, reply.data(), kModeSenseLength, kCapabilitiesPage, false)) {
    return false;
  }
  CopyPageFromReply(device, reply.data());
  TModePage2A& page = device.ModePage2A;
  // The maxima come from the default values; the current values below overwrite the rest.
  page.DeviceMaxReadSpeed = HostOrder(page.MaxReadSpeed);
  page.DeviceMaxWriteSpeed = HostOrder(page.MaxWriteSpeed);
  // A drive that refuses the current values leaves the default-values reply in the buffer,
  // and that is what the page then shows.
  ModeSense10(device, reply.data(), kModeSenseLength, kCapabilitiesPage, false);
  CopyPageFromReply(device, reply.data());
  page.MaxWriteSpeed = HostOrder(page.MaxWriteSpeed);
  page.CurWriteSpeed = HostOrder(page.CurWriteSpeed);
  page.MaxReadSpeed = HostOrder(page.MaxReadSpeed);
  page.CurReadSpeed = HostOrder(page.CurReadSpeed);
  page.BufferSize = HostOrder(page.BufferSize);
  PageCapabilities(page, device.dc);
  // Some drives keep their underrun protection switch on a vendor page instead of announcing
  // it on the capabilities page; a drive that knows the page at all is taken to have it.
  if (ModeSense10(device, reply.data(), kModeSenseLength, kVendorPage, true)) device.dc.UnderRunProtection = true;
  ReadFeatures(device);
  return true;
}

bool DeviceCan(TSCSIDevice& device, uint8_t id) {
  switch (id) {
    case DC_OPEN_FIXED_LOG: return OpenFixedCommandLog(device);
    case DC_CLOSE_LOG: return CloseCommandLog(device);
    case DC_CLEAR_WRITE_ADDRESS_HIGH: device.TV = true; return false;
    default: break;
  }
  for (const TCapabilityFlag& entry : kCapabilityFlags) {
    if (entry.Id == id) return device.dc.*entry.Flag;
  }
  return false;
}

bool DeviceIsBurner(const TSCSIDevice& device) { return device.ModePage2A.WriteInfo != 0; }

uint16_t DeviceMaxReadSpeed(TSCSIDevice& device) {
  ReadCapabilities(device);
  return device.ModePage2A.DeviceMaxReadSpeed;
}

uint16_t DeviceMaxWriteSpeed(TSCSIDevice& device) {
  ReadCapabilities(device);
  return device.ModePage2A.DeviceMaxWriteSpeed;
}

uint16_t CurrentReadSpeed(TSCSIDevice& device) {
  ReadCapabilities(device);
  return device.ModePage2A.CurReadSpeed;
}

uint16_t CurrentWriteSpeed(TSCSIDevice& device) {
  ReadCapabilities(device);
  return device.ModePage2A.CurWriteSpeed;
}

uint16_t MaxWriteSpeed(TSCSIDevice& device) {
  ReadCapabilities(device);
  return device.ModePage2A.MaxWriteSpeed;
}

void SetDeviceSpeed(TSCSIDevice& device, uint16_t readSpeed, uint16_t writeSpeed) {
  // The record keeps bytes: the write and erase threads resend only the low bits of what was
  // asked here, while the drive is told the full figures now.
  device.ReadSpeed = static_cast<uint8_t>(readSpeed & 0xFFu);
  device.WriteSpeed = static_cast<uint8_t>(writeSpeed & 0xFFu);
  SetCDSpeed(device, readSpeed, writeSpeed);
}

}  // namespace kbp
