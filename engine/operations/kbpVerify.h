// Verify: after a burn, every file of the layout is read back from the disc and its MD5
// digest compared with that of its source. Each file and the end of the run are reported
// through OnVerifyDone (FileId -1 for the end, Failed when any file did not match).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/kbpDeviceTypes.h"
#include "engine/layout/kbpThreads.h"
#include "engine/production/kbpCDFiles.h"

namespace kbp {

class TVerifyDiscThread final : public TThread {
 public:
  TVerifyDiscThread(TCDFiles& CDFiles_, TSCSIDevice& Device_);

  PCDFiles CDFiles;
  pSCSIDevice Device;
  // Kept for the callers that pass them; every file is reported and a mismatch never ends
  // the run, whatever they say.
  bool StopOnMismatch = false;
  bool FireVerifyEventOnAllFiles = false;

 protected:
  void Execute() override;
  void Terminated() override;

 private:
  // What the disc or the source gave for one file.
  enum class TDigestEnd { Complete, Unreadable, Aborted };

  // One extent on the disc: its first block and its length in bytes. Identical files stored
  // once point at the same extent.
  using TExtent = std::pair<uint32_t, uint64_t>;
  // What the run knows of an extent: whether its blocks were counted in the progress, and its
  // digest once read. A shared extent is read and counted once, for all the files on it.
  struct TExtentState {
    bool Counted = false;
    bool Read = false;
    std::string Digest;
  };

  // Checks one file and returns whether it matched.
  bool VerifyFile(TFileEntry& e);
  // The source's digest into e.Hash. Unreadable when it cannot be opened or read (error 2
  // names it); Aborted leaves Hash empty.
  TDigestEnd SourceDigest(TFileEntry& e);
  // The digest of the file's blocks on the disc, read into the extent's state; its blocks
  // count in the progress unless they already did.
  TDigestEnd DiscDigest(const TFileEntry& e, TExtentState& extent);
  void AddProgress(TExtentState& extent, uint64_t blocks);
  void Report(int32_t fileId, bool failed);

  std::vector<uint8_t> buffer_;  // one 64 KiB chunk, for source and disc reads alike
  bool failedAny_ = false;
  std::map<TExtent, TExtentState> extents_;
};

// Starts a verify of the layout's last burn against the disc in the selected drive, with the
// done handler already copied into cd.cbVerifyDone: status 10, progress 0, and VerifySize the
// blocks the run will read: each extent of a file with a source once, however many files share
// it. Returns true.
bool StartVerify(TCDFiles& cd, TSCSIDevice& device, bool StopOnMismatch, bool FireVerifyEventOnAllFiles);

}  // namespace kbp
