// Runs the independent image readers (isoinfo, xorriso, 7z, udfinfo) and our own command line
// tool as separate processes, and turns what they print into plain records that tests compare.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace morvik::integration {

struct CommandResult {
  int status = -1;  // exit status, or -1 when the program could not run or was killed
  std::string out;
  std::string err;
};

// Runs a program found on PATH (or given by path) with the C.UTF-8 locale, so that every
// reader prints names the same way whatever the caller's locale is.
CommandResult RunCommand(const std::vector<std::string>& argv);

bool HaveProgram(const std::string& name);

// Each reader is skipped, not failed, on a machine that lacks it; ./test.sh installs them all.
#define REQUIRE_PROGRAM(program, package) \
  if (!::morvik::integration::HaveProgram(program)) GTEST_SKIP() << program " is not installed (Debian package " package ")"

// One entry of a directory tree read from an image. Paths are "/a/b", from the root.
struct Entry {
  bool isDir = false;
  uint64_t size = 0;  // files only
  friend bool operator==(const Entry&, const Entry&) = default;
};
void PrintTo(const Entry& e, std::ostream* os);
using Listing = std::map<std::string, Entry>;

// One record as isoinfo -l prints it, with the multi-extent records of a file merged.
struct IsoRecord {
  bool isDir = false;
  uint64_t size = 0;
  uint32_t flags = 0;  // low byte of the file flags; 0x80 when isoinfo could not show them
  std::vector<std::pair<uint32_t, uint64_t>> extents;  // (first sector, bytes) in file order
};
using IsoTree = std::map<std::string, IsoRecord>;
Listing ToListing(const IsoTree& tree);

// `isoinfo -l -i IMAGE` (joliet false) or `isoinfo -J -j iso8859-1 -l -i IMAGE`. Joliet names
// come out in Latin-1 (characters beyond it as '_') and are returned in UTF-8.
IsoTree ParseIsoinfoListing(const std::string& text, bool joliet);

// The same records in listing order (a name that a folder holds twice comes twice), with paths
// as isoinfo prints them (Joliet names in Latin-1): the form that `isoinfo -x` takes back.
using IsoRecords = std::vector<std::pair<std::string, IsoRecord>>;
IsoRecords ParseIsoinfoRecords(const std::string& text);

struct IsoinfoVolume {
  std::string volumeId;
  uint64_t volumeBlocks = 0;
  int jolietLevel = 0;  // 0: no Joliet descriptor
  bool elTorito = false;
  int bootMedia = -1;
  int bootSectorCount = -1;
  uint32_t bootLoadSector = 0;
};
IsoinfoVolume ParseIsoinfoVolume(const std::string& text);

struct XorrisoReport {
  Listing tree;  // the tree xorriso loaded: Joliet when present, else ISO 9660
  // File data extents by path: (first sector, blocks), one per extent of a multi-extent file.
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> extents;
  std::string bootEmulation;  // "none", "fd1.2", "fd1.4", "fd2.8"; empty without El Torito
  uint32_t bootLoadSize = 0;  // 512-byte sectors loaded
  uint64_t bootLba = 0;
  std::vector<std::string> problems;  // messages of severity WARNING and above; a failed exit status
};
// Parses the output of `xorriso -indev IMAGE -report_el_torito plain -find / -exec lsdl --
// -find / -exec report_lba --`.
XorrisoReport ParseXorrisoReport(const CommandResult& run);

// The problems of a report beyond the two that our images draw by design (see Readers.cpp).
std::vector<std::string> UnexpectedXorrisoProblems(const XorrisoReport& report);

// `7z l -slt -tTYPE IMAGE`.
Listing ParseSevenZipListing(const std::string& text);

// `udfinfo IMAGE`: its key=value lines.
std::map<std::string, std::string> ParseUdfinfo(const std::string& text);

// `morvik-cli ls IMAGE`: the entries in the order printed.
std::vector<std::pair<std::string, Entry>> ParseCliListing(const std::string& text);

}  // namespace morvik::integration
