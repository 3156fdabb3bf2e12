#include "tests/integration/SourceTree.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>

#include "platform/codepage.h"

namespace morvik::integration {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string LongName() { return "Long name " + std::string(136, 'n') + ".txt"; }

std::string RelativePath(const fs::path& root, const fs::path& p) {
  return "/" + p.lexically_relative(root).generic_string();
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string::size_type start = 1;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string CutName(const std::string& name, std::size_t units) {
  std::u16string wide = ::platform::Utf8ToWide(name);
  if (wide.size() <= units) return name;
  std::size_t keep = units;
  // Half a surrogate pair is no character: it goes with the cut.
  if (keep > 0 && wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
  wide.resize(keep);
  return ::platform::WideToUtf8(wide);
}

std::string CutPath(const std::string& path, std::size_t units) {
  std::string cut;
  for (const std::string& part : Components(path)) cut += "/" + CutName(part, units);
  return cut;
}

std::string Latin1Rendering(const std::string& name) {
  std::u16string wide = ::platform::Utf8ToWide(name);
  for (char16_t& c : wide) {
    if (c > 0xFF) c = u'_';
  }
  return ::platform::WideToUtf8(wide);
}

}  // namespace

std::string PatternBytes(std::size_t size, uint32_t variant) {
  std::mt19937 generator(variant);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(generator() & 0xFFu);
  return bytes;
}

void MakeSourceTree(const fs::path& root) {
  WriteFile(root / "readme.txt", "hello, world\n");
  WriteFile(root / "empty.dat", "");
  WriteFile(root / ".hidden", "not shown by default\n");
  WriteFile(root / "Annual Report 2014.docx", PatternBytes(3000, 1));
  fs::create_directories(root / "Empty Folder");
  WriteFile(root / "Docs" / "Café été.txt", "ünïcödé\n");
  WriteFile(root / "Docs" / "Deep" / "Deeper" / "data.bin", PatternBytes(70000, 2));
  WriteFile(root / "Docs" / "copy of data.bin", PatternBytes(70000, 2));
  WriteFile(root / "Docs" / "sector.bin", PatternBytes(2048, 3));
  fs::create_directories(root / "Docs" / "Deep" / "Empty inside");
  WriteFile(root / "Música" / "canción.mp3", PatternBytes(100, 4));
  WriteFile(root / "Ωμέγα 日本.txt", "omega\n");
  WriteFile(root / LongName(), "a long name\n");
}

namespace {

// The file's number, then a pattern whose length grows with it: no two files alike.
std::string OwnContents(uint32_t number) {
  return "file " + std::to_string(number) + "\n" + PatternBytes(97 * std::size_t{number}, number);
}

}  // namespace

void MakeNamesTree(const fs::path& root) {
  const std::string files[] = {
      // Names that differ only in case: files, folders with files of their own, a folder and
      // a file.
      "Case.txt", "case.txt", "CASE.TXT", "abcdefgh.txt", "ABCDEFGH.TXT",  //
      "Dir/inside.txt", "Dir/Inside.txt", "dir/inside.txt", "dir/Inside.txt", "Notes/kept.txt", "notes",
      // Equal in their first 127 units, in their first 110 only, in their first 207 bytes.
      std::string(145, 'L') + "-one.txt", std::string(145, 'L') + "-two.txt",
      std::string(115, 'M') + "x" + std::string(40, 'm') + ".txt",
      std::string(115, 'M') + "y" + std::string(40, 'm') + ".txt",  //
      std::string(207, 'V') + "1.txt", std::string(207, 'V') + "2.txt",
      // Latin-1 bytes, which do not decode as UTF-8, beside the same names in UTF-8: one name
      // once each byte stands for its Latin-1 character. The literal is split where a hex
      // escape would swallow the letter after it.
      "caf\xe9.txt", "café.txt", "Gr\xfc\xdf" "e/note.txt", "Grüße/note.txt",
      // What Joliet forbids, beside "semi_1" (what Joliet makes of "semi;1") and "semi" (what a
      // reader that drops version numbers makes of it).
      "semi;1", "semi_1", "semi", "star*", "colon:x", "q?", "back\\slash", "tab\tname",
      // Readers drop a trailing dot or blank.
      "trail.", "trail..", "trail ", "trail",
      // No 8.3 names: the alternate names are generated, and equal up to their numbers.
      "longname1.txt", "longname2.txt",
  };
  uint32_t number = 0;
  for (const std::string& relative : files) WriteFile(root / relative, OwnContents(++number));
}

std::vector<std::string> DuplicatePaths() { return {"/Docs/Deep/Deeper/data.bin", "/Docs/copy of data.bin"}; }

Listing ListTree(const fs::path& root) {
  Listing listing;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const bool isDir = item.is_directory();
    listing[RelativePath(root, item.path())] = Entry{isDir, isDir ? 0 : item.file_size()};
  }
  return listing;
}

Listing WithNamesCut(const Listing& listing, std::size_t units) {
  Listing cut;
  for (const auto& [path, entry] : listing) cut[CutPath(path, units)] = entry;
  return cut;
}

Listing AsIsoinfoPrintsJoliet(const Listing& listing) {
  Listing printed;
  for (const auto& [path, entry] : listing) printed[Latin1Rendering(path)] = entry;
  return printed;
}

std::vector<std::pair<std::string, fs::path>> FilesByCutPath(const fs::path& root, std::size_t units) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files.emplace_back(CutPath(RelativePath(root, item.path()), units), item.path());
  }
  return files;
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> CompareExtractedFiles(const fs::path& extracted, const fs::path& source, std::size_t units) {
  std::map<std::string, fs::path> expected;
  for (const auto& [path, file] : FilesByCutPath(source, units)) expected[path] = file;
  std::vector<std::string> differences;
  for (const auto& item : fs::recursive_directory_iterator(extracted)) {
    if (!item.is_regular_file()) continue;
    const std::string path = RelativePath(extracted, item.path());
    const auto it = expected.find(path);
    if (it == expected.end()) {
      differences.push_back("extracted a file the source does not have: " + path);
      continue;
    }
    if (ReadWholeFile(item.path()) != ReadWholeFile(it->second)) differences.push_back("contents differ: " + path);
    expected.erase(it);
  }
  for (const auto& [path, file] : expected) differences.push_back("not extracted: " + path);
  return differences;
}

std::vector<std::string> SortedContents(const fs::path& root) {
  std::vector<std::string> contents;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) contents.push_back(ReadWholeFile(item.path()));
  }
  std::sort(contents.begin(), contents.end());
  return contents;
}

}  // namespace morvik::integration
