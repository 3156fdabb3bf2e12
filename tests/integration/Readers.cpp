/*
 * Runs external image readers and the command line tool as child processes, capturing their
 * output, and parses that text into listings and records that tests compare. RunCommand spawns a
 * child with stdout and stderr sent to ScratchFile objects and reads both back after the child
 * exits. Every parser splits its text with LinesOf and matches lines by prefix or fixed column.
 * ParseIsoinfoListing builds on ParseIsoinfoRecords, which merges multi-extent records.
 * UnexpectedXorrisoProblems filters the problems that ParseXorrisoReport gathers.
 */
#include "tests/integration/Readers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/support/TempTree.h"

// The process environment, copied into each child so that the child inherits everything but the
// locale.
extern char** environ;

namespace morvik::integration {
namespace {

using morvik::test::ReadFile;

// A file in the temporary folder that disappears with this object.
class ScratchFile {
 public:
  // mkstemp replaces the XXXXXX in path_'s own buffer, so path_ then names the created file. The
  // descriptor is closed because the child reopens the file by path.
  ScratchFile() {
    path_ = (std::filesystem::temp_directory_path() / "morvik-run-XXXXXX").string();
    const int fd = mkstemp(path_.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
  }
  // Copying is deleted so that no two objects unlink the same file.
  ~ScratchFile() { unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// getline drops each '\n', so a trailing newline adds no empty last line. A '\r' stays in the
// line.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// rfind from position 0 can only match at the start, so this tests for a prefix.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A string of blanks only gives an empty string.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Each Latin-1 byte is its own code point, so bytes from 0x80 up become two UTF-8 bytes. For
// example, 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
std::string Latin1ToUtf8(const std::string& latin1) {
  std::string utf8;
  for (const char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return utf8;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // Keeps the root from producing "//name".
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// "Directory listing of /DOCS/DEEP/" gives "/DOCS/DEEP"; the root stays "/".
std::string ListedDirectory(const std::string& line) {
  // The size > 1 guard on the next line keeps the root's only slash.
  std::string dir = line.substr(std::strlen("Directory listing of "));
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

// The hook gtest uses to show an Entry in a failure message.
void PrintTo(const Entry& e, std::ostream* os) {
  if (e.isDir) {
    *os << "folder";
  } else {
    *os << "file of " << e.size << " bytes";
  }
}

CommandResult RunCommand(const std::vector<std::string>& argv) {
  // Both scratch files must outlive the child and the reads below. stdin comes from /dev/null, so
  // a program that reads input sees end of file instead of waiting.
  const ScratchFile out;
  const ScratchFile err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // No O_CREAT is needed: mkstemp already created both files.
  posix_spawn_file_actions_addopen(&actions, 1, out.Path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.Path().c_str(), O_WRONLY | O_TRUNC, 0);

  // LC_ALL goes first, and every inherited LC_ALL entry is dropped, so the child sees just one.
  std::vector<std::string> env{"LC_ALL=C.UTF-8"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!StartsWith(*e, "LC_ALL=")) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The arguments are copied because the spawn call takes non-const char pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  CommandResult result;
  pid_t pid = 0;
  // posix_spawnp searches PATH when argp[0] has no slash. It returns an error number rather than
  // setting errno.
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // On spawn failure, status stays -1 and out stays empty.
    result.err = "cannot run " + argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  int status = 0;
  // Retries only when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  // A child ended by a signal reports -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(out.Path());
  result.err = ReadFile(err.Path());
  return result;
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // Checks only that an executable exists in some non-empty PATH entry.
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

Listing ToListing(const IsoTree& tree) {
  Listing listing;
  // Folder sizes are zeroed so listings compare on files only.
  for (const auto& [path, record] : tree) listing[path] = Entry{record.isDir, record.isDir ? 0 : record.size};
  return listing;
}

// A record line looks like
//   ----------   0    0    0            5000 Dec 12 2026 [    305 00]  COPY.BIN
// The name always starts 14 characters after '[': isoinfo overwrites a fixed-width field, and
// prints the flags of a multi-extent record (0x80, sign-extended) clipped to "FFFF". The one
// blank after the name is isoinfo's own; a blank of the name itself stays.
IsoRecords ParseIsoinfoRecords(const std::string& text) {
  IsoRecords records;
  // lastContinues records whether the previous record carried flag 0x80. If so, the next record
  // with the same path is that file's next extent.
  std::string dir = "/";
  bool lastContinues = false;
  for (const std::string& line : LinesOf(text)) {
    if (StartsWith(line, "Directory listing of ")) {
      dir = ListedDirectory(line);
      lastContinues = false;
      continue;
    }
    const auto bracket = line.find('[');
    // Only record lines start with 'd' or '-'. They must also have the 14 columns after '[' that
    // precede the name.
    if (line.empty() || (line[0] != 'd' && line[0] != '-') || bracket == std::string::npos ||
        line.size() < bracket + 14) {
      continue;
    }
    std::string name = line.substr(bracket + 14);
    if (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == "..") continue;

    // In the example line, the words before '[' are mode, three numbers and the size, so before[4]
    // is "5000". The 13 characters after '[' hold the extent and the flags, e.g. "305" and "00]".
    const std::vector<std::string> before = Words(line.substr(0, bracket));
    const std::vector<std::string> inside = Words(line.substr(bracket + 1, 13));
    if (before.size() < 5 || inside.size() < 2) continue;
    const uint64_t size = std::stoull(before[4]);
    const auto extent = static_cast<uint32_t>(std::stoul(inside[0]));
    std::string flagText = inside[1];
    if (!flagText.empty() && flagText.back() == ']') flagText.pop_back();
    // More than two hex digits is the clipped "FFFF". Only the multi-extent bit is then known, so
    // "FFFF" gives 0x80 and "00" gives 0.
    const uint32_t flags = flagText.size() > 2 ? 0x80u : static_cast<uint32_t>(std::stoul(flagText, nullptr, 16));

    const std::string path = JoinPath(dir, name);
    // A continuation adds to the file. For example, records of 4000 and 1000 bytes give size 5000
    // with two extents. The 0x80 bit is kept from earlier records, and the low bits come from the
    // latest one.
    if (lastContinues && path == records.back().first) {
      IsoRecord& record = records.back().second;
      record.size += size;
      record.extents.emplace_back(extent, size);
      record.flags = (record.flags & 0x80u) | (flags & 0x7Fu);
    } else {
      IsoRecord record;
      record.isDir = line[0] == 'd';
      record.size = size;
      record.flags = flags;
      record.extents.emplace_back(extent, size);
      records.emplace_back(path, record);
    }
    lastContinues = (flags & 0x80u) != 0;
  }
  return records;
}

IsoTree ParseIsoinfoListing(const std::string& text, bool joliet) {
  IsoTree tree;
  for (const auto& [path, record] : ParseIsoinfoRecords(text)) {
    // insert_or_assign keeps the last record when a folder holds a name twice.
    tree.insert_or_assign(joliet ? Latin1ToUtf8(path) : path, record);
  }
  return tree;
}

IsoinfoVolume ParseIsoinfoVolume(const std::string& text) {
  IsoinfoVolume v;
  for (const std::string& raw : LinesOf(text)) {
    // Lines are trimmed before prefix matching. Any stoi or stoul call below throws on text that
    // is not a number.
    const std::string line = Trim(raw);
    if (StartsWith(line, "Volume id:")) {
      v.volumeId = Trim(line.substr(std::strlen("Volume id:")));
    } else if (StartsWith(line, "Volume size is:")) {
      v.volumeBlocks = std::stoull(Trim(line.substr(std::strlen("Volume size is:"))));
    } else if (StartsWith(line, "Joliet with UCS level ")) {
      v.jolietLevel = std::stoi(line.substr(std::strlen("Joliet with UCS level ")));
    } else if (StartsWith(line, "Eltorito validation header")) {
      v.elTorito = true;
    } else if (StartsWith(line, "Boot media ")) {
      v.bootMedia = std::stoi(line.substr(std::strlen("Boot media ")));
    } else if (StartsWith(line, "Nsect ")) {
      // The sector count is printed in hex.
      v.bootSectorCount = static_cast<int>(std::stoul(line.substr(std::strlen("Nsect ")), nullptr, 16));
    } else if (StartsWith(line, "Bootoff ")) {
      const std::vector<std::string> w = Words(line);  // "Bootoff", hex, decimal
      if (w.size() >= 3) v.bootLoadSector = static_cast<uint32_t>(std::stoul(w[2]));
    }
  }
  return v;
}

namespace {

// xorriso quotes paths in single quotes; a quote inside a name would come out as '"'"'.
std::string QuotedPath(const std::string& line) {
  // The path runs from the first quote to the last. No quote, or only one, gives an empty path.
  const auto first = line.find('\'');
  const auto last = line.rfind('\'');
  if (first == std::string::npos || last <= first) return {};
  std::string path = line.substr(first + 1, last - first - 1);
  // Each '"'"' turns back into one quote, so 'it'"'"'s' gives it's.
  for (std::string::size_type at; (at = path.find("'\"'\"'")) != std::string::npos;) path.replace(at, 5, "'");
  return path;
}

// Messages look like "xorriso : SORRY : ..." or "libisofs: WARNING : ...".
bool IsProblem(const std::string& line) {
  for (const char* severity : {"WARNING : ", "SORRY : ", "FAILURE : ", "FATAL : ", "ABORT : "}) {
    const auto at = line.find(severity);
    // The severity must follow ": ", so the same word inside message text does not count. The at
    // >= 2 check keeps the compare in range.
    if (at != std::string::npos && at >= 2 && line.compare(at - 2, 2, ": ") == 0) return true;
  }
  return false;
}

}  // namespace

XorrisoReport ParseXorrisoReport(const CommandResult& run) {
  XorrisoReport report;
  // Problems from stderr come first, then the exit status, then problems from stdout.
  for (const std::string& line : LinesOf(run.err)) {
    if (IsProblem(line)) report.problems.push_back(line);
  }
  if (run.status != 0) report.problems.push_back("exit status " + std::to_string(run.status));
  for (const std::string& line : LinesOf(run.out)) {
    if (IsProblem(line)) report.problems.push_back(line);
    if (StartsWith(line, "File data lba:")) {
      // File data lba:  xt , startlba , blocks , filesize , 'path'
      std::istringstream fields(line.substr(std::strlen("File data lba:")));
      std::string xt, start, blocks;
      // The fields before the quoted path are split on commas. Only the second field (start) and
      // the third (blocks) are kept.
      std::getline(fields, xt, ',');
      std::getline(fields, start, ',');
      std::getline(fields, blocks, ',');
      report.extents[QuotedPath(line)].emplace_back(std::stoull(Trim(start)), std::stoull(Trim(blocks)));
    } else if (StartsWith(line, "El Torito boot img :")) {
      // El Torito boot img :   1  BIOS  y   none  0x0000  0x00      4         287
      const std::vector<std::string> w = Words(line.substr(std::strlen("El Torito boot img :")));
      // In the example, the words after the colon give w[3] = "none", w[6] = "4" sectors and w[7]
      // = LBA "287".
      if (w.size() >= 8) {
        report.bootEmulation = w[3];
        report.bootLoadSize = static_cast<uint32_t>(std::stoul(w[6]));
        report.bootLba = std::stoull(w[7]);
      }
    } else if (line.size() > 10 && (line[0] == 'd' || line[0] == '-') && line.find('\'') != std::string::npos) {
      // dr-xr-xr-x    1 0        0               0 Dec 12 22:14 '/Docs'
      const std::string path = QuotedPath(line);
      const std::vector<std::string> w = Words(line.substr(0, line.find('\'')));
      // The root and lines without a quoted path are skipped. The fifth word before the quote is
      // the size.
      if (path == "/" || path.empty() || w.size() < 5) continue;
      const bool isDir = line[0] == 'd';
      report.tree[path] = Entry{isDir, isDir ? 0 : std::stoull(w[4])};
    }
  }
  return report;
}

// xorriso and libisofs report what they dislike as messages of severity WARNING, SORRY,
// FAILURE, FATAL or ABORT; NOTE, UPDATE and HINT only inform. "No problems" means exit status 0
// and no such message, with one exception: a boot image that no directory lists (ours never
// is listed, as with mkisofs -hide) always draws libisofs' WARNING that it cannot tell the
// image's size, which concerns only modifying the image.
// libisofs also reads the names of a plain ISO 9660 tree as ASCII whatever the volume says, so
// 8-bit 1999 names outside ASCII draw a WARNING each and come out mangled; without Joliet
// such names are left out of the comparison.
std::vector<std::string> UnexpectedXorrisoProblems(const XorrisoReport& report) {
  std::vector<std::string> problems;
  for (const std::string& message : report.problems) {
    // Drops only messages that contain one of the two expected texts. Every other problem is
    // returned.
    if (message.find("Found hidden El-Torito image") == std::string::npos &&
        message.find("Cannot convert from charset ASCII") == std::string::npos) {
      problems.push_back(message);
    }
  }
  return problems;
}

Listing ParseSevenZipListing(const std::string& text) {
  Listing listing;
  // Everything before the "----------" line describes the archive and is skipped. After it,
  // entries are blocks of lines separated by blank lines.
  bool inEntries = false;
  std::string path;
  Entry entry;
  // flush also resets the entry, so fields from one block do not carry into the next.
  const auto flush = [&] {
    if (!path.empty()) listing["/" + path] = Entry{entry.isDir, entry.isDir ? 0 : entry.size};
    path.clear();
    entry = Entry{};
  };
  for (const std::string& line : LinesOf(text)) {
    if (line == "----------") {
      inEntries = true;
      continue;
    }
    if (!inEntries) continue;
    if (line.empty()) {
      flush();
    } else if (StartsWith(line, "Path = ")) {
      path = line.substr(std::strlen("Path = "));
    } else if (StartsWith(line, "Folder = ")) {
      entry.isDir = line == "Folder = +";
    } else if (StartsWith(line, "Size = ") && line.size() > std::strlen("Size = ")) {
      entry.size = std::stoull(line.substr(std::strlen("Size = ")));
    }
  }
  // The last block may have no blank line after it.
  flush();
  return listing;
}

std::map<std::string, std::string> ParseUdfinfo(const std::string& text) {
  std::map<std::string, std::string> fields;
  for (const std::string& line : LinesOf(text)) {
    const auto eq = line.find('=');
    // Keeps lines with '=' and no comma, keyed by the text before the first '='. A repeated key
    // keeps its last value.
    if (eq != std::string::npos && line.find(',') == std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

std::vector<std::pair<std::string, Entry>> ParseCliListing(const std::string& text) {
  std::vector<std::pair<std::string, Entry>> entries;
  for (const std::string& line : LinesOf(text)) {
    const auto tab1 = line.find('\t');
    // Each line is type, tab, size, tab, path. Anything after the second tab, tabs included, is
    // the path.
    const auto tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    // Only "d" marks a folder. Any other type is read as a file, and its size must parse as a
    // number.
    const bool isDir = line.substr(0, tab1) == "d";
    const std::string size = line.substr(tab1 + 1, tab2 - tab1 - 1);
    entries.emplace_back(line.substr(tab2 + 1), Entry{isDir, isDir ? 0 : std::stoull(size)});
  }
  return entries;
}

}  // namespace morvik::integration
