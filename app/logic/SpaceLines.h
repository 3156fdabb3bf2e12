// The lines that weigh what is to be written against the room on the disc.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/logic/DiscQueries.h"
#include "app/logic/NumberFormat.h"

namespace morvik::app {

// "Writable free disc space: " + free MiB as "#,##0.00" + "MB" for a writable disc without
// sessions, else "Writable free disc space: 0MB". Asks Writable, then the sessions only for
// a writable disc, then the free blocks only for a blank one.
std::string FreeSpaceLine(const DiscQueries& ask, const NumberSeparators& separators = LocaleSeparators());

// After every change of the burn list: the free space, "Required writable free disc space
// about: " + the list's size × 1.0019 (fixed-point, two decimals, at most 8 significant
// digits, no grouping) + "MB", and "Sum of added items: " + the count. Nothing, and no drive
// question, when the list weighs nothing.
std::vector<std::string> ListSizeLines(double listSizeMiB, std::size_t count, const DiscQueries& ask,
                                       const NumberSeparators& separators = LocaleSeparators());

// After measuring an image: the free space and "Requied writable free disc space: " + the
// image's size (the same fixed-point form) + "MB". Nothing when the size is not above 0.
std::vector<std::string> ImageSizeLines(double imageSizeMiB, const DiscQueries& ask,
                                        const NumberSeparators& separators = LocaleSeparators());

// A disc's free space in MiB: blocks of 2048 bytes, 512 to the MiB.
inline double FreeMiB(uint32_t freeBlocks) { return freeBlocks / 512.0; }

}  // namespace morvik::app
