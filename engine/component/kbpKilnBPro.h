// TKilnBurnerPro: the burner engine's public face. A program that includes this header and
// links the engine library composes disc layouts, builds images and drives recorders
// through this one component.
//
// Text comes in two forms: 8-bit strings in the system code page (the locale's character
// set) and UTF-16 strings, the latter in the methods whose names end in W. Source paths are
// native paths; paths on disc use backslashes ("\docs\2014").
//
// The component raises nothing. Failures come back as nullptr, false or -1, with a pending
// error number that the first read of ErrorNumber, ErrorString or ErrorStringW consumes.
//
// Threads: call the component from the thread that created it. Long operations end with an
// event. A component with an owner has a hidden message window and fires those events on
// its creating thread when that thread dispatches the window's messages (Window()); one
// without an owner calls the handlers directly on the worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component/kbpErrors.h"
#include "engine/device/kbpBenchmark.h"
#include "engine/device/kbpCapabilities.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDeviceTypes.h"
#include "engine/device/kbpDiscState.h"
#include "engine/device/kbpMediumTraits.h"
#include "engine/device/kbpTransport.h"
#include "engine/device/kbpWriteParams.h"
#include "engine/iso9660/kbpElTorito.h"
#include "engine/iso9660/kbpPrepare.h"
#include "engine/iso9660/kbpRockRidge.h"
#include "engine/layout/kbpClassesW.h"
#include "engine/layout/kbpDefs.h"
#include "engine/operations/kbpDiscRead.h"
#include "engine/production/kbpCDFiles.h"

namespace platform {
class MessageWindow;
}

namespace kbp {

// The volume label as each field of fixed size on the disc keeps it.
struct TVolumeLabelFields {
  std::string Iso9660;              // the primary volume descriptor's volume identifier: upper case
  std::u16string Joliet;            // the Joliet descriptor's: 16 UTF-16 units
  std::u16string UDFVolume;         // UDF's volume and file set identifiers: 30 Latin-1 characters, else 15
  std::u16string UDFLogicalVolume;  // UDF's logical volume identifier: the label whole
};

class TKilnBurnerPro : public TComponent {
 public:
  // With an owner the component is owned (and freed) by it and gets its hidden window; it
  // must then be created with new. The layout is empty but has no root until ClearAll.
  explicit TKilnBurnerPro(TComponent* AOwner);
  ~TKilnBurnerPro() override;

  // The records the engine's subsystems work on.
  TCDFiles CDFiles;
  TSCSIDevice Device;

  // --- Properties -----------------------------------------------------------------------
  [[nodiscard]] bool BurnProof() const { return Device.BurnProof; }
  void SetBurnProof(bool value) { Device.BurnProof = value; }
  [[nodiscard]] bool TestWrite() const { return Device.TestWrite; }
  void SetTestWrite(bool value) { Device.TestWrite = value; }
  [[nodiscard]] bool FinalizeDisc() const { return Device.FinalizeDisc; }
  void SetFinalizeDisc(bool value) { Device.FinalizeDisc = value; }
  [[nodiscard]] bool ReplaceFile() const { return CDFiles.ReplaceFile; }
  void SetReplaceFile(bool value) { CDFiles.ReplaceFile = value; }
  [[nodiscard]] bool JolietFileSystem() const { return CDFiles.JolietFS; }
  // The file-system switches change the layout: they are ignored while an operation runs.
  void SetJolietFileSystem(bool value) { SetLayoutFlag(CDFiles.JolietFS, value); }
  [[nodiscard]] bool ISO9660v1999FS() const { return CDFiles.ISO9660v1999FS; }
  void SetISO9660v1999FS(bool value) { SetLayoutFlag(CDFiles.ISO9660v1999FS, value); }
  [[nodiscard]] bool UDFBridge() const { return CDFiles.UDFBridge; }
  void SetUDFBridge(bool value) { SetLayoutFlag(CDFiles.UDFBridge, value); }
  // Rock Ridge: entries added from now on keep their Linux attributes (mode, owners, times),
  // symbolic links (FollowLinks off), hard links, pipes, sockets and devices, and names of up
  // to 255 bytes; the ISO 9660 records carry them. Off (the default), the image is the one it
  // always was.
  [[nodiscard]] bool RockRidge() const { return CDFiles.RockRidge; }
  void SetRockRidge(bool value) { SetLayoutFlag(CDFiles.RockRidge, value); }
  // Whether folder walks follow symbolic links (the default) or take them as they are:
  // recorded with RockRidge, left out and named without.
  [[nodiscard]] bool FollowLinks() const { return CDFiles.FollowLinks; }
  void SetFollowLinks(bool value) { CDFiles.FollowLinks = value; }
  // Rock Ridge owners root and modes readable by all, for discs given to others.
  [[nodiscard]] bool OwnerRoot() const { return CDFiles.OwnerRoot; }
  void SetOwnerRoot(bool value) { SetLayoutFlag(CDFiles.OwnerRoot, value); }
  // The entries folder walks left out since the last call (or ClearAll), each with its
  // source path and the reason, in the system code page; taking them empties the list.
  struct TLeftOutEntry {
    std::string Path;
    std::string Reason;
  };
  std::vector<TLeftOutEntry> TakeLeftOut();

