// Preparation: turns the tree into an image layout. It orders the folders for the path
// tables and every folder's entries, reserves the header area structure by structure, gives
// every file its sector, places the boot image and the UDF file structures, and computes the
// image size. Sector numbers are image-relative.
#pragma once

#include <cstdint>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// Computes the layout and returns FirstDataSector + FilesSize (+1 with the UDF bridge):
// the image size before rounding; TotalImageSize holds the rounded size. Sets Prepared.
uint32_t Prepare(TLayout& cd);

}  // namespace kbp
