// Enumeration of folders in the manner of FindFirstFile/FindNextFile: find data with
// Windows attributes, file times, 64-bit sizes split in halves, the long name and a
// generated 8.3 alternate name.
//
// Rules of the records filled here:
// - attributes: 16 for a folder, 2 when the name starts with a dot, 1 when nobody may write
//   the object (no write bit in its mode), 128 when none of these applies;
// - times from the object's modification, access and status-change times;
// - symbolic links are followed: a link to a file is that file, a link to a folder is that
//   folder; a dangling link, a device, a pipe or a socket is not listed at all (it has no
//   data an image could carry, and reading a pipe would block);
// - the alternate name is empty when the long name already is a valid 8.3 name (in any
//   case), otherwise BASIS~N.EXT in upper case with the characters invalid in 8.3 names
//   dropped, N unique within the folder and the same for every listing of that folder while
//   its entries do not change.
// "." and ".." are never listed. Entries come in byte order of their names.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform {

// Windows mask matching: case-insensitive, '*' any run, '?' one character, and "*.*"
// (like "*") matches every name, with or without a dot. An empty mask matches nothing.
bool MatchesMask(std::u16string_view name, std::u16string_view mask);

// Whether `name` is a valid 8.3 name as it stands (letters of either case allowed).
bool IsValidShortName(std::u16string_view name);

// The generated alternate names of a folder's entries, in the folder's listing order.
// Exposed for tests; FindFile uses it. `names` are the long names of every entry of one
// folder; the result holds, for each, its alternate name or an empty string. Numbers are
// handed out in the byte order of the names in the system code page (the listing order),
// whatever order `names` comes in.
std::vector<std::u16string> GenerateShortNames(const std::vector<std::u16string>& names);

enum class FindStatus {
  Found,       // `data` holds the first (next) match
  NoMatch,     // the folder was read, nothing (more) matches
  Unreadable,  // the folder or object does not exist or cannot be read; see Error()
};

// One search. `First` takes a native path in wide form (see codepage.h) whose last
// component may hold wildcards ("/data/photos/*.jpg"), or names a single object
// ("/data/readme.txt"). A pattern without a slash searches the current folder.
class FindFile {
 public:
  FindFile();
  ~FindFile();
  FindFile(const FindFile&) = delete;
  FindFile& operator=(const FindFile&) = delete;

  FindStatus First(std::u16string_view pattern, WIN32_FIND_DATAW& data);
  FindStatus Next(WIN32_FIND_DATAW& data);
  void Close();

  // From the next First on: every entry as lstat sees it. Links are not followed and pipes,
  // sockets and devices are listed; Stat says what each is. For a walk that records them,
  // or that names what it leaves out.
  void SetAsTheyAre(bool value) { asTheyAre_ = value; }

  // errno of the last Unreadable result, 0 otherwise.
  [[nodiscard]] int Error() const { return error_; }

 private:
  struct Listing;
  std::unique_ptr<Listing> listing_;
  std::size_t position_ = 0;
  int error_ = 0;
  bool asTheyAre_ = false;
};

// Find data of one named object (no wildcards), as FindFile::First would report it.
FindStatus FindOne(std::u16string_view path, WIN32_FIND_DATAW& data, int* error = nullptr);

// As FindOne, but the object itself as lstat sees it: a link is not followed, and a pipe,
// socket or device is found (Stat says what it is).
FindStatus FindOneAsItIs(std::u16string_view path, WIN32_FIND_DATAW& data, int* error = nullptr);

// The target a symbolic link holds, its bytes as they are; empty when it is no link.
std::string ReadLinkTarget(std::u16string_view path);

}  // namespace platform
