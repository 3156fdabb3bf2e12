/*
 * Lays out the header area of an ISO 9660 image as a fixed, ordered table of structures, each with
 * a presence test, a reserve step, a start lookup and a writer. ReserveHeaderArea runs the reserve
 * steps from sector 0; each one claims its sectors at Cursor, advances it, and the total is
 * recorded. BuildISOHeader later runs the writers in the same order, so each writer must append
 * exactly the sectors its reserve claimed. Reserving also assigns directory addresses, so it must
 * finish before any writer runs: the path tables and records read those addresses.
 */
#include "engine/iso9660/kbpHeaderPlan.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/iso9660/kbpElTorito.h"
#include "engine/iso9660/kbpISO9660.h"
#include "engine/layout/kbpHeaderArea.h"
#include "engine/udf/kbpUDFBridge.h"

namespace kbp {

namespace {

constexpr uint32_t kSystemAreaSectors = 16;
// The fill structure pads the header out to this sector; a header that already reaches past it is
// left as it is.
constexpr uint32_t kHeaderAreaEnd = 150;  // nothing after the header starts before this sector

bool Always(const TLayout&) { return true; }
bool WithJoliet(const TLayout& cd) { return cd.JolietFS; }
bool WithUDF(const TLayout& cd) { return cd.UDFBridge; }
bool WithBootImage(const TLayout& cd) { return HasBootImage(cd); }
bool WithRockRidge(const TLayout& cd) { return cd.RockRidge; }

// --- System area: 16 zero sectors ---

void ReserveSystemArea(TLayout& cd) { cd.Cursor += kSystemAreaSectors; }
uint32_t SystemAreaStart(const TLayout&) { return 0; }
void WriteSystemArea(TLayout& cd) { AppendZeroSectors(kSystemAreaSectors, cd); }

// --- Volume descriptor set: primary, boot record, enhanced, Joliet, terminator ---

void ReserveVolumeDescriptors(TLayout& cd) { cd.Cursor += VolumeDescriptorCount(cd); }
uint32_t VolumeDescriptorsStart(const TLayout&) { return kSystemAreaSectors; }

// --- UDF volume structures, from the recognition sequence to the File Set Descriptor ---

void ReserveUDFVolume(TLayout& cd) {
  // InitUDFBridge places the UDF structures starting at the cursor and records their sectors in
  // UDFBridgeInfo.
  InitUDFBridge(cd, cd.Cursor);
  cd.Cursor = cd.UDFBridgeInfo.FileSetDescriptor_LSAWRTSession + 2;  // the FSD and its terminator
}
uint32_t UDFVolumeStart(const TLayout& cd) { return cd.UDFBridgeInfo.VolumeRecognitionSequence_LSAWRTSession; }

// --- Path tables: each in whole sectors, the L table before the M table ---

void PlacePathTable(TLayout& cd, uint32_t bytes, uint32_t& extent) {
  // The table starts at the cursor and takes whole sectors, its byte width rounded up.
  extent = cd.Cursor;
  cd.Cursor += static_cast<uint32_t>(SectorsOf(bytes));
}

void ReservePathTableL(TLayout& cd) {
  // Only the L reserve measures the width; the M table reuses it, so the L table must be reserved
  // first.
  cd.PathTableWidth = PathTableSize(cd);
  PlacePathTable(cd, cd.PathTableWidth, cd.PathTableExtentL);
}
void ReservePathTableM(TLayout& cd) { PlacePathTable(cd, cd.PathTableWidth, cd.path_table_extent_m); }
void ReserveJolietPathTableL(TLayout& cd) {
  cd.PathTableWidthJ = JolietPathTableSize(cd);
  PlacePathTable(cd, cd.PathTableWidthJ, cd.path_table_extent_j_l);
}
void ReserveJolietPathTableM(TLayout& cd) { PlacePathTable(cd, cd.PathTableWidthJ, cd.path_table_extent_j_m); }

uint32_t PathTableLStart(const TLayout& cd) { return cd.PathTableExtentL; }
uint32_t PathTableMStart(const TLayout& cd) { return cd.path_table_extent_m; }
uint32_t JolietPathTableLStart(const TLayout& cd) { return cd.path_table_extent_j_l; }
uint32_t JolietPathTableMStart(const TLayout& cd) { return cd.path_table_extent_j_m; }

void WritePathTableL(TLayout& cd) { WritePathTable(cd, false); }
void WritePathTableM(TLayout& cd) { WritePathTable(cd, true); }
void WriteJolietPathTableL(TLayout& cd) { WriteJolietPathTable(cd, false); }
void WriteJolietPathTableM(TLayout& cd) { WriteJolietPathTable(cd, true); }

// --- Directory records: every folder's extent, in Dirs order ---

void ReserveDirectoryRecords(TLayout& cd) {
  cd.FileDirDescriptorExtent = cd.Cursor;
  // Gives each folder its address relative to this extent and returns the total sectors. It also
  // measures the Rock Ridge continuation sectors that the next structure reserves.
  cd.FileDirDescriptorWidth = AssignDirectoryExtents(cd);
  cd.Cursor += cd.FileDirDescriptorWidth;
}
uint32_t DirectoryRecordsStart(const TLayout& cd) { return cd.FileDirDescriptorExtent; }

// --- Rock Ridge continuation areas: sized with the directory records, written after them ---

void ReserveRockRidgeContinuation(TLayout& cd) {
  // Placed right after the directory records; its size comes from AssignDirectoryExtents, which
  // runs just before.
  cd.RockRidgeContinuationExtent = cd.Cursor;
  cd.Cursor += cd.RockRidgeContinuationSectors;
}
uint32_t RockRidgeContinuationStart(const TLayout& cd) { return cd.RockRidgeContinuationExtent; }
void WriteRockRidgeContinuation(TLayout& cd) {
  std::vector<uint8_t>& bytes = cd.RockRidgeContinuation;
  // Padded to the reserved sector count so the writer appends exactly what was reserved;
  // WriteDirectoryRecords, earlier in the plan, filled these bytes.
  bytes.resize(static_cast<std::size_t>(cd.RockRidgeContinuationSectors) * kSectorSize, 0);
  if (!bytes.empty()) AppendToHeader(bytes.data(), bytes.size(), cd);
  // The bytes are released once written, since nothing later in the plan reads them.
  bytes.clear();
  bytes.shrink_to_fit();
}

void ReserveJolietDirectoryRecords(TLayout& cd) {
  cd.file_and_dir_descriptor_extent_j = cd.Cursor;
  cd.file_and_dir_descriptor_width_j = AssignJolietDirectoryExtents(cd);
  cd.Cursor += cd.file_and_dir_descriptor_width_j;
}
uint32_t JolietDirectoryRecordsStart(const TLayout& cd) { return cd.file_and_dir_descriptor_extent_j; }

// --- Zero sectors up to sector 150; Blank is negative when the header reaches past it ---

void ReserveFill(TLayout& cd) {
  // Worked case: a cursor at 40 gives Blank 110 and moves to 150; a cursor at 170 gives Blank -20
  // and stays at 170.
  cd.Blank = static_cast<int32_t>(kHeaderAreaEnd) - static_cast<int32_t>(cd.Cursor);
  cd.Cursor = std::max(cd.Cursor, kHeaderAreaEnd);
}
// 150 minus Blank gives back the cursor as it was before the fill: 40 or 170 in those two cases.
uint32_t FillStart(const TLayout& cd) { return static_cast<uint32_t>(static_cast<int32_t>(kHeaderAreaEnd) - cd.Blank); }
void WriteFill(TLayout& cd) {
  if (cd.Blank > 0) AppendZeroSectors(static_cast<uint32_t>(cd.Blank), cd);
}

// Row order is the on-disc order. Moving a row moves its sectors, and also changes which reserve
// steps have already run when a later step needs their results.
constexpr std::array<THeaderStructure, 12> kHeaderPlan = {{
    {"system area", Always, ReserveSystemArea, SystemAreaStart, WriteSystemArea},
    {"volume descriptor set", Always, ReserveVolumeDescriptors, VolumeDescriptorsStart, WriteVolumeDescriptorSet},
    {"UDF volume structures", WithUDF, ReserveUDFVolume, UDFVolumeStart, WriteUDFVolumeStructures},
    {"L path table", Always, ReservePathTableL, PathTableLStart, WritePathTableL},
    {"M path table", Always, ReservePathTableM, PathTableMStart, WritePathTableM},
    {"Joliet L path table", WithJoliet, ReserveJolietPathTableL, JolietPathTableLStart, WriteJolietPathTableL},
    {"Joliet M path table", WithJoliet, ReserveJolietPathTableM, JolietPathTableMStart, WriteJolietPathTableM},
    {"directory records", Always, ReserveDirectoryRecords, DirectoryRecordsStart, WriteDirectoryRecords},
    {"Rock Ridge continuation areas", WithRockRidge, ReserveRockRidgeContinuation, RockRidgeContinuationStart,
     WriteRockRidgeContinuation},
    {"Joliet directory records", WithJoliet, ReserveJolietDirectoryRecords, JolietDirectoryRecordsStart,
     WriteJolietDirectoryRecords},
    {"boot catalog", WithBootImage, ReserveBootCatalog, BootCatalogStart, WriteBootCatalog},
    {"fill to sector 150", Always, ReserveFill, FillStart, WriteFill},
}};

}  // namespace

std::span<const THeaderStructure> HeaderPlan() { return kHeaderPlan; }

void ReserveHeaderArea(TLayout& cd) {
  cd.Cursor = 0;
  for (const THeaderStructure& s : kHeaderPlan) {
    if (s.Present(cd)) s.Reserve(cd);
  }
  // This total is what BuildISOHeader passes to StartHeader.
  cd.HeaderAreaSectors = cd.Cursor;
}

bool BuildISOHeader(TLayout& cd) {
  // Requires the layout to be prepared; when Prepared is false, nothing is written and false is
  // returned.
  if (!cd.Prepared) return false;
  StartHeader(cd, cd.HeaderAreaSectors);
  for (const THeaderStructure& s : kHeaderPlan) {
    // The Present tests are asked again here. They must give the same answers as during reserving,
    // or writes and reservations fall out of step.
    if (s.Present(cd)) s.Write(cd);
  }
  return true;
}

}  // namespace kbp
