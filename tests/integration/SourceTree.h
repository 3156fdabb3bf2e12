// The folder tree that the images are built from, and what each kind of reader should find
// in an image of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/Readers.h"

namespace morvik::integration {

// Bytes that differ from file to file and from run to run of nothing: a seeded generator.
std::string PatternBytes(std::size_t size, uint32_t variant);

// Writes the tree into `root` (which must exist): nested and empty folders, an empty file,
// a hidden file, names with spaces and characters outside ASCII and Latin-1, a name longer
// than the Joliet and UDF identifiers hold, and two files with identical contents.
void MakeSourceTree(const std::filesystem::path& root);

// Writes into `root` a tree of names that no hierarchy carries as they stand: names that
// differ only in case (of files, of folders with files of their own, of a file and a folder),
// long names equal up to where Joliet (110 units), UDF (127 units) or ISO 9660:1999 (207
// bytes) cut them, bytes that do not decode as UTF-8 beside the same names in UTF-8, the
// characters Joliet forbids, trailing dots and blanks, and names whose 8.3 forms are equal or
// generated. Every file holds bytes of its own, so a file read back is known by its contents
// whatever name it came back under.
void MakeNamesTree(const std::filesystem::path& root);

// Paths (from the root, "/a/b") of two files of the tree with identical contents.
std::vector<std::string> DuplicatePaths();

// The tree under `root` as the readers list it; names are the bytes on disk.
Listing ListTree(const std::filesystem::path& root);

// A listing with every name cut to `units` UTF-16 code units, as Joliet (110) and UDF (127)
// identifiers hold them.
Listing WithNamesCut(const Listing& listing, std::size_t units);
// Where Joliet and UDF identifiers cut a name, in UTF-16 units.
inline constexpr std::size_t kJolietNameUnits = 110;
inline constexpr std::size_t kUdfNameUnits = 127;

// A listing with names as isoinfo prints Joliet names in Latin-1: characters beyond it
// become '_'.
Listing AsIsoinfoPrintsJoliet(const Listing& listing);

// For each path of WithNamesCut(ListTree(root), units): the source file it came from.
std::vector<std::pair<std::string, std::filesystem::path>> FilesByCutPath(const std::filesystem::path& root,
                                                                          std::size_t units);

std::string ReadWholeFile(const std::filesystem::path& path);

// Compares every file under `extracted` with the source file of the same cut path; returns
// one line per difference.
std::vector<std::string> CompareExtractedFiles(const std::filesystem::path& extracted,
                                               const std::filesystem::path& source, std::size_t units);

// The contents of every file under `root`, sorted: equal for two trees whose files hold the
// same bytes whatever their names.
std::vector<std::string> SortedContents(const std::filesystem::path& root);

}  // namespace morvik::integration
