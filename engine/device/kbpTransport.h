// How commands reach drives: the list of drives found, the selected one, and the one routine
// every command of the engine goes through. Two ways, fixed by InitializeASPI until the next
// call: SG_IO on the drives' device nodes, or an ASPI-style library loaded at run time (the
// virtual recorder's by default). The command builders fill a request block and know nothing
// of either way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/kbpDeviceTypes.h"
#include "platform/sgio.h"

namespace kbp {

// The default library: looked for beside the program, then on the library path.
inline constexpr const char* kDefaultAspiLibrary = "libwnaspi32.so";

// Resets the record, opens the command log at `logFile` when it is not empty, and builds the
// drive list: the SG_IO scan of the letters (unless `doNotUseSPTI`), else the library's
// adapters. True when a transport is ready.
bool InitializeASPI(TSCSIDevice& device, bool doNotUseSPTI, const std::string& aspiLibraryPath,
                    const std::string& logFile);
inline uint8_t DeviceCount(const TSCSIDevice& device) { return device.NoOfDevices; }
// The entry's name; empty when `index` is beyond the list.
std::string GetDeviceName(const TSCSIDevice& device, uint8_t index);
bool SelectDevice(TSCSIDevice& device, uint8_t index);
bool SelectDeviceByLetter(TSCSIDevice& device, char letter);
// Runs one request block on the selected drive; its SRB_Status (1 completed, 4 error).
uint8_t ExecuteCommand(TSCSIDevice& device, SRB_ExecSCSICmd& srb);
// Closes the log and the drive.
void CloseDevice(TSCSIDevice& device);
// Closes the drive only (a new selection, or CloseFH after a command).
void CloseDriveHandle(TSCSIDevice& device);

// --- The two ways, each moving one block and nothing else ----------------------------------------

// SG_IO on the node of device.DriveLetter, opening it when Handle is -1 and closing it after
// the command when CloseFH is set. Never answers pending.
uint8_t SendPassThrough(TSCSIDevice& device, SRB_ExecSCSICmd& srb);
// Through the library's entry point; a pending answer is waited for up to PendingTimeoutMs.
uint8_t SendThroughLibrary(TSCSIDevice& device, SRB_ExecSCSICmd& srb);
// The drive searches of InitializeASPI: the optical drives of the letter table, and the
// adapters, targets and LUNs of the library. Each fills device.Devices and NoOfDevices.
bool ScanPassThroughDrives(TSCSIDevice& device);
bool ScanLibraryDrives(TSCSIDevice& device, const std::string& aspiLibraryPath);

// The first adapter number for the drives the scan found without an address: one above the
// highest of the drives `listed`.
uint32_t AdapterAboveAll(std::span<const TDeviceEntry> listed);

// The letter of the real drive at a library's address, '?' when none: `drives` are the real
// drives' letters and the addresses the system gives them.
char LetterAtAddress(const std::vector<std::pair<char, platform::ScsiAddress>>& drives, uint32_t haId, uint8_t target,
                     uint8_t lun);

// The name of a drive as the list shows it: "H:T:L,X: vendor product revision " from an
// INQUIRY reply (vendor, product and revision blank when the reply is not a CD/DVD device's).
std::string DeviceNameOf(uint32_t haId, uint8_t target, uint8_t lun, char letter, const uint8_t* inquiry,
                         bool inquiryCompleted);

}  // namespace kbp
