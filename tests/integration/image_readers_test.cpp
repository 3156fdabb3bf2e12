// Images built by morvik-cli from one source tree with every combination of hierarchies and
// with each kind of boot image, read back by readers that we did not write and by our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/Readers.h"
#include "tests/integration/SourceTree.h"
#include "tests/support/TempTree.h"

namespace morvik::integration {
namespace {

namespace fs = std::filesystem;

// Mixed case with spaces on purpose: isoinfo must report the ISO 9660 volume identifier as its
// upper-cased form, while udfinfo must report the UDF label exactly as given.
const std::string kLabel = "Morvik test volume";

// One parameter row: which hierarchies morvik-cli adds besides ISO 9660, an optional boot image
// and deduplication. `name` becomes the test's name suffix and is what PrintTo shows.
struct ImageCase {
  const char* name;
  bool joliet;
  bool udf;
  bool iso1999;
  // Any non-zero size must have a row in kBootKinds, because BootKindOf looks it up without a
  // fallback.
  std::size_t bootSize;  // 0: not bootable
  // Passes --dedupe. XorrisoLoadsTheTreeWithoutProblems then expects the duplicate files to share
  // one extent, and it drops its check that every non-empty file starts at a sector of its own.
  bool dedupe;
};

// gtest finds this overload and prints a failing case by its name rather than as raw bytes of the
// struct.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// What El Torito readers report for each accepted boot image size.
struct BootKind {
  std::size_t size;
  int media;              // boot media type in the catalog
  const char* emulation;  // as xorriso names it
  int loadSectors;        // 512-byte sectors the BIOS loads
};
// One row per boot size used in kCases. With no emulation the BIOS loads 4 sectors of 512 bytes,
// which is the whole 2048-byte image. Each floppy emulation reports a load count of 1.
constexpr BootKind kBootKinds[] = {
    {2048, 0, "none", 4}, {1228800, 1, "fd1.2", 1}, {1474560, 2, "fd1.4", 1}, {2949120, 3, "fd2.8", 1}};

// The size must be one listed in kBootKinds: the iterator find_if returns is dereferenced without
// a comparison with the end.
const BootKind& BootKindOf(std::size_t size) {
  return *std::find_if(std::begin(kBootKinds), std::end(kBootKinds), [&](const BootKind& k) { return k.size == size; });
}

// Splits at the first dot. The base needs 1 to 8 characters and the extension 0 to 3, both from
// letters, digits, '_' and '-'. "p1.jpg" and "photos" pass. ".hidden" fails on its empty base, and
// "a.b.c" fails because its extension "b.c" holds a dot.
bool IsPlain83Name(const std::string& name) {
  const auto dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  const auto plain = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
  };
  return !base.empty() && base.size() <= 8 && ext.size() <= 3 && plain(base) && plain(ext);
}

// Only ASCII letters change. UTF-8 bytes are all 0x80 or above, so they pass through untouched.
std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string comes back. "/a/b"
// gives "b".
std::string LastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Expects an absolute path. "/a" gives "/" and "/a/b" gives "/a", so repeated calls walk up to "/"
// and the loop at 607 ends there.
std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// With `dirs` true it counts folders, with false it counts files.
std::size_t CountIf(const Listing& listing, bool dirs) {
  return static_cast<std::size_t>(
      std::count_if(listing.begin(), listing.end(), [&](const auto& item) { return item.second.isDir == dirs; }));
}

// A multiset keeps equal sizes apart, so two hierarchies whose names differ (generated 8.3 names
// against source names) can still be compared file for file by size.
std::multiset<uint64_t> FileSizes(const Listing& listing) {
  std::multiset<uint64_t> sizes;
  for (const auto& [path, entry] : listing) {
    if (!entry.isDir) sizes.insert(entry.size);
  }
  return sizes;
}

// (first sector, size) of every file: equal in two hierarchies that share the file data.
std::multiset<std::pair<uint32_t, uint64_t>> FileExtents(const IsoTree& tree) {
  // Empty files are skipped before extents.front() is read. Only each file's first extent start is
  // kept, together with its size, so a file in several extents is counted once.
  std::multiset<std::pair<uint32_t, uint64_t>> extents;
  for (const auto& [path, record] : tree) {
    if (!record.isDir && record.size > 0) extents.emplace(record.extents.front().first, record.size);
  }
  return extents;
}

// Bit 0 of an ISO 9660 directory record's file flags is the hidden (existence) bit.
std::vector<std::string> HiddenPaths(const IsoTree& tree) {
  std::vector<std::string> hidden;
  for (const auto& [path, record] : tree) {
    if ((record.flags & 0x01u) != 0) hidden.push_back(path);
  }
  return hidden;
}

// Reads up to `count` bytes at `offset`. The result is cut to what was actually read, so a read
// past the image's end comes back shorter and fails a comparison rather than matching zero
// padding.
std::string ReadImageBytes(const std::string& image, uint64_t offset, std::size_t count) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Each test gets its own temporary tree. SetUp writes the source and the boot file, every test
// calls BuildImage inside ASSERT_NO_FATAL_FAILURE, and then it runs one reader over image_.
class ImageReadersTest : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    source_ = tree_.Dir("source");
    MakeSourceTree(source_);
    image_ = tree_.Path("image.iso");
    // The boot image is pattern variant 99 at the case's size. boot_ stays empty for a
    // non-bootable case, and BuildImage adds --boot only when boot_ is set.
    if (Case().bootSize != 0) boot_ = tree_.File("boot.img", PatternBytes(Case().bootSize, 99));
  }

  static const ImageCase& Case() { return GetParam(); }

  // The ASSERTs here return only from this function, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void BuildImage() {
    // The ISO 9660 and Joliet hierarchies as readers see them without Rock Ridge, which xorriso
    // and 7z would prefer (rockridge_test.cpp reads that view).
    std::vector<std::string> args{MORVIK_CLI_PATH, "image", "--no-rock", "-o", image_, "--volume", kLabel};
    if (!Case().joliet) args.emplace_back("--no-joliet");
    if (Case().udf) args.emplace_back("--udf");
    if (Case().iso1999) args.emplace_back("--iso1999");
    if (Case().dedupe) args.emplace_back("--dedupe");
    if (!boot_.empty()) args.insert(args.end(), {"--boot", boot_});
    args.push_back(source_);
    const CommandResult built = RunCommand(args);
    ASSERT_EQ(built.status, 0) << built.err;
    // A whole number of 2048-byte sectors, so ImageBlocks is exact and the extent bounds below
    // compare in sectors.
    ASSERT_EQ(fs::file_size(image_) % 2048, 0u);
  }

  [[nodiscard]] Listing Source() const { return ListTree(source_); }
  [[nodiscard]] uint64_t ImageBlocks() const { return fs::file_size(image_) / 2048; }

  // With `joliet` true, isoinfo reads the Joliet hierarchy and prints its names in ISO 8859-1.
  // With false, it reads the primary ISO 9660 one. EXPECT rather than ASSERT, since the function
  // returns a value.
  [[nodiscard]] IsoTree IsoinfoTree(bool joliet) const {
    const CommandResult run = joliet ? RunCommand({"isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", image_})
                                     : RunCommand({"isoinfo", "-l", "-i", image_});
    EXPECT_EQ(run.status, 0) << run.err;
    return ParseIsoinfoListing(run.out, joliet);
  }

  // The ISO 9660 hierarchy without 1999 names holds generated 8.3 names; a name that is a
  // plain 8.3 name already is kept, upper-cased.
  void ExpectShortNameHierarchy(const IsoTree& iso) const {
    const Listing source = Source();
    const Listing listed = ToListing(iso);
    EXPECT_EQ(CountIf(listed, true), CountIf(source, true));
    EXPECT_EQ(CountIf(listed, false), CountIf(source, false));
    EXPECT_EQ(FileSizes(listed), FileSizes(source));
    for (const auto& [path, record] : iso) {
      const std::string name = LastComponent(path);
      // An 8.3 name is at most 8 + 1 + 3 = 12 characters.
      EXPECT_LE(name.size(), 12u) << path;
      EXPECT_EQ(name.find(';'), std::string::npos) << "no version suffix expected: " << path;
      EXPECT_EQ(name, UpperAscii(name)) << path;
      if (!record.isDir) {
        // A file identifier holds its dot even with an empty extension, as in "HIDDEN~1.".
        EXPECT_NE(name.find('.'), std::string::npos) << "a file identifier holds a dot: " << path;
      }
    }
    // A source path whose every component is a plain 8.3 name must appear upper-cased with the
    // same entry. For "/photos/p1.jpg", the loop tests "p1.jpg" and then "photos".
    for (const auto& [path, entry] : source) {
      const std::string upper = UpperAscii(path);
      bool plain = true;
      for (std::string rest = path; rest != "/"; rest = ParentOf(rest)) plain = plain && IsPlain83Name(LastComponent(rest));
      if (!plain) continue;
      // ASSERT, because listed.at() below would throw on a missing key.
      ASSERT_TRUE(listed.count(upper)) << "a plain 8.3 name keeps its name: " << upper;
      EXPECT_EQ(listed.at(upper), entry) << upper;
    }
  }

  // The one hidden source file, and nothing else, carries the hidden flag.
  static void ExpectHiddenFlagOnlyOn(const IsoTree& tree, const std::string& path) {
    const std::vector<std::string> hidden = HiddenPaths(tree);
    ASSERT_EQ(hidden.size(), 1u) << ::testing::PrintToString(hidden);
    if (!path.empty()) {
      EXPECT_EQ(hidden.front(), path);
    }
  }

  // Bytes round up to whole sectors. A 5000-byte file at sector 100 takes (5000 + 2047) / 2048 = 3
  // sectors, so 103 must not exceed the image's block count.
  void ExpectExtentsInsideImage(const IsoTree& tree) const {
    for (const auto& [path, record] : tree) {
      if (record.isDir || record.size == 0) continue;
      for (const auto& [sector, bytes] : record.extents) {
        EXPECT_LE(sector + (bytes + 2047) / 2048, ImageBlocks()) << path;
      }
    }
  }

  morvik::test::TempTree tree_;
  fs::path source_;
  std::string image_;
  std::string boot_;
};

