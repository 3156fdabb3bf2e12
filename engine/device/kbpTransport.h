// How commands reach drives: the list of drives found, the selected one, and the one routine
// every command of the engine goes through. Two ways, fixed by InitializeASPI until the next
// call: SG_IO on the drives' device nodes, or an ASPI-style library loaded at run time (the
// virtual recorder's by default). The command builders fill a request block and know nothing
// of either way. Each way is a leg of its own (kbpSPTI.h, kbpWNASPI32.h) that moves one block
// and nothing else.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device/kbpDeviceTypes.h"
#include "platform/sgio.h"

namespace kbp {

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

// The name of a drive as the list shows it, whichever leg found it: "H:T:L,X: vendor product revision " from an
// INQUIRY reply (vendor, product and revision blank when the reply is not a CD/DVD device's).
std::string DeviceNameOf(uint32_t haId, uint8_t target, uint8_t lun, char letter, const uint8_t* inquiry,
                         bool inquiryCompleted);

}  // namespace kbp