  // Volume label, at most 31 characters in each form. Setting the 8-bit form to "" empties
  // only the 8-bit copy; setting the wide form to u"" empties both.
  [[nodiscard]] std::string VolumeID() const;
  void SetVolumeID(std::string_view value);
  [[nodiscard]] std::u16string VolumeIDW() const;
  void SetVolumeIDW(std::u16string_view value);
  // What each field that names the volume keeps of the label, whichever file systems are on.
  [[nodiscard]] TVolumeLabelFields VolumeLabelFields() const;

  // Cache size in MiB; at least kMinCacheSizeMiB (2), at most kMaxCacheSizeMiB (4095).
  [[nodiscard]] uint32_t CacheSize() const { return CDFiles.CacheSize >> 20; }
  void SetCacheSize(uint32_t value);

  [[nodiscard]] std::string Version() const;

  // Path of the El Torito boot image (system code page). Setting "" changes nothing; a file
  // whose size is not one of kBootMedia (kbpElTorito.h: 2048, 1228800, 1474560 or 2949120
  // bytes) leaves the previous setting.
  // Only ClearAll removes the boot image. Ignored while an operation runs.
  [[nodiscard]] std::string BootImage() const { return CDFiles.BootImage; }
  void SetBootImage(std::string_view value);

  // Events.
  [[nodiscard]] const TAddFileEvent& OnAddFile() const { return FOnAddFile; }
  // The layout keeps its own copy for the adds in progress; a handler removed must not stay there.
  void SetOnAddFile(TAddFileEvent handler) {
    FOnAddFile = std::move(handler);
    CopyAddFileHandler();
  }
  [[nodiscard]] const TWriteDoneEvent& OnWriteDone() const { return FOnWriteDone; }
  void SetOnWriteDone(TWriteDoneEvent handler) { FOnWriteDone = std::move(handler); }
  [[nodiscard]] const TEraseDoneEvent& OnEraseDone() const { return FOnEraseDone; }
  void SetOnEraseDone(TEraseDoneEvent handler) { FOnEraseDone = std::move(handler); }
  [[nodiscard]] const TVerifyDoneEvent& OnVerifyDone() const { return FOnVerifyDone; }
  void SetOnVerifyDone(TVerifyDoneEvent handler) { FOnVerifyDone = std::move(handler); }
  [[nodiscard]] const TSmartRefGenDoneEvent& OnGenerateSmartReferencesDone() const {
    return FOnSmartRefGenDone;
  }
  void SetOnGenerateSmartReferencesDone(TSmartRefGenDoneEvent handler) {
    FOnSmartRefGenDone = std::move(handler);
  }

