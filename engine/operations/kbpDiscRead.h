// Reading ISO 9660 from a disc: a session's files and folders imported into the layout (so that
// a new session lists old and new files together), and a session's volume label.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device/kbpDeviceTypes.h"
#include "engine/layout/kbpTreeTypes.h"
#include "engine/operations/kbpISORead.h"

namespace kbp {

// Blocks of the disc in the selected drive, up to `blocks`.
class TISODiscSource final : public TISOBlockSource {
 public:
  TISODiscSource(TSCSIDevice& device, uint32_t blocks) : device_(device), blocks_(blocks) {}
  [[nodiscard]] uint32_t BlockCount() const override { return blocks_; }
  bool ReadBlock(uint32_t block, uint8_t* out) override;

 private:
  TSCSIDevice& device_;
  uint32_t blocks_;
};

// Imports session `sessionNo` (0: the last one; one track per session) below `target` (the
// root when nullptr). Returns the session number used; nothing is added when the session's
// track cannot be read or holds no volume.
int ImportSession(TLayout& cd, TSCSIDevice& device, uint8_t sessionNo, pDirEntry target,
                  TISOReadReport* report = nullptr);

// The volume label of session `sessionNo` (0: the last one): the Joliet label (16 characters at
// most) when the session has a supplementary descriptor, else the primary one's; trailing
// blanks cut off; empty when none is found.
std::u16string ReadVolumeLabelOfDisc(TSCSIDevice& device, uint8_t sessionNo);

}  // namespace kbp
