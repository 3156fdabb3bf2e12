// The small text files the window reads and writes: the settings file and audio playlists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvik::app {

// Text as read from a file: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE (the mark
// itself is dropped); without one the bytes are in the locale's code page. Bytes that do not
// decode survive as lone surrogates (platform/codepage.h), so paths in a playlist still name
// the files they named.
std::u16string DecodeText(std::string_view bytes);

// The lines of a text: CR LF, LF or a lone CR ends a line; a last line without an end counts,
// an end at the very end adds no empty line.
std::vector<std::u16string> SplitLines(std::u16string_view text);

// The whole file. False with the reason in `error`, worded like the file errors users know
// ("Cannot open file "NAME". No such file or directory").
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);

// Writes `bytes` as the file `path`, all or nothing: into a new file beside it that then takes
// the name, so a crash leaves the old file or the new one, never half of one. The folder must
// exist. The file is the user's alone (mode 0600). False with the reason in `error`.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace morvik::app
