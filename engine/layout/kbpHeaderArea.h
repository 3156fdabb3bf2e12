// The header area under construction: every writer of the volume descriptors, path tables,
// directory records, boot catalog and UDF volume structures appends to it in sector order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// Allocates isom, zero-filled, for `sectors` sectors and empties it.
void StartHeader(TLayout& cd, uint32_t sectors);

// Copies `count` bytes to the end of the header area. Bytes beyond its allocation are dropped
// and IsoHeaderOverrun is set: a writer and the sizing disagree, which is a fault.
void AppendToHeader(const void* buffer, std::size_t count, TLayout& cd);

// Appends `count` zero sectors.
void AppendZeroSectors(uint32_t count, TLayout& cd);

}  // namespace kbp