  // Read-only state.
  [[nodiscard]] uint32_t FileCount() const { return static_cast<uint32_t>(CDFiles.FileCounter); }
  [[nodiscard]] uint32_t DirCount() const { return static_cast<uint32_t>(CDFiles.DirCounter); }
  [[nodiscard]] uint32_t CachePosition() const;
  [[nodiscard]] uint16_t ComponentStatus() const { return CDFiles.ComponentStatus; }
  [[nodiscard]] uint32_t ImageSize() const { return CDFiles.TotalImageSize; }
  [[nodiscard]] uint32_t BlocksWritten() const { return CDFiles.BlocksWritten; }

  // The pending error; every read consumes it (the engine's first, else the device's).
  uint32_t ErrorNumber();
  std::string ErrorString();
  std::u16string ErrorStringW();

  // --- Layout ----------------------------------------------------------------------------
  void ClearAll();
  // Asks the running operation to stop; it still ends with its done event.
  void AbortOperation();

  [[nodiscard]] uint32_t FilesCount() const { return FileCount(); }
  [[nodiscard]] uint32_t DirsCount() const { return DirCount(); }
  // Entries by FileId (creation order, folders included) and folders by DirId. An invalid
  // id gives the empty text, -1 or false.
  [[nodiscard]] std::u16string SourcePath(int32_t FileId) const;
  [[nodiscard]] std::u16string DestinationPath(int32_t FileId) const;
  [[nodiscard]] std::u16string FileName(int32_t FileId) const;
  [[nodiscard]] std::string ShortFileName(int32_t FileId) const;
  [[nodiscard]] int64_t FileSize(int32_t FileId) const;
  [[nodiscard]] std::u16string DirName(int32_t DirId) const;
  [[nodiscard]] bool IsDirectory(int32_t FileId) const;
  // Byte offset of the file's data: relative to the data area for new files.
  [[nodiscard]] int64_t FileAddress(int32_t FileId) const;
  [[nodiscard]] int32_t ReadingFile() const { return CDFiles.ReadingFile; }
  [[nodiscard]] int32_t WritingFile() const { return CDFiles.WritingFile; }
  [[nodiscard]] uint32_t VerifyProgress() const { return CDFiles.VerifyProgress; }
  [[nodiscard]] uint32_t VerifySize() const { return CDFiles.VerifySize; }
  [[nodiscard]] uint32_t SmartReferencesProgress() const { return CDFiles.SmartReferencesProgress; }
  [[nodiscard]] uint32_t SmartReferencesSize() const { return CDFiles.SmartReferencesSize; }

  // Adding to the layout. While an operation's worker runs the layout must not change under
  // it: these then add nothing and return nullptr (or -1), as ClearAll does nothing.
  pDirEntry CreateDir(std::string_view DestPath, std::string_view DirName);
  pDirEntry CreateDirW(std::u16string_view DestPath, std::u16string_view DirName);
  pFileEntry InsertFile(std::string_view DestPath, std::string_view FileName);
  pFileEntry InsertFileW(std::u16string_view DestPath, std::u16string_view FileName);
  pFileEntry InsertFileWithName(std::string_view DestPath, std::string_view FileName,
                                std::string_view LongNameOnDisc, std::string_view ShortNameOnDisc);
  pFileEntry InsertFileWithNameW(std::u16string_view DestPath, std::u16string_view FileName,
                                 std::u16string_view LongNameOnDisc,
                                 std::u16string_view ShortNameOnDisc);
  pFileEntry InsertMemoryFile(std::string_view DestPath, const WIN32_FIND_DATAA& FindFileData,
                              TGetDataEvent OnGetData);
  pFileEntry InsertMemoryFileW(std::u16string_view DestPath, const WIN32_FIND_DATAW& FindFileData,
                               TGetDataEvent OnGetData);
  pDirEntry InsertDir(std::string_view DestPath, std::string_view DirPath, std::string_view FileSpecs,
                      bool Recursive, bool SavePath);
  pDirEntry InsertDirW(std::u16string_view DestPath, std::u16string_view DirPath,
                       std::u16string_view FileSpecs, bool Recursive, bool SavePath);
  [[nodiscard]] int64_t FindFile(std::string_view Directory, std::string_view FileToFind) const;

