/*
 * Builds the two places a shipped document may be, beside the program and in the installation's
 * documentation folder. It returns the first that stat reports as a regular file, and provides the
 * texts shown when a document cannot be shown.
 */
#include "app/logic/Documents.h"

#include <sys/stat.h>

namespace morvik::app {

namespace {

std::string Joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // A separator is added only when needed: "bin" and "bin/" joined with "README" both give
  // "bin/README".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string DocumentBesideProgram(std::string_view appDir, std::string_view fileName) {
  return Joined(appDir, fileName);
}

std::string DocumentInSharedFolder(std::string_view appDir, std::string_view fileName) {
  return Joined(Joined(appDir, kSharedDocFolder), fileName);
}

std::string FindDocument(std::string_view appDir, std::string_view fileName) {
  for (std::string path : {DocumentBesideProgram(appDir, fileName), DocumentInSharedFolder(appDir, fileName)}) {
    if (IsFile(path)) return path;
  }
  return {};
}

std::string DocumentMissingMessage(std::string_view path) {
  return "The document " + std::string(path) + " was not found.";
}

std::string DocumentNotOpenedMessage(std::string_view path) {
  return "No program could open the document " + std::string(path) + ".";
}

}  // namespace morvik::app
