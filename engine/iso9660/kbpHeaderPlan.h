// The header area of an image as one ordered list of structures, from the system area to the
// fill up to sector 150. Each structure has its reserve step (preparation gives it its sectors
// at the cursor) and its write step (the header builder appends exactly those sectors), side
// by side: preparation, the header builder and the tests all walk this one list, so the order
// of the structures is written down once and the space reserved and the bytes written cannot
// drift apart.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

struct THeaderStructure {
  std::string_view Name;
  // Whether the layout's options call for this structure.
  bool (*Present)(const TLayout& cd);
  // Gives the structure its sectors from cd.Cursor on and moves the cursor past them.
  void (*Reserve)(TLayout& cd);
  // The first sector Reserve gave it.
  uint32_t (*Start)(const TLayout& cd);
  // Appends the structure's sectors to the header area.
  void (*Write)(TLayout& cd);
};

// Every structure of the header area, in sector order.
std::span<const THeaderStructure> HeaderPlan();

// Reserves every present structure from sector 0 on; HeaderAreaSectors is where the cursor
// ends, and where the boot image, the UDF file structures or the data begin.
void ReserveHeaderArea(TLayout& cd);

// Builds the whole header area into isom (HeaderAreaSectors sectors). False, doing nothing,
// when the layout is not prepared.
bool BuildISOHeader(TLayout& cd);

}  // namespace kbp
