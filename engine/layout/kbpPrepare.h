// Preparation: turns the tree into an image layout. It orders the folders for the path
// tables and every folder's entries, sizes each structure, gives every structure and file
// its sector, and computes the image size. Sector numbers are image-relative.
#pragma once

#include <cstdint>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// Computes the layout and returns FirstDataSector + FilesSize (+1 with the UDF bridge):
// the image size before rounding; TotalImageSize holds the rounded size. Sets Prepared.
uint32_t Prepare(TCDFiles& cd);

// Numbers the folders in path-table order (the root first, then by parent number and by
// long name in the locale's order) and sorts every folder's entries by short name.
void SortLayout(TCDFiles& cd);

}  // namespace kbp