TEST_P(ImageReadersTest, IsoinfoDescribesTheVolume) {
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  ASSERT_NO_FATAL_FAILURE(BuildImage());
  const CommandResult run = RunCommand({"isoinfo", "-d", "-i", image_});
  ASSERT_EQ(run.status, 0) << run.err;
  const IsoinfoVolume volume = ParseIsoinfoVolume(run.out);

  EXPECT_EQ(volume.volumeId, UpperAscii(kLabel));
  EXPECT_EQ(volume.volumeBlocks, ImageBlocks());
  // A Joliet image is expected to report level 1, and an image without Joliet 0.
  EXPECT_EQ(volume.jolietLevel, Case().joliet ? 1 : 0);
  EXPECT_EQ(volume.elTorito, Case().bootSize != 0);
  if (Case().bootSize == 0) return;
  const BootKind& kind = BootKindOf(Case().bootSize);
  EXPECT_EQ(volume.bootMedia, kind.media);
  EXPECT_EQ(volume.bootSectorCount, kind.loadSectors);
  // bootLoadSector counts 2048-byte sectors, hence the product. The bytes read there, bootSize of
  // them, must equal the boot file.
  EXPECT_TRUE(ReadImageBytes(image_, uint64_t{volume.bootLoadSector} * 2048, Case().bootSize) ==
              ReadWholeFile(boot_))
      << "the catalog's load sector holds the boot image";
}

