// The documents that ship with the program (the quick-start document, the README that
// "HomePage" and "Download" open): where they are, and what the user is told when one cannot be
// shown.
#pragma once

#include <string>
#include <string_view>

namespace morvik::app {

// Where an installation puts the README, relative to the program's folder (<prefix>/bin).
inline constexpr char kSharedDocFolder[] = "../share/doc/morvik";

// The places a shipped document is looked for, in order: beside the program (the build puts
// them there), then the installation's documentation folder.
std::string DocumentBesideProgram(std::string_view appDir, std::string_view fileName);
std::string DocumentInSharedFolder(std::string_view appDir, std::string_view fileName);
// The first of those places that holds the file; "" when none does.
std::string FindDocument(std::string_view appDir, std::string_view fileName);

// "The document " + path + " was not found."
std::string DocumentMissingMessage(std::string_view path);
// "No program could open the document " + path + "."
std::string DocumentNotOpenedMessage(std::string_view path);

}  // namespace morvik::app
