// Writes the fuzzer's starting images into the folder given as the argument: small volumes of
// each kind the reader meets (Joliet, primary only, ISO 9660:1999, nested folders, a
// directory of several blocks, multi-extent files, loops).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/operations/iso_image_builder.h"

namespace {

using morvik::test::IsoImageBuilder;
using morvik::test::IsoRecord;
using morvik::test::JolietId;
using morvik::test::kBlock;
using morvik::test::NarrowId;

constexpr uint8_t kDir = IsoRecord::kDirectory;

// Two trees over the same files: a primary one rooted at block 20 and a Joliet one at 24, each
// with one subfolder, both pointing at file data in blocks 30 and 31. The Joliet root also holds a
// hidden file and a record of size 0 at block 0.
IsoImageBuilder JolietTree() {
  IsoImageBuilder b(34);
  b.Directory(22, 20, kBlock, {{NarrowId("INNER.TXT;1"), 30, 5, 0}});
  b.Directory(20, 20, kBlock, {{NarrowId("DOCS"), 22, kBlock, kDir}, {NarrowId("MAKEFILE.;1"), 31, 100, 0}});
  b.Directory(26, 24, kBlock, {{JolietId(u"inner file.txt;1"), 30, 5, 0}});
  b.Directory(24, 24, kBlock,
              {{JolietId(u"Documents"), 26, kBlock, kDir}, {JolietId(u"Makefile;1"), 31, 100, IsoRecord::kHidden},
               {JolietId(u"empty"), 0, 0, 0}});
  b.Primary(16, 20, kBlock);
  b.Joliet(17, 24, kBlock);
  b.Terminator(18);
  return b;
}

// The folder at 22 lists its parent and itself as subfolders, so a walk that follows every folder
// record loops. The file big is one file in two records: 4096 bytes at block 28 flagged
// multi-extent, then 10 bytes at 30. The descriptor at 17, of type 2 and version 2, is the ISO
// 9660:1999 enhanced one over the same root.
IsoImageBuilder EnhancedWithLoops() {
  IsoImageBuilder b(34);
  b.Directory(22, 20, kBlock, {{NarrowId("up"), 20, kBlock, kDir}, {NarrowId("self"), 22, kBlock, kDir}});
  b.Directory(20, 20, kBlock,
              {{NarrowId("sub;1"), 22, kBlock, kDir},
               {NarrowId("big"), 28, 4096, IsoRecord::kMultiExtent},
               {NarrowId("big"), 30, 10, 0}});
  b.Primary(16, 20, kBlock);
  b.Descriptor(17, 2, 2, 20, kBlock);
  b.Terminator(18);
  return b;
}

IsoImageBuilder LargeDirectory() {
  std::vector<IsoRecord> files;
  for (int i = 0; i < 120; ++i) {
    files.push_back({NarrowId("FILE" + std::to_string(i) + ".DAT;1"), 30, static_cast<uint32_t>(i), 0});
  }
  IsoImageBuilder b(34);
  // The size the first call returns for these 120 records is what the second call lays the root
  // with and what the primary descriptor gives for it.
  const uint32_t size = b.Directory(20, 20, 0, files);
  b.Directory(20, 20, size, files);
  b.Primary(16, 20, size);
  b.Terminator(17);
  return b;
}

IsoImageBuilder Nested() {
  IsoImageBuilder b(40);
  // Ten folders, blocks 20 to 29, each the subfolder of the one before and all naming one 9-byte
  // file at block 35; only a Joliet descriptor leads to them.
  for (uint32_t level = 0; level < 10; ++level) {
    b.Directory(20 + level, 20, kBlock, {{JolietId(u"d"), 21 + level, kBlock, kDir}, {JolietId(u"f"), 35, 9, 0}});
  }
  b.Joliet(16, 20, kBlock);
  b.Terminator(17);
  return b;
}

bool Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  // The && chain stops at the first image that fails, leaving the rest unwritten.
  const bool ok = Write(folder / "joliet.iso", JolietTree().Bytes()) &&
                  Write(folder / "enhanced-loops.iso", EnhancedWithLoops().Bytes()) &&
                  Write(folder / "large-directory.iso", LargeDirectory().Bytes()) &&
                  Write(folder / "nested.iso", Nested().Bytes());
  return ok ? 0 : 1;
}
