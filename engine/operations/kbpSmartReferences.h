// Smart references: files with identical contents are stored once. Detection runs on a
// worker thread: candidates of equal size are compared by their MD5 digests, and every
// later copy of a file gets a ReferenceEntry to the first one in size order, whose data it
// then shares on disc. The end is reported through OnGenerateSmartReferencesDone with the
// bytes saved.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/layout/kbpThreads.h"
#include "engine/production/kbpCDFiles.h"

namespace kbp {

class TSmartReferenceThread final : public TThread {
 public:
  explicit TSmartReferenceThread(TCDFiles& cd) : CDFiles(cd) {}

 protected:
  void Execute() override;
  void Terminated() override;

 private:
  TCDFiles& CDFiles;
  uint32_t reportedError_ = 0;
  int64_t saved_ = 0;
};

// Entries that could share their data: files with a source (a path or a data callback) and
// at least one byte, in Files order.
std::vector<pFileEntry> SmartReferenceCandidates(const TCDFiles& cd);

// Digests the data of `entry` into its Hash, reading FileSize bytes from its source path or
// its data callback. Adds the sectors read to SmartReferencesProgress when CountProgress.
// Returns whether Hash was set. A source that cannot be opened or read, or that ends before
// FileSize bytes, leaves error 2 naming it; an abort seen before a read sets status 7. Hash
// stays empty in both cases.
bool HashFileForReference(TCDFiles& cd, TFileEntry& entry, bool CountProgress);

// Starts duplicate detection on a worker thread, with the done handler already copied into
// cd.cbGenSmRefEvent: status 11, SmartReferencesSize the candidates' sectors. Returns true.
bool StartSmartReferences(TCDFiles& cd);

}  // namespace kbp
