// The order an image gives the tree: the folders numbered for the path tables, every
// folder's entries sorted for its directory records, every folder's depth, and the place of
// every file's data. Preparation calls these before it sizes the structures.
#pragma once

#include <cstdint>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// Numbers the folders in path-table order (the root first, then by parent number and by
// long name in the locale's order) and sorts every folder's entries by short name.
void SortLayout(TLayoutTree& cd);

// The depth of every folder below the root (the root's is 0).
void AssignDepths(TLayoutTree& cd);

// File addresses relative to the data area, in creation order: empty files at 0, copies that
// share another file's data at that file's address, imported files where they are. Returns
// the sectors of the data area.
uint32_t AssignFileAddresses(TLayoutTree& cd);

}  // namespace kbp
