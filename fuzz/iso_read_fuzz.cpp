// Feeds arbitrary bytes, as an image held in memory, to the reading of ISO 9660 volumes:
// the descriptor search, the directory walk and the adding of what it finds to a layout.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/layout/kbpTree.h"
#include "engine/operations/kbpISORead.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::setlocale(LC_ALL, "C.UTF-8");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kbp::TLayout cd;
  kbp::ClearAll(cd);
  kbp::TISOMemorySource source(std::span<const uint8_t>(data, size));
  kbp::ImportISOVolume(cd, source, 0, cd.RootDir);
  // A session that starts further in, as on a disc.
  if (size > 20 * kbp::kSectorSize) kbp::ImportISOVolume(cd, source, 2, cd.RootDir);
  return 0;
}
