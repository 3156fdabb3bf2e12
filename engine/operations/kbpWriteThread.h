// The writer: takes the cache's packets in order and writes them to the target, an image file
// (kbpWriteThread.cpp) or the disc in a recorder (kbpWriteThreadDisc.cpp), which it first brings
// into writing state and at the end closes as its medium needs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/device/kbpDeviceTypes.h"
#include "engine/layout/kbpThreads.h"
#include "engine/production/kbpCDFiles.h"

namespace kbp {

class TWriteThread : public TThread {
 public:
  // `Device_` is nullptr when the target is the image file cd.ISOImage.
  TWriteThread(TCDFiles& CDFiles_, TSCSIDevice* Device_) : CDFiles(&CDFiles_), Device(Device_) {}

  bool ErrorInBurn = false;
  TWriteDoneEvent cbWriteDone;
  PCDFiles CDFiles;
  pSCSIDevice Device;

 protected:
  void Execute() override;
  void Terminated() override;

 private:
  // --- The image file ---
  void WriteImageFile();
  // Writes packets to the image file in order; all-zero packets are left as holes.
  bool WriteToImage(const std::vector<TCachePacket>& packets);
  // A packet whose file data stays in its source files: the bytes of Data between them, and
  // each source range copied by the system.
  bool WriteWithReferences(const TCachePacket& packet);
  // A range of one source file to copy into the image.
  struct TCopyRange {
    std::shared_ptr<platform::File> Source;
    std::shared_ptr<const std::u16string> SourceName;
    int64_t SourceOffset = 0;
    int64_t Length = 0;
  };
  // Adds a reference to the copy waiting to be made, or makes that one and starts anew.
  bool QueueCopy(const TDataReference& reference);
  bool FlushCopy();
  bool CopyRange(const TCopyRange& range, int64_t imageAt);
  // Leaves error 2 naming a source that could not be read to its end; false.
  bool SourceFailed(const std::u16string& name, int osError);
  // Sets the image file's final length and closes it.
  bool FinishImage();
  void WriteFailed();

  // --- The disc ---
  void WriteDisc();
  // Sends what the drive needs before the first write; false when a test write was asked for
  // and the drive refused to simulate: then nothing may be written.
  bool SetUpDisc(TMedium medium);
  // The data phase; false at a write the drive refused for good.
  bool WritePackets(TMedium medium);
  // Writes one packet where `lba` says, with the retries a busy or settling drive needs.
  bool WritePacket(uint32_t lba, const TCachePacket& packet);
  // WritePacket of a packet of the cache at writeSector_, its bytes sent from where they are.
  bool WriteCachePacket(TCachePacket& packet);
  // Whether a write refused while the drive settles is tried again after `waitedMs` of pauses.
  bool MayWaitLonger(uint64_t waitedMs) const;
  // The first packet written a second time at sector 0, over an earlier volume's descriptors,
  // once the whole new volume is on the disc.
  bool WriteOverEarlierVolume(TMedium medium, const TCachePacket& packet);
  // The disc's UDF anchor (sector 256) pointed at this session's volume, which the descriptors
  // written at sector 0 now name: readers of UDF find the volume there, not at sector 0.
  bool RewriteDiscAnchor();
  // The anchors of this session's volume at the end of a disc written in place (its last sector
  // and the one 256 before it), where readers look for the anchor with the medium's size.
  bool WriteDiscEndAnchors();
  // Whether the disc of this burn, on `medium` when the burn began, is written in place now.
  bool WrittenInPlace(TMedium medium) const;
  // Reads the unit of up to 32 sectors (ending at `discBlocks`) that holds `sector`, puts this
  // volume's anchor there and writes the unit back whole.
  bool WriteAnchorInUnit(uint32_t sector, uint32_t discBlocks);
  // Closes the track, session or disc as the medium needs; false when the drive stayed not
  // ready past the bound.
  bool CloseDisc(TMedium medium);
  // Ends the data phase as failed, keeping what the drive answered to the command that ended it.
  void DiscWriteFailed();
  // Puts that answer back as the device's error once the closing has run: the closing's own
  // answers (a not-ready poll, say) are not what failed the burn.
  void KeepDataPhaseFailure();

  uint32_t writeSector_ = 0;
  int sessions_ = 0;       // on the disc before this write
  uint8_t track_ = 0;      // the track this write goes into, where the medium has tracks
  // What ended the data phase, when something did: the device error it left and whether the
  // drive had gone.
  struct TDataPhaseFailure {
    uint16_t DeviceError = 0;
    bool NoDrive = false;
  };
  std::optional<TDataPhaseFailure> failure_;
  int64_t imageOffset_ = 0;
  TCopyRange pending_;
  int64_t pendingImageAt_ = 0;
};

}  // namespace kbp