TEST_P(ImageReadersTest, IsoinfoListsTheIsoHierarchy) {
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  ASSERT_NO_FATAL_FAILURE(BuildImage());
  const IsoTree iso = IsoinfoTree(false);

  // With 1999 names the primary hierarchy carries the source's own names, so the listing matches
  // exactly and the hidden file is found by its path.
  if (Case().iso1999) {
    EXPECT_EQ(ToListing(iso), Source()) << "ISO 9660:1999 names are the long names";
    ExpectHiddenFlagOnlyOn(iso, "/.hidden");
  } else {
    ExpectShortNameHierarchy(iso);
    ExpectHiddenFlagOnlyOn(iso, "");
  }
  ExpectExtentsInsideImage(iso);
}

TEST_P(ImageReadersTest, IsoinfoListsTheJolietHierarchy) {
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  if (!Case().joliet) GTEST_SKIP() << "no Joliet hierarchy in this image";
  ASSERT_NO_FATAL_FAILURE(BuildImage());
  const IsoTree joliet = IsoinfoTree(true);

  // The Joliet names are first cut to kJolietNameUnits and then put in the form isoinfo prints
  // them, before they are compared.
  EXPECT_EQ(ToListing(joliet), AsIsoinfoPrintsJoliet(WithNamesCut(Source(), kJolietNameUnits)));
  ExpectHiddenFlagOnlyOn(joliet, "/.hidden");
  // Equal multisets of (start, size) mean both hierarchies point at one copy of every file's data.
  EXPECT_EQ(FileExtents(joliet), FileExtents(IsoinfoTree(false))) << "both hierarchies point at one copy of the data";
}

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Keeps only all-ASCII paths. These are the ones the 1999 case can compare by name, as the comment
// above the xorriso call explains.
Listing AsciiPathsOnly(const Listing& listing) {
  Listing ascii;
  for (const auto& [path, entry] : listing) {
    if (IsAscii(path)) ascii.emplace(path, entry);
  }
  return ascii;
}