  // --- Images -----------------------------------------------------------------------------
  // Lays the layout out for an image: orders it, sizes every structure and places every
  // file. Returns the image size before its rounding to whole packets; ImageSize then holds
  // the rounded size. Any later change of the layout (an entry, a file system switch, the
  // boot image) asks for Prepare again.
  uint32_t Prepare();
  // Writes the prepared layout to an image file, replacing an existing file. Returns once
  // the cache is full and the writer runs; OnWriteDone reports the end. False when nothing
  // started: error 1 (not prepared), error 3 (the file cannot be created, or it is one of
  // the layout's own sources: no system reason then), an operation already running (no
  // error), or a failure or abort while the cache filled (OnWriteDone has then reported it).
  // A failed image file is deleted.
  bool BuildISOImage(std::string_view FileName);
  bool BuildISOImageW(std::u16string_view FileName);
  // Writes the prepared layout's image as BuildISOImage does, but to an open descriptor that
  // may not seek (standard output, a pipe), from its position and in order: no hole, no file
  // data copied by the system, and nothing created, emptied or deleted by name, even when
  // the build fails. The descriptor stays open; `Name` is what errors call it.
  bool BuildISOImageToStream(int Descriptor, std::string_view Name);

  // Writes the prepared layout to the disc in the selected drive: behind the last session of
  // an appendable disc, behind the volume already on an overwritable one. Returns once the cache
  // is full and the writer runs; OnWriteDone reports the end. False when nothing started: error
  // 1 (not prepared), an operation already running (no error), or a failure or abort while the
  // cache filled (OnWriteDone has then reported it). TestWrite simulates (nothing is recorded;
  // a drive that cannot simulate on the medium fails the burn before the first write);
  // FinalizeDisc false leaves the disc open for another session.
  bool Burn();
  // Writes an image file as it is to the disc in the selected drive, from sector 0. False, with
  // error 2, when the file cannot be opened or is empty; otherwise as Burn.
  bool BurnISOImage(std::string_view FileName);
  bool BurnISOImageW(std::u16string_view FileName);

  // Finds files of identical content (by size, then MD5) on a worker thread so that the
  // image stores each content once; OnGenerateSmartReferencesDone reports the end and the
  // bytes saved. Prepare afterwards.
  bool GenerateSmartReferences();
  // Reads the ISO 9660 tree of an image file (its Joliet names when it has them; with
  // RockRidge on, its Rock Ridge view when it has one, as ImportSession) into the layout's
  // root as entries of an earlier session. False, with error 2, when the file
  // cannot be opened.
  bool MountISOImage(std::string_view ISOFileName);

  // Reads every file of the last burn back from the disc in the selected drive, on a worker
  // thread, and compares its MD5 digest with its source's. OnVerifyDone reports each file
  // (by FileId) and then the end (FileId -1, Failed when any file did not match); the two
  // flags change nothing of that. Memory files and imported entries are not verified. A
  // source that cannot be opened fails its file (error 2) and the run goes on. False when
  // an operation already runs (no error).
  bool VerifyDisc(bool StopOnMismatch, bool FireVerifyEventOnAllFiles);
  // Empties the rewritable disc in the selected drive on a worker thread: blanks a CD-RW or
  // DVD-RW (minimally when `Quick`), formats and overwrites the start of a DVD+RW, DVD-RAM or
  // BD-RE. OnEraseDone reports the end once. ComponentStatus is 2 until then (3 while a full
  // DVD+RW erase overwrites its start). False when an operation already runs (no error).
  bool EraseDisc(bool Quick);
  // Reads session `SessionNo` (0: the last) of the disc in the selected drive into the layout
  // folder `DestPath` (the root when there is none such) as entries of an earlier session, so
  // that a new session lists them beside its own files. With RockRidge on, a session that
  // has Rock Ridge comes in as Linux sees it: whole names, and each entry's mode, owners,
  // times, link target, device and hard links, which the new session writes again. Returns
  // the session number used (0 while an operation runs).
  int ImportSession(uint8_t SessionNo, std::string_view DestPath);
  int ImportSessionW(uint8_t SessionNo, std::u16string_view DestPath);
  // The volume label of a session of the disc (0: the last); empty when there is none.
  std::u16string ReadVolumeLabelOfDisc(uint8_t SessionNo) { return kbp::ReadVolumeLabelOfDisc(Device, SessionNo); }

