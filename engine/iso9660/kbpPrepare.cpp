#include "engine/iso9660/kbpPrepare.h"

#include "engine/iso9660/kbpElTorito.h"
#include "engine/iso9660/kbpHeaderPlan.h"
#include "engine/iso9660/kbpNamesOnDisc.h"
#include "engine/iso9660/kbpRockRidge.h"
#include "engine/layout/kbpTreeOrder.h"
#include "engine/udf/kbpUDFBridge.h"

namespace kbp {

namespace {

// After the data: the closing anchor with the UDF bridge, then zeros up to a whole packet.
void PlaceImageEnd(TLayout& cd) {
  cd.TotalImageSize = cd.FirstDataSector + cd.FilesSize;
  if (cd.UDFBridge) {
    cd.UDFBridgeInfo.IsNewPacketRequiredForLastAVDP = cd.TotalImageSize % kPacketSectors == 0;
    cd.TotalImageSize += 1;  // the closing anchor
  }
  if (cd.TotalImageSize % kPacketSectors != 0) {
    cd.TotalImageSize += kPacketSectors - cd.TotalImageSize % kPacketSectors;
  }
  if (cd.UDFBridge) SetUDFSessionEnd(cd, cd.FirstDataSector, cd.TotalImageSize - 1);
}

}  // namespace

uint32_t Prepare(TLayout& cd) {
  cd.ComponentStatus = csPreparing;
  cd.Prepared = false;
  // A path table numbers its folders in 16 bits: past 65,535 a folder's parent number would
  // wrap, and readers would hang folders under the wrong parent. Such a layout is not laid
  // out; an image of it is refused as not prepared.
  if (cd.Dirs.size() > kMaxPathTableFolders) {
    cd.ComponentStatus = csIdle;
    return 0;
  }
  AssignDepths(cd);
  cd.ISO9660FS = true;
  cd.UDF12 = false;
  SortLayout(cd);
  AssignNamesOnDisc(cd);
  if (cd.RockRidge) CountFolderLinks(cd);
  cd.FileDirDescriptorWidth = 0;

  ReserveHeaderArea(cd);
  cd.FilesSize = AssignFileAddresses(cd);
  if (HasBootImage(cd)) PlaceBootImage(cd);
  if (cd.UDFBridge) {
    StartUDFLayout(cd, cd.Cursor);
    cd.Cursor += cd.UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures;
  }
  cd.FirstDataSector = cd.Cursor;
  PlaceImageEnd(cd);

  cd.Prepared = true;
  cd.ComponentStatus = csIdle;
  return cd.FirstDataSector + cd.FilesSize + (cd.UDFBridge ? 1 : 0);
}

}  // namespace kbp