// A file identifier with an empty extension ("HIDDEN~1.") reads back without its dot.
Listing WithoutEmptyExtensions(const Listing& listing) {
  Listing trimmed;
  for (const auto& [path, entry] : listing) {
    // "/" and folders are left alone. "/HIDDEN~1." becomes "/HIDDEN~1".
    const bool emptyExtension = !entry.isDir && path.size() > 1 && path.back() == '.';
    trimmed.emplace(emptyExtension ? path.substr(0, path.size() - 1) : path, entry);
  }
  return trimmed;
}

TEST_P(ImageReadersTest, XorrisoLoadsTheTreeWithoutProblems) {
  REQUIRE_PROGRAM("xorriso", "xorriso");
  ASSERT_NO_FATAL_FAILURE(BuildImage());
  // 8-bit names (the 1999 names) are in the code page of the system that built the image.
  const XorrisoReport report = ParseXorrisoReport(
      RunCommand({"xorriso", "-in_charset", "UTF-8", "-indev", image_, "-report_el_torito", "plain", "-find", "/",
                  "-exec", "lsdl", "--", "-find", "/", "-exec", "report_lba", "--"}));
  EXPECT_EQ(UnexpectedXorrisoProblems(report), std::vector<std::string>{});

  // Without Rock Ridge xorriso reads Joliet when there is a Joliet hierarchy, else ISO 9660.
  if (Case().joliet) {
    EXPECT_EQ(report.tree, WithNamesCut(Source(), kJolietNameUnits));
  } else if (Case().iso1999) {
    // Without Joliet, xorriso reads the 1999 names. Only the ASCII paths are compared entry by
    // entry, and the total count covers the rest.
    for (const auto& [path, entry] : AsciiPathsOnly(Source())) {
      ASSERT_TRUE(report.tree.count(path)) << path;
      EXPECT_EQ(report.tree.at(path), entry) << path;
    }
    EXPECT_EQ(report.tree.size(), Source().size());
  } else {
    // Generated 8.3 names cannot be matched to source paths, so only the count is compared.
    EXPECT_EQ(report.tree.size(), Source().size());
  }

  // `starts` collects the first sector of every non-empty file, while every extent is also checked
  // to end inside the image.
  std::set<uint64_t> starts;
  for (const auto& [path, extents] : report.extents) {
    for (const auto& [lba, blocks] : extents) EXPECT_LE(lba + blocks, ImageBlocks()) << path;
    if (report.tree.count(path) && report.tree.at(path).size > 0) starts.insert(extents.front().first);
  }
  // Only Joliet or 1999 names equal the source paths, so only then can the two duplicate paths be
  // looked up in the report.
  const std::vector<std::string> duplicates = DuplicatePaths();
  if (Case().joliet || Case().iso1999) {
    ASSERT_TRUE(report.extents.count(duplicates[0]) && report.extents.count(duplicates[1]));
    const bool shared = report.extents.at(duplicates[0]) == report.extents.at(duplicates[1]);
    EXPECT_EQ(shared, Case().dedupe) << "identical files share their data only as smart references";
  }
  // Without deduplication, the number of distinct first sectors must equal the number of non-empty
  // files, so no two files start at the same sector.
  if (!Case().dedupe) {
    EXPECT_EQ(starts.size(), static_cast<std::size_t>(std::count_if(
                                 report.tree.begin(), report.tree.end(),
                                 [](const auto& item) { return !item.second.isDir && item.second.size > 0; })))
        << "every non-empty file has data of its own";
  }

  if (Case().bootSize == 0) {
    EXPECT_EQ(report.bootEmulation, "");
    return;
  }
  const BootKind& kind = BootKindOf(Case().bootSize);
  EXPECT_EQ(report.bootEmulation, kind.emulation);
  EXPECT_EQ(report.bootLoadSize, static_cast<uint32_t>(kind.loadSectors));
  const fs::path extracted = tree_.Path("boot-images");
  const CommandResult extract =
      RunCommand({"xorriso", "-osirrox", "on", "-indev", image_, "-extract_boot_images", extracted.string()});
  ASSERT_EQ(extract.status, 0) << extract.err;
  // The name xorriso gives the first BIOS boot image it extracts.
  const std::string bootBytes = ReadWholeFile(extracted / "eltorito_img1_bios.img");
  // The extracted file may be longer than the boot file, so only its first bootSize bytes are
  // compared.
  ASSERT_GE(bootBytes.size(), Case().bootSize);
  EXPECT_TRUE(bootBytes.substr(0, Case().bootSize) == ReadWholeFile(boot_)) << "boot image bytes differ";
}