  // --- For the jobs above the component (jobs/) ------------------------------------------
  // Builds the prepared layout's image as BuildISOImage does, but to a target that keeps no
  // byte: every source is read and every structure made, so a good end (OnWriteDone without
  // failure) proves the image can be made, and ImageSize() is then its exact size in blocks.
  // It needs no room anywhere, whatever the image's size. False as BuildISOImage.
  bool CountISOImage();
  // Whether a worker of an operation still runs (its end may have been reported already).
  bool WorkersRunning() { return OperationRunning(); }
  // Waits until every worker of the operations has ended.
  void JoinWorkers() { CDFiles.Workers.JoinAll(); }
  // The selected drive's letter; '?' when no drive is selected.
  [[nodiscard]] char SelectedDriveLetter() const { return Device.DriveLetter; }
  // The selected drive's index in the drive list; -1 when no drive is selected.
  [[nodiscard]] int SelectedDeviceIndex() const { return Device.DriveLetter == '?' ? -1 : Device.SelectedDevice; }
  // The pending error as ErrorString gives it, consuming it; empty when there is none.
  std::string TakeErrorText();
  // A UTF-16 text of the engine (a source path, a name on disc) in the system code page.
  static std::string SystemText(std::u16string_view text);

  // --- Drives ----------------------------------------------------------------------------
  // Finds the drives: the machine's optical drives through SG_IO unless `NoInternalASPI`,
  // else the drives of an ASPI-style library (`ASPIDLLPath`, by default libwnaspi32.so beside
  // the program or on the library path: the virtual recorder). `Reserved1` names a command log
  // to write ("" for none). True when drives can be spoken to.
  bool InitializeASPI(bool NoInternalASPI, std::string_view ASPIDLLPath, std::string_view Reserved1);
  [[nodiscard]] std::string GetDeviceName(uint8_t DeviceIndex) const { return kbp::GetDeviceName(Device, DeviceIndex); }
  bool SelectDevice(uint8_t DeviceIndex) { return kbp::SelectDevice(Device, DeviceIndex); }
  bool SelectDeviceByLetter(char DriveLetter) { return kbp::SelectDeviceByLetter(Device, DriveLetter); }
  [[nodiscard]] uint16_t DeviceCount() const { return kbp::DeviceCount(Device); }

  // --- The machine's drives that the last InitializeASPI found but could not open -----------
  // Not in the list above; each with its node, the letter it would have had and the errno.
  [[nodiscard]] const std::vector<TUnopenedDrive>& UnopenedDrives() const { return Device.UnopenedDrives; }

  bool DeviceCan(uint8_t DeviceCapabilityID) { return kbp::DeviceCan(Device, DeviceCapabilityID); }
  [[nodiscard]] bool DeviceIsBurner() const { return kbp::DeviceIsBurner(Device); }
  uint16_t DeviceMaxReadSpeed() { return kbp::DeviceMaxReadSpeed(Device); }
  uint16_t DeviceMaxWriteSpeed() { return kbp::DeviceMaxWriteSpeed(Device); }
  uint16_t ReadSpeed() { return kbp::CurrentReadSpeed(Device); }
  uint16_t WriteSpeed() { return kbp::CurrentWriteSpeed(Device); }
  uint16_t MaxWriteSpeed() { return kbp::MaxWriteSpeed(Device); }
  void SetDeviceSpeed(uint16_t ReadSpeed, uint16_t WriteSpeed) { kbp::SetDeviceSpeed(Device, ReadSpeed, WriteSpeed); }
  uint16_t BMWriteSpeed() { return kbp::BMWriteSpeed(Device); }
  uint16_t BMReadSpeed() { return kbp::BMReadSpeed(Device); }
  [[nodiscard]] uint16_t BMAvgWriteSpeed() const { return kbp::BMAvgWriteSpeed(Device); }
  [[nodiscard]] uint16_t BMAvgReadSpeed() const { return kbp::BMAvgReadSpeed(Device); }
  [[nodiscard]] uint32_t DeviceBufferSize() const { return BufferSizeOf(Device); }
  // The bytes in use in the drive's buffer.
  [[nodiscard]] uint32_t DeviceBufferPosition() const { return BufferInUseOf(Device); }

