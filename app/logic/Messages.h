// The window's own texts: message boxes, confirmations and message-list lines, in one place so
// that the window and its tests share one spelling. The wording is the program's as users have
// always seen it, odd spellings included ("Geting", "Requied", "to long", "then").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/DriveSession.h"

namespace morvik::app {

// --- Start-up and drive state ------------------------------------------------------------
inline constexpr char kErrorLoadingProgram[] = "Error loading program file!";
inline constexpr char kNoOpticalDrive[] = "There is no optical disc drive installed on your computer.";
inline constexpr char kBurnerNotReady[] = "Burner is not ready!";
inline constexpr char kSelectProperties[] = "Please select program properties for MorvikBurner.";
inline constexpr char kVirtualOrUnsupportedDrive[] = "Virtual or not supported optical drive.";
inline constexpr char kDriveEmptyOrTrayEjected[] = "Drive empty or tray ejected.";
// The two endings differ by one word; each case keeps its own.
inline constexpr char kOnlyImageBuildingPossible[] = "Only ISO image file building possible.";
inline constexpr char kOnlyImageBuildingIsPossible[] = "Only ISO image file building is possible.";
inline constexpr char kDiscNotWritable[] = "The inserted disc is not writable.";
// The selected drive was found at start and has gone since (unplugged, or a virtual recorder's
// drive removed).
inline constexpr char kSelectedDriveGone[] = "The selected optical disc drive cannot be found.";
inline constexpr char kBusy[] = "Morvik is busy, please try again later.";
// A drive of the machine that this user may not open, named with the way in: "Drive D
// (/dev/sr0) is not accessible: permission denied; add yourself to the cdrom group, then log in
// again."
std::string NotAccessibleLine(const jobs::InaccessibleDrive& drive);

// --- Writing and image building ----------------------------------------------------------
inline constexpr char kNothingToBuild[] =
    "There is no file added to the BurnerFileList. Morvik is unable to build the ISO image file.";
inline constexpr char kNothingToBurn[] = "There is no file added to the BurnerFileList!";
inline constexpr char kGettingFreeSpace[] = "Getting required free disc space.";
inline constexpr char kPrepareForWriting[] = "Prepare for writing. Please wait.";
inline constexpr char kFreeSpaceFailed[] = "Geting required free disc space failed!";
inline constexpr char kNotEnoughSpace[] = "Not enough of writable free disc space!";
inline constexpr char kNoTestWrite[] = "Selected disc drive is unable to do test-write.";
inline constexpr char kInvalidImage[] = "Invalid ISO file!";
inline constexpr char kImageTooLarge[] = "ISO file burning larger then 4701MB not supported.";
inline constexpr char kFileInUse[] =
    "The file is either read only file or it is used in another process. Morvik can not overwrite this file.";
inline constexpr char kFailedToAdd[] = "Failed to add file to disc layout.";
// An entry of a folder left out of the layout: "Left out PATH: REASON".
std::string LeftOutLine(const std::string& path, const std::string& reason);
inline constexpr char kBuildingImageStart[] = "Building ISO image file. Start.";
inline constexpr char kWritingDiscStart[] = "Writing to disc. Start.";
inline constexpr char kWritingImageStart[] = "Writing ISO image to disc. Start.";
// Followed by the component's ErrorString.
inline constexpr char kFreeSpaceFailedError[] = "Geting required free disc space failed. Error: ";
inline constexpr char kBuildingImageFailedError[] = "Building ISO image file failed. Error: ";
inline constexpr char kWritingDiscFailedError[] = "Writing to disc failed. Error: ";
inline constexpr char kWritingImageFailedError[] = "Writing ISO image to disc failed! Error: ";
inline constexpr char kUnableToWrite[] = "Burner is unable to write to disc!";
inline constexpr char kDiscIsNotEmpty[] = "The disc is not empty!";
inline constexpr char kTrayEjected[] = "The disc tray is ejected.";
inline constexpr char kTrayClosed[] = "The disc tray is closed.";

// The sentences that name the drive by its entry in the drive list ("Optical drive  (D)").
std::string DriveSelectedLine(std::string_view drive);        // drive + " selected!"
std::string DiscInDriveNotEmptyLine(std::string_view drive);  // "The disc in " + drive + " is not empty!"
std::string DriveEmptyOrNotWritableLine(std::string_view drive);
std::string NoDiscEmptyDriveMessage(std::string_view drive);      // no medium at all
std::string NoDiscWrittenDiscMessage(std::string_view drive);     // a disc with sessions
std::string NoDiscInsertWritableMessage(std::string_view drive);  // anything else
std::string DiscNotErasableLine(std::string_view drive);          // "Disc in " + drive + " is not erasable!"

// The question before overwriting an image file; `fileName` without its folder.
std::string OverwriteQuestion(std::string_view fileName);

// --- Progress and completion -------------------------------------------------------------
inline constexpr char kWritingDone[] = "Writing done. Elapsed time: ";
inline constexpr char kWritingDoneWithError[] = "Writing done with error! Elapsed time: ";

// --- Closing ---------------------------------------------------------------------------
inline constexpr char kAbortQuestion[] = "Burner is in progress. Do you want to abort the operation?";
inline constexpr char kAbortingWarning[] = "Please wait, Morvik burner is aborting operation!";

// --- Erase and verify ------------------------------------------------------------------
inline constexpr char kEraseQuestion[] = "All data will be erased from the disc. Do you want to continue?";
inline constexpr char kFullEraseQuestion[] =
    "Do you want to full erase the disc? This could take an extended period of time.";
inline constexpr char kDriveNotReady[] = "Drive is not ready!";
inline constexpr char kDriveEmpty[] = "The selected disc drive is empty.";
inline constexpr char kUnableToErase[] = "Burner is unable to erase disc!";
inline constexpr char kErasingStart[] = "Erasing disc. Start.";
inline constexpr char kErasingDone[] = "Erasing done. Elapsed time: ";
inline constexpr char kErasingDoneWithError[] = "Erasing done with error! Elapsed time: ";
inline constexpr char kVerifyingDoneAllOkay[] = "Verifying done, all files okay.";
inline constexpr char kVerifyingDoneFailed[] = "Verifying done, at least one file failed!";
inline constexpr char kVerifyingDoneFor[] = "Verifying done for ";  // + the file's name
inline constexpr char kVerifyingFailedFor[] = "Verifying failed for ";

// --- About, help and support -------------------------------------------------------------
inline constexpr char kAboutText[] = "Morvik  v 1.2.2";

// Where the support mail goes and what the web links open. The program has no site of its own:
// the links open the documentation installed beside the program, and the mail goes to a local
// address. These are the places to change when the program gets a home.
inline constexpr char kSupportAddress[] = "morvik-support@localhost";
inline constexpr char kHelpFileName[] = "MorvikQuickStart.pdf";
inline constexpr char kHomePageFileName[] = "README.md";
inline constexpr char kDownloadFileName[] = "README.md";

// The help document beside the program: appDir + "/MorvikQuickStart.pdf".
std::string HelpFilePath(std::string_view appDir);
// "file://" and the path of a document beside the program, escaped for a URL; for
// "HomePage", "Download" and the hidden web-site label.
std::string LocalDocumentUrl(std::string_view appDir, std::string_view fileName);
// "mailto:" + address + "?subject=MorvikBurner&Body=" + body +
// "Please type your question and e-mail address here:", where the body is the memo's lines,
// blanks written as %20, each followed by %0D%0A.
std::string SupportMailUrl(const std::vector<std::string>& memoLines, std::string_view address = kSupportAddress);

// --- Files ---------------------------------------------------------------------------
// In the private temporary folder (platform/tempfolder.h).
inline constexpr char kCommandLogName[] = "MorvikBurner.log";
inline constexpr char kTemporaryImageName[] = "MorvikISO.iso";
// The temporary image's full path; empty when the private temporary folder is unusable.
std::string TemporaryImagePath();
std::string CommandLogPath();

}  // namespace morvik::app
