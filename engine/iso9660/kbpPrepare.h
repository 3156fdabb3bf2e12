// Preparation: turns the tree into an image layout. It orders the folders for the path
// tables and every folder's entries, reserves the header area structure by structure, gives
// every file its sector, places the boot image and the UDF file structures, and computes the
// image size. Sector numbers are image-relative.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// The most folders a layout may have: path tables number them in 16 bits.
inline constexpr std::size_t kMaxPathTableFolders = 65535;

// Computes the layout and returns FirstDataSector + FilesSize (+1 with the UDF bridge):
// the image size before rounding; TotalImageSize holds the rounded size. Sets Prepared.
// A layout of more than kMaxPathTableFolders folders is left unprepared, and 0 returned.
uint32_t Prepare(TLayout& cd);

}  // namespace kbp
