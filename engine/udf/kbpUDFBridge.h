// The UDF 1.50 bridge written beside the ISO 9660 structures over the same file data.
// Layout preparation calls InitUDFBridge, StartUDFLayout and SetUDFSessionEnd; the header
// builder calls WriteUDFVolumeStructures; the image producer calls GetUDFBlocks with its own
// TUDFProduction and, for the closing anchor, WriteAnchorPointer.
#pragma once

#include <cstdint>

#include "engine/layout/kbpTreeTypes.h"
#include "engine/udf/kbpUDFFiles.h"
#include "engine/udf/kbpUDFPrimitives.h"
#include "engine/udf/kbpUDFVolume.h"

namespace kbp {

// Starts the bridge's record afresh for one preparation: the recording time, the counters,
// and the fixed sector map with the recognition sequence at VRSStart (the sector after the
// ISO 9660 set terminator). Preparation goes on at FileSetDescriptor_LSAWRTSession + 2.
bool InitUDFBridge(TLayout& cd, uint32_t VRSStart);

// Records where the file data begins and the sector of the closing anchor (the session's
// last sector). False when that sector would lie inside the fixed structures.
bool SetUDFSessionEnd(TLayout& cd, uint32_t FirstDataSector, uint32_t LastAVDP);

// Appends every UDF volume structure of the header area, from the recognition sequence
// (the header must have reached VRSStart) up to the File Set Descriptor's terminator.
void WriteUDFVolumeStructures(TLayout& cd);

}  // namespace kbp