TEST_P(ImageReadersTest, SevenZipExtractsEveryFile) {
  REQUIRE_PROGRAM("7z", "p7zip-full");
  ASSERT_NO_FATAL_FAILURE(BuildImage());
  const fs::path fromIso = tree_.Path("7z-iso");
  const CommandResult iso = RunCommand({"7z", "x", "-tiso", "-y", "-o" + fromIso.string(), image_});
  ASSERT_EQ(iso.status, 0) << iso.out << iso.err;
  // 7z shows an El Torito boot image as a file of its own in a folder "[BOOT]".
  const fs::path bootFolder = fromIso / "[BOOT]";
  if (Case().bootSize != 0) {
    ASSERT_TRUE(fs::is_directory(bootFolder));
    // The first entry found in "[BOOT]" is taken as the boot image.
    const std::string bootBytes = ReadWholeFile(fs::directory_iterator(bootFolder)->path());
    EXPECT_TRUE(bootBytes.substr(0, Case().bootSize) == ReadWholeFile(boot_)) << "boot image bytes differ";
  }
  // Removed even when absent (remove_all then does nothing), so the comparison with the source
  // sees no extra folder.
  fs::remove_all(bootFolder);
  if (Case().joliet) {
    EXPECT_EQ(CompareExtractedFiles(fromIso, source_, kJolietNameUnits), std::vector<std::string>{});
  } else {
    // Without Joliet, 7z extracts 8.3 or 1999 names, so only the files' contents are compared,
    // sorted, not their names.
    EXPECT_TRUE(SortedContents(fromIso) == SortedContents(source_)) << "the files' contents differ from the source";
  }

  if (!Case().udf) return;
  const CommandResult listed = RunCommand({"7z", "l", "-slt", "-tudf", image_});
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_EQ(ParseSevenZipListing(listed.out), WithNamesCut(Source(), kUdfNameUnits));
  const fs::path fromUdf = tree_.Path("7z-udf");
  const CommandResult udf = RunCommand({"7z", "x", "-tudf", "-y", "-o" + fromUdf.string(), image_});
  ASSERT_EQ(udf.status, 0) << udf.out << udf.err;
  EXPECT_EQ(CompareExtractedFiles(fromUdf, source_, kUdfNameUnits), std::vector<std::string>{});
}

