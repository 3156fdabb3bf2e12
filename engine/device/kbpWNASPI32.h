// The library leg of the transport: an ASPI-style library (the virtual recorder's by default)
// loaded at run time, its adapters scanned for CD/DVD devices. It moves one request block and
// nothing else; the address, the log line and the sense are ExecuteCommand's (kbpTransport.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/kbpDeviceTypes.h"
#include "platform/sgio.h"

namespace kbp {

// The default library: looked for beside the program, then on the library path.
inline constexpr const char* kDefaultAspiLibrary = "libwnaspi32.so";

// The adapters, targets and LUNs of the library into device.Devices and NoOfDevices.
bool ScanLibraryDrives(TSCSIDevice& device, const std::string& aspiLibraryPath);
// Through the library's entry point; a pending answer is waited for up to PendingTimeoutMs.
uint8_t SendThroughLibrary(TSCSIDevice& device, SRB_ExecSCSICmd& srb);

// The letter of the real drive at a library's address, '?' when none: `drives` are the real
// drives' letters and the addresses the system gives them.
char LetterAtAddress(const std::vector<std::pair<char, platform::ScsiAddress>>& drives, uint32_t haId, uint8_t target,
                     uint8_t lun);

}  // namespace kbp