  TMedium DiscIs() { return kbp::DiscIs(Device); }
  int SessionsOnDisc() { return kbp::SessionsOnDisc(Device); }
  bool Erasable() { return kbp::Erasable(Device); }
  bool Writable() { return kbp::Writable(Device); }
  bool TestUnitReady() { return kbp::TestUnitReady(Device); }
  // The selected drive's media event since it was last asked, 0 for none (kMediaEvent...).
  uint8_t MediaEvent() { return kbp::MediaEvent(Device); }
  uint32_t FreeBlocksOnDisc() { return kbp::FreeBlocksOnDisc(Device); }
  uint32_t TotalBlocksOnDisc() { return kbp::TotalBlocksOnDisc(Device); }

  bool LockMedium() { return kbp::LockMedium(Device); }
  bool UnlockMedium() { return kbp::UnlockMedium(Device); }
  bool UnlockDrive() { return kbp::UnlockDrive(Device); }
  // Has the drive write out what its buffer holds (SYNCHRONIZE CACHE, immediate).
  bool FlushCache() { return kbp::FlushCache(Device); }
  bool LoadMedium(bool Immediate) { return kbp::LoadMedium(Device, Immediate); }
  bool EjectMedium(bool Immediate) { return kbp::EjectMedium(Device, Immediate); }

  // --- What the front ends need of the records (jobs/, the window, morvik-cli) -------------
  // They reach the engine through these members only, never through Device or CDFiles.
  // The letter of drive `DeviceIndex` in the list, '?' past its end; of the selected drive.
  [[nodiscard]] char DeviceLetter(uint8_t DeviceIndex) const {
    return DeviceIndex < Device.NoOfDevices ? Device.Devices[DeviceIndex].DriveLetter : '?';
  }
  // The sense of the last command; of the command whose failure ended the last write's data
  // phase; whether the drive stopped answering during it; the sticky ASC/ASCQ.
  [[nodiscard]] TSENSE LastSense() const { return Device.LastSenseInfo; }
  [[nodiscard]] TSENSE WriteFailureSense() const { return Device.FailureSense; }
  [[nodiscard]] bool DriveGone() const { return Device.NoDrive; }
  [[nodiscard]] uint16_t DeviceError() const { return Device.DeviceError; }
  // How often a drive that reports not ready is asked again, and when the wait gives up.
  void SetNotReadyWaits(uint32_t PollMs, uint32_t LimitMs) {
    Device.NotReadyPollMs = PollMs;
    Device.NotReadyLimitMs = LimitMs;
  }
  [[nodiscard]] uint32_t NotReadyPollMs() const { return Device.NotReadyPollMs; }
  [[nodiscard]] uint32_t NotReadyLimitMs() const { return Device.NotReadyLimitMs; }
  // Keeps the drive open between commands (a long run of reads) or closes it after each.
  void KeepDriveOpen(bool Keep) { Device.CloseFH = !Keep; }
  [[nodiscard]] bool DriveKeptOpen() const { return !Device.CloseFH; }
  // Reading the disc: blocks, its structure, and the volume a session starts with.
  bool ReadDiscBlocks(uint32_t Lba, uint16_t Count, void* Buffer) { return ReadBlocks(Device, Lba, Count, Buffer); }
  bool ReadDiscInformation(TDiscInformation& Info) { return kbp::ReadDiscInformation(Device, &Info, sizeof Info); }
  uint8_t LastTrackNumber() { return kbp::LastTrackNumber(Device); }
  bool ReadTrackInformation(uint8_t Track, TTrackInformation& Info);
  // The drive answers track figures for the write type it was last told: tell it the current one.
  void SetReadParameters() { SetWriteParameters(Device, Device.TestWrite, Device.BurnProof, false, DiscIs()); }
  uint32_t VolumeSizeOnDisc(uint32_t SessionStart = 0) { return kbp::VolumeSizeOnDisc(Device, SessionStart); }
  bool HoldsISOVolume(uint32_t SessionStart, uint32_t Blocks);
  // ImportSession into the root and MountISOImage, telling what the reading found.
  int ImportSessionReporting(uint8_t SessionNo, TISOReadReport& Report);
  bool MountISOImageReporting(std::string_view ISOFileName, TISOReadReport& Report);
  // The layout's tree and its entries in creation order, and the names an entry gets on disc.
  [[nodiscard]] pDirEntry RootDir() const { return CDFiles.RootDir; }
  [[nodiscard]] const std::vector<pFileEntry>& Entries() const { return CDFiles.Files; }
  [[nodiscard]] std::string IsoNameOf(const TFileEntry& Entry, bool ISO9660v1999) const;
  [[nodiscard]] std::u16string JolietNameOf(const TFileEntry& Entry) const;
  // What Rock Ridge readers see of an entry (mode, owners, links, whole name, link target).
  [[nodiscard]] TRockRidgeView RockRidgeViewOf(const TFileEntry& Entry) const;
  // The file that the pending error's text names, when it names one, and the system's reason
  // for that error (errno: ENOENT, EACCES, ENOSPC, ...); 0 where the system gave none (a source
  // that changed while it was read, an image file that is one of the layout's own sources).
  [[nodiscard]] std::optional<std::u16string> ErrorFileName() const;
  [[nodiscard]] int ErrorFileOsError() const { return CDFiles.FileOsError(); }