TEST_P(ImageReadersTest, UdfinfoReadsTheUdfVolume) {
  REQUIRE_PROGRAM("udfinfo", "udftools");
  ASSERT_NO_FATAL_FAILURE(BuildImage());
  const CommandResult run = RunCommand({"udfinfo", image_});
  if (!Case().udf) {
    // An image without UDF must make udfinfo fail.
    EXPECT_NE(run.status, 0) << "no UDF volume expected:\n" << run.out;
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, std::string> info = ParseUdfinfo(run.out);
  const Listing source = Source();
  EXPECT_EQ(info.at("label"), kLabel);
  EXPECT_EQ(info.at("blocks"), std::to_string(ImageBlocks()));
  EXPECT_EQ(info.at("numfiles"), std::to_string(CountIf(source, false)));
  EXPECT_EQ(info.at("numdirs"), std::to_string(CountIf(source, true) + 1)) << "the root counts";
  EXPECT_EQ(info.at("udfrev"), "1.50");
  EXPECT_EQ(info.at("integrity"), "closed");
}

TEST_P(ImageReadersTest, OwnReaderReadsTheTreeBack) {
  ASSERT_NO_FATAL_FAILURE(BuildImage());
  const CommandResult run = RunCommand({MORVIK_CLI_PATH, "ls", image_});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto entries = ParseCliListing(run.out);

  Listing listed;
  for (const auto& [path, entry] : entries) {
    // Each entry's parent must be "/" or a folder already listed, so the listing comes in tree
    // order.
    EXPECT_TRUE(ParentOf(path) == "/" || (listed.count(ParentOf(path)) && listed.at(ParentOf(path)).isDir))
        << "a folder comes before its contents: " << path;
    EXPECT_TRUE(listed.emplace(path, entry).second) << "listed twice: " << path;
  }
  if (Case().joliet) {
    EXPECT_EQ(listed, WithNamesCut(Source(), kJolietNameUnits));
  } else if (Case().iso1999) {
    EXPECT_EQ(listed, Source());
  } else {
    // Both sides lose a trailing empty-extension dot, since morvik's reader and isoinfo may differ
    // on "HIDDEN~1." against "HIDDEN~1".
    REQUIRE_PROGRAM("isoinfo", "genisoimage");
    EXPECT_EQ(WithoutEmptyExtensions(listed), WithoutEmptyExtensions(ToListing(IsoinfoTree(false))));
  }
}

// The first eight rows cover every combination of Joliet, UDF and 1999 names. The boot rows cover
// each kBootKinds size, and the last row turns on deduplication.
constexpr ImageCase kCases[] = {
    {"Plain", false, false, false, 0, false},
    {"Joliet", true, false, false, 0, false},
    {"Udf", false, true, false, 0, false},
    {"JolietUdf", true, true, false, 0, false},
    {"Iso1999", false, false, true, 0, false},
    {"JolietIso1999", true, false, true, 0, false},
    {"UdfIso1999", false, true, true, 0, false},
    {"JolietUdfIso1999", true, true, true, 0, false},
    {"BootNoEmulationPlain", false, false, false, 2048, false},
    {"BootFloppy12", true, true, false, 1228800, false},
    {"BootFloppy144", true, true, true, 1474560, false},
    {"BootFloppy288", true, true, false, 2949120, false},
    {"SmartReferences", true, true, false, 0, true},
};

// The row's name becomes the test name's suffix, so that must be a valid test name.
INSTANTIATE_TEST_SUITE_P(Images, ImageReadersTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ImageCase>& param) { return std::string(param.param.name); });

