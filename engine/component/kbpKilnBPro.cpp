/*
 * Implements the TKilnBurnerPro component over two records: CDFiles (the layout, the image target
 * and the state of operations) and Device (the selected drive). Most methods forward to free kbp
 * functions over those records. Every method that changes the layout or starts work first calls
 * OperationRunning, which reaps ended workers; if a worker is still alive, the method does
 * nothing. Image builds, counts and burns set CDFiles' mode flags, then reach StartWriteOperation
 * through StartImageWrite or StartDiscWrite. Errors wait in CDFiles.ErrorNumber or
 * Device.DeviceError until TakeError clears them. Workers' completion messages reach the user's
 * handlers through WindowProc when ProcessMessages dispatches the hidden window.
 */
#include "engine/component/kbpKilnBPro.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/component/kbpErrors.h"
#include "engine/iso9660/kbpElTorito.h"
#include "engine/iso9660/kbpISO9660.h"
#include "engine/iso9660/kbpPrepare.h"
#include "engine/layout/kbpNames.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTree.h"
#include "engine/layout/kbpTreeAdd.h"
#include "engine/operations/kbpBurnPrep.h"
#include "engine/operations/kbpWriteThread.h"
#include "engine/operations/kbpErase.h"
#include "engine/operations/kbpISORead.h"
#include "engine/operations/kbpSmartReferences.h"
#include "engine/operations/kbpVerify.h"
#include "engine/production/kbpCache.h"
#include "engine/udf/kbpUDFVolume.h"
#include "platform/codepage.h"
#include "platform/messagewindow.h"