  // --- Media and capabilities, for the front ends -------------------------------------------
  // What the disc in the selected drive is (asks the drive, as DiscIs does): its family, whether
  // it is written over, can simulate, ... The same for a medium already known comes with this
  // header (TraitsOf(medium).IsOverwritable(), .CanSimulate, MediumName), as do the capability
  // ids with their report names (DC_TEST_WRITE, kReportedCapabilities).
  const TMediumTraits& DiscTraits() { return TraitsOf(DiscIs()); }

  // --- Notifications ----------------------------------------------------------------------
  // The hidden window, or nullptr for a component without an owner. The creating thread
  // dispatches it: an event loop watches its EventFd(); a program without one calls
  // ProcessMessages.
  [[nodiscard]] platform::MessageWindow* Window() const { return window_.get(); }
  // Dispatches the messages waiting in the hidden window, after waiting up to `timeoutMs`
  // for the first one. Returns how many events it handled.
  std::size_t ProcessMessages(int timeoutMs = 0);

 private:
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
  [[nodiscard]] pFileEntry EntryAt(int32_t FileId) const;
  void CopyAddFileHandler() { CDFiles.cbAddFileEvent = FOnAddFile; }
  uint32_t TakeError();
  void SetLayoutFlag(bool& flag, bool value) {
    if (OperationRunning()) return;
    if (flag != value) CDFiles.Prepared = false;
    flag = value;
  }
  // Whether a worker of an earlier operation still runs.
  bool OperationRunning();
  // An operation from the layout may start: nothing runs, and the layout is prepared (else the
  // pending error says it is not).
  bool CanStartFromLayout();
  bool BuildImageAt(const std::string& nativePath, std::u16string_view displayPath);
  // Starts the writer on the image target opened in CDFiles.ISOImage.
  bool StartImageWrite(std::u16string_view displayPath);
  bool BurnImageAt(const std::string& nativePath, std::u16string_view displayPath);
  // The start shared by Burn and BurnISOImage, once the source is settled.
  bool StartDiscWrite();

  TAddFileEvent FOnAddFile;
  TEraseDoneEvent FOnEraseDone;
  TSmartRefGenDoneEvent FOnSmartRefGenDone;
  TWriteDoneEvent FOnWriteDone;
  TVerifyDoneEvent FOnVerifyDone;
  std::unique_ptr<platform::MessageWindow> window_;
};

}  // namespace kbp