// A UDF image of a one-file tree, labelled `label`, in place of one built before under `name`.
std::string BuildUdfImage(const morvik::test::TempTree& tree, const std::string& name, const std::string& label) {
  // --force lets the image replace one built earlier under the same name, which the label loop
  // relies on.
  const std::string image = tree.Path(name);
  const CommandResult built =
      RunCommand({MORVIK_CLI_PATH, "image", "--force", "-o", image, "--udf", "--volume", label, tree.Dir("source")});
  // EXPECT, so the path comes back even when the build fails, and the reader then reports on it.
  EXPECT_EQ(built.status, 0) << built.err;
  return image;
}

std::string BlkidValue(const std::string& image, const std::string& tag) {
  // -p probes the file directly, and "-o value -s tag" prints just that tag's value, whose first
  // line is kept.
  const CommandResult run = RunCommand({"blkid", "-p", "-o", "value", "-s", tag, image});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out.substr(0, run.out.find('\n'));
}

// What desktops show of a disc: its label whole wherever UDF's fields hold it, and an identity
// of its own.
TEST(UdfVolumeIdentity, TheLabelIsWholeWhereTheFieldsHoldIt) {
  REQUIRE_PROGRAM("udfinfo", "udftools");
  REQUIRE_PROGRAM("blkid", "util-linux");
  morvik::test::TempTree tree;
  tree.File("source/photo.jpg", PatternBytes(3000, 1));
  const struct {
    std::string label;
    std::string volume;   // the primary descriptor's identifier: 30 Latin-1 or 15 other characters
    std::string logical;  // the logical volume's, which udfinfo and blkid show as the label
  } cases[] = {
      {"Holiday Photos 2024", "Holiday Photos 2024", "Holiday Photos 2024"},
      {"Gr\u00FC\u00DFe aus K\u00F6ln Sommer 2024", "Gr\u00FC\u00DFe aus K\u00F6ln Sommer 2024",
       "Gr\u00FC\u00DFe aus K\u00F6ln Sommer 2024"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
      {"\u0424\u043E\u0442\u043E \u043E\u0442\u043F\u0443\u0441\u043A 2024",
       "\u0424\u043E\u0442\u043E \u043E\u0442\u043F\u0443\u0441\u043A 202",
       "\u0424\u043E\u0442\u043E \u043E\u0442\u043F\u0443\u0441\u043A 2024"},
  };
  // Worked cuts: the 31-character Latin label loses its final "4" in `volume` (30 kept). The
  // 16-character Cyrillic label also loses its final "4" (15 kept). The logical volume's
  // identifier keeps both whole.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string image = BuildUdfImage(tree, "labelled.iso", c.label);
    const CommandResult udf = RunCommand({"udfinfo", image});
    ASSERT_EQ(udf.status, 0) << udf.err;
    const std::map<std::string, std::string> info = ParseUdfinfo(udf.out);
    EXPECT_EQ(info.at("vid"), c.volume);
    EXPECT_EQ(info.at("label"), c.logical);
    EXPECT_EQ(BlkidValue(image, "LABEL"), c.logical);
  }
}

TEST(UdfVolumeIdentity, TwoImagesMadeOneAfterTheOtherHaveTheirOwnUuid) {
  REQUIRE_PROGRAM("blkid", "util-linux");
  morvik::test::TempTree tree;
  tree.File("source/photo.jpg", PatternBytes(3000, 1));
  const std::string first = BlkidValue(BuildUdfImage(tree, "first.iso", "Same label"), "UUID");
  const std::string second = BlkidValue(BuildUdfImage(tree, "second.iso", "Same label"), "UUID");
  // The UUID must be 16 lowercase hex digits, and two images of the same tree and label, made one
  // after the other, must not share it.
  EXPECT_EQ(first.size(), 16u) << first;
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace morvik::integration