namespace kbp {

namespace {

// The text Version returns as a copy.
constexpr const char* kVersionText = "Kiln Burner Pro engine 1.24, built 2011-07-11";

}  // namespace

// SetJolietFileSystem and SetUDFBridge go through SetLayoutFlag, which asks OperationRunning; no
// worker exists yet, so both settings take effect here.
TKilnBurnerPro::TKilnBurnerPro(TComponent* AOwner) : TComponent(AOwner) {
  SetBurnProof(true);
  SetTestWrite(false);
  SetFinalizeDisc(false);
  SetReplaceFile(false);
  // Stored in bytes: 32 becomes 32 << 20 = 33554432, and CacheSize() shifts it back to 32.
  SetCacheSize(32);
  SetJolietFileSystem(true);
  SetUDFBridge(false);
  if (AOwner != nullptr) {
    // The lambda captures this, so the window must not outlive the component; the destructor
    // resets it last.
    window_ = std::make_unique<platform::MessageWindow>(
        [this](uint32_t m, uintptr_t w, intptr_t l) { return WindowProc(m, w, l); });
    // Both records get the window, so layout workers and device workers can post their reports to
    // it.
    CDFiles.hWNDFE = window_.get();
    Device.hWNDFE = window_.get();
  }
  // Starts with the drive closed after each command; KeepDriveOpen(true) clears this.
  Device.CloseFH = true;
}

TKilnBurnerPro::~TKilnBurnerPro() {
  // Workers report to the window and read the layout: stop them before either goes.
  CDFiles.Aborted = true;
  // Aborted is set before the join so that running workers can stop early instead of finishing
  // their whole job.
  CDFiles.Workers.JoinAll();
  // The layout and the device are released only after every worker has ended, because workers read
  // both.
  kbp::ClearAll(CDFiles);
  kbp::CloseDevice(Device);
  // The records drop their pointers to the window before reset frees it.
  CDFiles.hWNDFE = nullptr;
  Device.hWNDFE = nullptr;
  window_.reset();
}

// --- Properties ---------------------------------------------------------------------------

std::string TKilnBurnerPro::VolumeID() const {
  return std::string(FixedView(CDFiles.VolumeLabel, kVolumeLabelSize));
}

std::u16string TKilnBurnerPro::VolumeIDW() const {
  return std::u16string(FixedView(CDFiles.VolumeLabelW, kVolumeLabelSize));
}

namespace {

// Zero-fills first and copies at most sizeof label - 1 bytes, so the last byte is always 0. A
// longer input keeps only its leading bytes, and a shorter one leaves zeros behind it.
void StoreLabel8(char (&label)[kVolumeLabelSize], std::string_view bytes) {
  std::memset(label, 0, sizeof label);
  std::memcpy(label, bytes.data(), std::min(bytes.size(), sizeof label - 1));
}

}  // namespace

void TKilnBurnerPro::SetVolumeID(std::string_view value) {
  // An empty 8-bit label clears only the 8-bit copy; the wide copy keeps its previous value.
  if (value.empty()) {
    std::memset(CDFiles.VolumeLabel, 0, sizeof CDFiles.VolumeLabel);
    return;
  }
  // Cut through the wide form so that a multi-byte character is never split.
  const std::u16string wide = platform::SystemToWide(value);
  // The wide text is turned back into system bytes with a bound of kVolumeLabelSize - 1, the same
  // limit StoreLabel8 copies to, so the cut never falls inside a character.
  StoreLabel8(CDFiles.VolumeLabel, platform::WideToSystemBounded(wide, kVolumeLabelSize - 1));
  // The wide copy is made from the converted text, so both forms describe the same label.
  CopyToFixed(CDFiles.VolumeLabelW, kVolumeLabelSize, wide);
}

void TKilnBurnerPro::SetVolumeIDW(std::u16string_view value) {
  // The wide form is stored first, and the 8-bit form is derived from it; an empty value therefore
  // clears both copies.
  CopyToFixed(CDFiles.VolumeLabelW, kVolumeLabelSize, value);
  StoreLabel8(CDFiles.VolumeLabel, platform::WideToSystemBounded(value, kVolumeLabelSize - 1));
}

TVolumeLabelFields TKilnBurnerPro::VolumeLabelFields() const {
  // The ISO 9660 field is derived from the 8-bit copy. The Joliet and UDF fields come from the
  // wide copy, and the last field is the wide label unchanged.
  const std::u16string wide = VolumeIDW();
  return {PrimaryVolumeIdentifier(VolumeID()), std::u16string(JolietVolumeIdentifier(wide)),
          std::u16string(UDFVolumeIdentifierLabel(wide)), wide};
}

void TKilnBurnerPro::SetCacheSize(uint32_t value) {
  // Clamped before the shift. A value of 0 becomes kMinCacheSizeMiB << 20. With the 4095 MiB
  // maximum the header names, 4095 << 20 = 4293918720 still fits in uint32_t.
  CDFiles.CacheSize = std::clamp(value, kMinCacheSizeMiB, kMaxCacheSizeMiB) << 20;
}

std::string TKilnBurnerPro::Version() const { return kVersionText; }

void TKilnBurnerPro::SetBootImage(std::string_view value) {
  // Checked in this order: an empty path, loading, design time and a running operation each leave
  // the setting unchanged.
  if (value.empty() || Loading() || Designing() || OperationRunning()) return;
  // A file whose size is not accepted keeps the previous boot image and does not mark the layout
  // unprepared.
  if (!IsAcceptedBootImage(std::string(value))) return;
  // Accepting a new boot image changes the layout, so Prepare must run again.
  CDFiles.Prepared = false;
  OpenBootImage(CDFiles, value);
}

// The number of packets held in the cache, converted to bytes.
uint32_t TKilnBurnerPro::CachePosition() const { return CDFiles.Cache.PacketCount() * kPacketSize; }

// --- Drives -------------------------------------------------------------------------------

bool TKilnBurnerPro::InitializeASPI(bool NoInternalASPI, std::string_view ASPIDLLPath, std::string_view Reserved1) {
  return kbp::InitializeASPI(Device, NoInternalASPI, std::string(ASPIDLLPath), std::string(Reserved1));
}

// --- Errors -------------------------------------------------------------------------------

uint32_t TKilnBurnerPro::TakeError() {
  // exchange reads and clears the value in one step, so an error a worker stores is never lost
  // between the read and the reset.
  const uint32_t engineError = CDFiles.ErrorNumber.exchange(0);
  // Only one error is consumed per call. When both records hold one, the engine's is returned and
  // the device's stays pending for the next read.
  if (engineError != 0) return engineError;
  return Device.DeviceError.exchange(0);
}

uint32_t TKilnBurnerPro::ErrorNumber() { return TakeError(); }

std::string TKilnBurnerPro::TakeErrorText() {
  const uint32_t number = TakeError();
  // With no pending error the text is empty, and the file name is not looked up.
  if (number == kErrorNone) return {};
  std::u16string path;
  // The path is passed only when the layout has one recorded; otherwise ErrorText gets nullopt.
  const bool hasPath = CDFiles.GetFileName(path);
  return ErrorText(number, hasPath ? std::optional(path) : std::nullopt);
}

std::string TKilnBurnerPro::SystemText(std::u16string_view text) { return platform::WideToSystem(text); }

std::string TKilnBurnerPro::ErrorString() {
  // Unlike TakeErrorText, this calls ErrorText even when the number is 0, so the text for "no
  // error" is whatever ErrorText makes of 0.
  const uint32_t number = TakeError();
  std::u16string path;
  const bool hasPath = CDFiles.GetFileName(path);
  return ErrorText(number, hasPath ? std::optional(path) : std::nullopt);
}

std::u16string TKilnBurnerPro::ErrorStringW() {
  const uint32_t number = TakeError();
  std::u16string path;
  const bool hasPath = CDFiles.GetFileName(path);
  return ErrorTextW(number, hasPath ? std::optional(path) : std::nullopt);
}

// --- Layout -------------------------------------------------------------------------------

void TKilnBurnerPro::ClearAll() {
  // A running operation reads the entries; they stay until it has ended.
  if (OperationRunning()) return;
  kbp::ClearAll(CDFiles);
}

bool TKilnBurnerPro::OperationRunning() {
  // Reap removes workers that have ended before Empty is checked, so a finished operation does not
  // block the next one.
  CDFiles.Workers.Reap();
  return !CDFiles.Workers.Empty();
}

// --- Images -------------------------------------------------------------------------------

uint32_t TKilnBurnerPro::Prepare() {
  // Returns 0 without a root (the layout has none until ClearAll) or while a worker runs.
  if (CDFiles.RootDir == nullptr || OperationRunning()) return 0;
  return kbp::Prepare(CDFiles);
}

bool TKilnBurnerPro::BuildISOImage(std::string_view FileName) {
  // BuildImageAt needs both forms: the native path to open the file, and the wide one for error
  // texts.
  return BuildImageAt(std::string(FileName), platform::SystemToWide(FileName));
}

bool TKilnBurnerPro::BuildISOImageW(std::u16string_view FileName) {
  return BuildImageAt(platform::WideToSystem(FileName), FileName);
}

bool TKilnBurnerPro::GenerateSmartReferences() {
  if (CDFiles.RootDir == nullptr || OperationRunning()) return false;
  // The worker's record gets the handler as it is now; the window later calls the component's
  // current one.
  CDFiles.cbGenSmRefEvent = FOnSmartRefGenDone;
  return StartSmartReferences(CDFiles);
}

bool TKilnBurnerPro::MountISOImage(std::string_view ISOFileName) {
  if (CDFiles.RootDir == nullptr || OperationRunning()) return false;
  return kbp::MountISOImage(CDFiles, std::string(ISOFileName));
}

bool TKilnBurnerPro::VerifyDisc(bool StopOnMismatch, bool FireVerifyEventOnAllFiles) {
  // The worker reads the layout and sends commands to the drive: one operation at a time.
  if (OperationRunning()) return false;
  CDFiles.cbVerifyDone = FOnVerifyDone;
  return StartVerify(CDFiles, Device, StopOnMismatch, FireVerifyEventOnAllFiles);
}

int TKilnBurnerPro::ImportSession(uint8_t SessionNo, std::string_view DestPath) {
  return ImportSessionW(SessionNo, platform::SystemToWide(DestPath));
}

int TKilnBurnerPro::ImportSessionW(uint8_t SessionNo, std::u16string_view DestPath) {
  if (CDFiles.RootDir == nullptr || OperationRunning()) return 0;
  // A DestPath that names no folder of the layout falls back to the root.
  const pDirEntry target = FindDirByPath(CDFiles, DestPath);
  return kbp::ImportSession(CDFiles, Device, SessionNo, target != nullptr ? target : CDFiles.RootDir);
}

bool TKilnBurnerPro::ReadTrackInformation(uint8_t Track, TTrackInformation& Info) {
  // Info is written only when the drive answered; on failure it keeps its previous contents.
  if (!kbp::ReadTrackInformation(Device, Track)) return false;
  Info = Device.TrackInformation;
  return true;
}

bool TKilnBurnerPro::HoldsISOVolume(uint32_t SessionStart, uint32_t Blocks) {
  // The source reads the disc through the selected drive, limited to Blocks blocks; FindISOVolume
  // looks for a volume starting at SessionStart.
  TISODiscSource source(Device, Blocks);
  return FindISOVolume(source, SessionStart).has_value();
}

int TKilnBurnerPro::ImportSessionReporting(uint8_t SessionNo, TISOReadReport& Report) {
  if (CDFiles.RootDir == nullptr || OperationRunning()) return 0;
  return kbp::ImportSession(CDFiles, Device, SessionNo, CDFiles.RootDir, &Report);
}

bool TKilnBurnerPro::MountISOImageReporting(std::string_view ISOFileName, TISOReadReport& Report) {
  if (CDFiles.RootDir == nullptr || OperationRunning()) return false;
  return kbp::MountISOImage(CDFiles, std::string(ISOFileName), &Report);
}

std::string TKilnBurnerPro::IsoNameOf(const TFileEntry& Entry, bool ISO9660v1999) const {
  // A folder is named through its directory record, and a file through the entry itself.
  return Entry.IsFolder() ? IsoIdentifier(*Entry.DirRecord, ISO9660v1999) : IsoIdentifier(Entry, ISO9660v1999);
}

TRockRidgeView TKilnBurnerPro::RockRidgeViewOf(const TFileEntry& Entry) const {
  return kbp::RockRidgeViewOf(CDFiles, Entry);
}

std::u16string TKilnBurnerPro::JolietNameOf(const TFileEntry& Entry) const {
  return Entry.IsFolder() ? JolietName(*Entry.DirRecord) : JolietName(Entry);
}

std::optional<std::u16string> TKilnBurnerPro::ErrorFileName() const {
  std::u16string name;
  if (!CDFiles.GetFileName(name)) return std::nullopt;
  return name;
}

bool TKilnBurnerPro::EraseDisc(bool Quick) {
  if (OperationRunning()) return false;
  // The erase worker takes the handler directly; WindowProc fires the current one when the report
  // arrives.
  return kbp::EraseDisc(CDFiles, Device, FOnEraseDone, Quick);
}

namespace {

// Whether the file at `nativePath` is the source of one of the layout's entries: replacing
// it would destroy the data the image is made of.
bool IsSourceOfLayout(const TCDFiles& cd, const std::string& nativePath) {
  // Files are compared by device and inode, so another path to the same file (a link, a relative
  // path) is still recognised.
  struct stat target {};
  // A target that does not exist yet cannot be a source.
  if (::stat(nativePath.c_str(), &target) != 0) return false;
  for (const pFileEntry e : cd.Files) {
    // Entries without a source path have no file to compare and are skipped.
    if (e->Path.IsNil()) continue;
    struct stat source {};
    if (::stat(platform::WideToSystem(e->Path.View()).c_str(), &source) == 0 &&
        source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool TKilnBurnerPro::BuildImageAt(const std::string& nativePath, std::u16string_view displayPath) {
  if (!CanStartFromLayout()) return false;
  // Set before the checks, because the writer uses this native name when it reports a failed
  // write.
  CDFiles.ISOFileNameNative = nativePath;
  CDFiles.BurnISOImage = false;
  CDFiles.DiscardImage = false;
  // Replacing a source would destroy what the image is made of: refused without a system reason.
  if (IsSourceOfLayout(CDFiles, nativePath)) {
    // Passes 0 as the system error because no system call failed; the refusal is the engine's own.
    SetFileError(CDFiles, kErrorCreatingFile, displayPath, 0);
    return false;
  }
  if (!CDFiles.ISOImage.CreateForWriting(nativePath)) {
    SetFileError(CDFiles, kErrorCreatingFile, displayPath, CDFiles.ISOImage.Error());
    return false;
  }
  // Decides two things later: whether data may be copied by reference, and whether a failed build
  // deletes the file.
  CDFiles.ISOImageIsRegular = CDFiles.ISOImage.IsRegular();
  if (StartImageWrite(displayPath)) return true;
  // Nothing was written that anyone may use.
  if (CDFiles.ISOImageIsRegular) ::unlink(nativePath.c_str());
  return false;
}

bool TKilnBurnerPro::BuildISOImageToStream(int Descriptor, std::string_view Name) {
  if (!CanStartFromLayout()) return false;
  const std::u16string displayName = platform::SystemToWide(Name);
  // The writer names its target by this when a write fails; a stream has no path, and the
  // name is never opened or deleted, since a stream does not count as a regular file.
  CDFiles.ISOFileNameNative = std::string(Name);
  CDFiles.BurnISOImage = false;
  CDFiles.DiscardImage = false;
  // The descriptor is used as it is; nothing is created by name.
  if (!CDFiles.ISOImage.OpenStream(Descriptor)) {
    SetFileError(CDFiles, kErrorCreatingFile, displayName, CDFiles.ISOImage.Error());
    return false;
  }
  // Even when the descriptor is a file (standard output sent to one), it is written in order
  // from where it stands: never given holes, cut to length or deleted.
  CDFiles.ISOImageIsRegular = false;
  return StartImageWrite(displayName);
}

bool TKilnBurnerPro::StartImageWrite(std::u16string_view displayPath) {
  CDFiles.SetFileName(displayPath);
  CDFiles.SaveToISOImage = true;
  // Copying by reference is allowed only into a regular file; streams and burns get every byte
  // through the cache.
  CDFiles.CopyByReference = CDFiles.ISOImageIsRegular;
  // An image starts at sector 0 and carries no volume descriptors of an earlier session.
  CDFiles.FirstWritableSector = 0;
  CDFiles.VDImageSize = 0;
  // A null device tells the writer to write into the image target rather than to a drive.
  if (StartWriteOperation(CDFiles, std::make_unique<TWriteThread>(CDFiles, nullptr), this, FOnWriteDone)) {
    return true;
  }
  // When the writer did not start, the target is closed here; BuildImageAt then decides whether to
  // delete it.
  CDFiles.ISOImage.Close();
  return false;
}

bool TKilnBurnerPro::CanStartFromLayout() {
  if (OperationRunning()) return false;
  if (!CDFiles.Prepared) {
    // This is the pending error that ErrorNumber and ErrorString report.
    CDFiles.ErrorNumber = kErrorNotPrepared;
    return false;
  }
  return true;
}

bool TKilnBurnerPro::CountISOImage() {
  if (!CanStartFromLayout()) return false;
  CDFiles.ISOFileNameNative.clear();
  CDFiles.SaveToISOImage = true;
  CDFiles.BurnISOImage = false;
  // DiscardImage with no file name: the writer produces every byte and keeps none of them.
  CDFiles.DiscardImage = true;
  CDFiles.ISOImageIsRegular = false;
  // Every source is read, so a file that cannot be read fails here, before a disc is touched.
  CDFiles.CopyByReference = false;
  CDFiles.FirstWritableSector = 0;
  CDFiles.VDImageSize = 0;
  return StartWriteOperation(CDFiles, std::make_unique<TWriteThread>(CDFiles, nullptr), this, FOnWriteDone);
}

bool TKilnBurnerPro::Burn() {
  if (!CanStartFromLayout()) return false;
  CDFiles.ISOFileNameNative.clear();
  CDFiles.SaveToISOImage = false;
  CDFiles.BurnISOImage = false;
  CDFiles.DiscardImage = false;
  CDFiles.CopyByReference = false;  // a recorder takes every byte through the cache
  // Asks the drive which medium is loaded now, so the writer works with the current disc and not a
  // stale one.
  Device.Medium = kbp::DiscIs(Device);
  return StartDiscWrite();
}

bool TKilnBurnerPro::BurnISOImage(std::string_view FileName) {
  return BurnImageAt(std::string(FileName), platform::SystemToWide(FileName));
}

bool TKilnBurnerPro::BurnISOImageW(std::u16string_view FileName) {
  return BurnImageAt(platform::WideToSystem(FileName), FileName);
}

bool TKilnBurnerPro::BurnImageAt(const std::string& nativePath, std::u16string_view displayPath) {
  if (OperationRunning()) return false;
  CDFiles.ISOFileNameNative = nativePath;
  CDFiles.SetFileName(displayPath);
  CDFiles.SaveToISOImage = false;
  CDFiles.BurnISOImage = true;
  CDFiles.DiscardImage = false;
  CDFiles.CopyByReference = false;
  CDFiles.TotalImageSize = 0;
  // An empty file would close a disc with nothing on it.
  if (!CDFiles.ISOImage.OpenForReading(nativePath) || CDFiles.ISOImage.OpenedSize() <= 0) {
    const int error = CDFiles.ISOImage.Error();  // 0 for an empty file
    CDFiles.ISOImage.Close();
    SetFileError(CDFiles, kErrorOpeningFile, displayPath, error);
    return false;
  }
  // The size is converted to sectors in 64 bits by SectorsOf, then narrowed to the 32-bit field
  // ImageSize reports.
  CDFiles.TotalImageSize = static_cast<uint32_t>(SectorsOf(static_cast<uint64_t>(CDFiles.ISOImage.OpenedSize())));
  Device.Medium = kbp::DiscIs(Device);
  if (StartDiscWrite()) return true;
  CDFiles.ISOImage.Close();
  return false;
}

bool TKilnBurnerPro::StartDiscWrite() {
  ResetBenchmark(Device);
  // Only a layout burn needs the disc's next writable start; an image file is written as it is
  // from sector 0.
  if (!CDFiles.BurnISOImage) {
    const std::optional<uint32_t> sessionStart = PrepareDiscForWriting(CDFiles, Device);
    if (!sessionStart) {
      // Any failure to find where the session starts is reported as the drive not being ready.
      CDFiles.ErrorNumber = kErrorDriveNotReady;
      return false;
    }
    // The UDF bridge records where the session begins on the disc.
    if (CDFiles.UDFBridge) CDFiles.UDFBridgeInfo.SessionStarting_LSA = *sessionStart;
  }
  // Passing the device makes the writer send the data to the selected drive.
  return StartWriteOperation(CDFiles, std::make_unique<TWriteThread>(CDFiles, &Device), this, FOnWriteDone);
}

void TKilnBurnerPro::AbortOperation() {
  // Only sets flags and does not wait; the worker sees Aborted and still ends with its done event.
  CDFiles.ErrorNumber = kErrorAborted;
  CDFiles.ComponentStatus = csAborted;
  CDFiles.Aborted = true;
}

pFileEntry TKilnBurnerPro::EntryAt(int32_t FileId) const {
  // Ids are checked against FileCounter, so a negative id or one past the end gives nullptr, and
  // callers return their empty value.
  if (FileId < 0 || FileId >= CDFiles.FileCounter) return nullptr;
  return CDFiles.Files[static_cast<std::size_t>(FileId)];
}

std::u16string TKilnBurnerPro::SourcePath(int32_t FileId) const {
  const pFileEntry e = EntryAt(FileId);
  return e != nullptr ? e->Path.Str() : std::u16string();
}

std::u16string TKilnBurnerPro::DestinationPath(int32_t FileId) const { return SourcePath(FileId); }

std::u16string TKilnBurnerPro::FileName(int32_t FileId) const {
  const pFileEntry e = EntryAt(FileId);
  return e != nullptr ? e->LongName.Str() : std::u16string();
}

std::string TKilnBurnerPro::ShortFileName(int32_t FileId) const {
  const pFileEntry e = EntryAt(FileId);
  // The short name is read from its fixed-size buffer.
  return e != nullptr ? std::string(FixedView(e->ShortName, kShortNameSize)) : std::string();
}

int64_t TKilnBurnerPro::FileSize(int32_t FileId) const {
  const pFileEntry e = EntryAt(FileId);
  return e != nullptr ? e->FileSize : -1;
}

std::u16string TKilnBurnerPro::DirName(int32_t DirId) const {
  // Folder ids are checked against DirCounter, not FileCounter.
  if (DirId < 0 || DirId >= CDFiles.DirCounter) return {};
  return CDFiles.Dirs[static_cast<std::size_t>(DirId)]->LongName.Str();
}

bool TKilnBurnerPro::IsDirectory(int32_t FileId) const {
  const pFileEntry e = EntryAt(FileId);
  return e != nullptr && e->IsFolder();
}

int64_t TKilnBurnerPro::FileAddress(int32_t FileId) const {
  const pFileEntry e = EntryAt(FileId);
  // In 64 bits: data beyond 4 GiB into the image must not wrap around.
  return e != nullptr ? static_cast<int64_t>(e->Address) * kSectorSize : -1;
}

pDirEntry TKilnBurnerPro::CreateDir(std::string_view DestPath, std::string_view DirName) {
  if (OperationRunning()) return nullptr;
  // Gives the layout the current OnAddFile handler before each add, so a handler removed since the
  // last add is not called.
  CopyAddFileHandler();
  return kbp::CreateDir(CDFiles, DestPath, DirName);
}

pDirEntry TKilnBurnerPro::CreateDirW(std::u16string_view DestPath, std::u16string_view DirName) {
  if (OperationRunning()) return nullptr;
  CopyAddFileHandler();
  return kbp::CreateDirW(CDFiles, DestPath, DirName);
}

pFileEntry TKilnBurnerPro::InsertFile(std::string_view DestPath, std::string_view FileName) {
  if (OperationRunning()) return nullptr;
  CopyAddFileHandler();
  return kbp::InsertFile(CDFiles, DestPath, FileName);
}

pFileEntry TKilnBurnerPro::InsertFileW(std::u16string_view DestPath, std::u16string_view FileName) {
  if (OperationRunning()) return nullptr;
  CopyAddFileHandler();
  return kbp::InsertFileW(CDFiles, DestPath, FileName);
}

pFileEntry TKilnBurnerPro::InsertFileWithName(std::string_view DestPath, std::string_view FileName,
                                              std::string_view LongNameOnDisc,
                                              std::string_view ShortNameOnDisc) {
  if (OperationRunning()) return nullptr;
  CopyAddFileHandler();
  return kbp::InsertFileWithName(CDFiles, DestPath, FileName, LongNameOnDisc, ShortNameOnDisc);
}

pFileEntry TKilnBurnerPro::InsertFileWithNameW(std::u16string_view DestPath, std::u16string_view FileName,
                                               std::u16string_view LongNameOnDisc,
                                               std::u16string_view ShortNameOnDisc) {
  if (OperationRunning()) return nullptr;
  CopyAddFileHandler();
  return kbp::InsertFileWithNameW(CDFiles, DestPath, FileName, LongNameOnDisc, ShortNameOnDisc);
}

pFileEntry TKilnBurnerPro::InsertMemoryFile(std::string_view DestPath, const WIN32_FIND_DATAA& FindFileData,
                                            TGetDataEvent OnGetData) {
  if (OperationRunning()) return nullptr;
  CopyAddFileHandler();
  return kbp::InsertMemoryFile(CDFiles, DestPath, FindFileData, std::move(OnGetData));
}

pFileEntry TKilnBurnerPro::InsertMemoryFileW(std::u16string_view DestPath,
                                             const WIN32_FIND_DATAW& FindFileData, TGetDataEvent OnGetData) {
  if (OperationRunning()) return nullptr;
  CopyAddFileHandler();
  return kbp::InsertMemoryFileW(CDFiles, DestPath, FindFileData, std::move(OnGetData));
}

pDirEntry TKilnBurnerPro::InsertDir(std::string_view DestPath, std::string_view DirPath,
                                    std::string_view FileSpecs, bool Recursive, bool SavePath) {
  if (OperationRunning()) return nullptr;
  CopyAddFileHandler();
  return kbp::InsertDir(CDFiles, DestPath, DirPath, FileSpecs, Recursive, SavePath);
}

pDirEntry TKilnBurnerPro::InsertDirW(std::u16string_view DestPath, std::u16string_view DirPath,
                                     std::u16string_view FileSpecs, bool Recursive, bool SavePath) {
  if (OperationRunning()) return nullptr;
  CopyAddFileHandler();
  return kbp::InsertDirW(CDFiles, DestPath, DirPath, FileSpecs, Recursive, SavePath);
}

int64_t TKilnBurnerPro::FindFile(std::string_view Directory, std::string_view FileToFind) const {
  return kbp::FindFile(CDFiles, Directory, FileToFind);
}

// --- Notifications ------------------------------------------------------------------------

intptr_t TKilnBurnerPro::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // A handler may have been removed since the worker looked; then the report is dropped.
  switch (message) {
    case WM_SMARTREF_DONE:
      // wParam is the success flag, and lParam carries the count of bytes saved.
      if (FOnSmartRefGenDone) FOnSmartRefGenDone(this, wParam != 0, static_cast<int64_t>(lParam));
      break;
    case WM_WRITE_DONE:
      if (FOnWriteDone) FOnWriteDone(this, 0, lParam != 0);
      break;
    case WM_ERASE_DONE:
      if (FOnEraseDone) FOnEraseDone(this, 0, lParam != 0);
      break;
    case WM_VERIFY_DONE:
      if (FOnVerifyDone) {
        // The FileId goes through intptr_t so that -1 survives: a posted -1 arrives as the largest
        // uintptr_t, becomes -1 again, and then int32_t -1, which marks the end of the run.
        FOnVerifyDone(this, 0, static_cast<int32_t>(static_cast<intptr_t>(wParam)), lParam != 0);
      }
      break;
    default:
      break;
  }
  // Every message, handled or not, is also passed to DefWindowProc.
  return platform::DefWindowProc(message, wParam, lParam);
}

std::size_t TKilnBurnerPro::ProcessMessages(int timeoutMs) {
  // A component without an owner has no window and returns 0.
  if (!window_) return 0;
  // Waits only for a positive timeout; 0 dispatches just what is already waiting.
  if (timeoutMs > 0) window_->WaitForMessage(std::chrono::milliseconds(timeoutMs));
  return window_->Dispatch();
}

namespace {

std::string_view LeftOutReasonText(TLeftOutReason reason) {
  switch (reason) {
    case TLeftOutReason::BrokenLink:
      return "broken symbolic link";
    case TLeftOutReason::LinkLoop:
      return "symbolic link loop";
    case TLeftOutReason::LinkNotFollowed:
      return "symbolic link, not followed (without Rock Ridge a disc cannot hold a link)";
    case TLeftOutReason::SpecialFile:
      return "pipe, socket or device (only Rock Ridge can hold one)";
  }
  // Reached only for a reason value outside the four listed cases.
  return "left out";
}

}  // namespace

std::vector<TKilnBurnerPro::TLeftOutEntry> TKilnBurnerPro::TakeLeftOut() {
  std::vector<TLeftOutEntry> taken;
  taken.reserve(CDFiles.LeftOut.size());
  for (const TLeftOut& l : CDFiles.LeftOut) {
    // Paths are stored as wide text and converted to the system code page as they are taken.
    taken.push_back({platform::WideToSystem(l.Path), std::string(LeftOutReasonText(l.Reason))});
  }
  // The list is cleared only after it has been copied, so each entry is reported exactly once.
  CDFiles.LeftOut.clear();
  return taken;
}

}  // namespace kbp
