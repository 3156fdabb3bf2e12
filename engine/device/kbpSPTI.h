// The pass-through leg of the transport: SG_IO on the device nodes of the machine's optical
// drives, found through the letter table. It moves one request block and nothing else; the
// address, the log line and the sense are ExecuteCommand's (kbpTransport.h).
#pragma once

#include <cstdint>
#include <span>

#include "engine/device/kbpDeviceTypes.h"

namespace kbp {

// The optical drives of the letter table into device.Devices and NoOfDevices.
bool ScanPassThroughDrives(TSCSIDevice& device);
// SG_IO on the node of device.DriveLetter, opening it when Handle is -1 and closing it after
// the command when CloseFH is set. Never answers pending.
uint8_t SendPassThrough(TSCSIDevice& device, SRB_ExecSCSICmd& srb);

// The first adapter number for the drives the scan found without an address: one above the
// highest of the drives `listed`.
uint32_t AdapterAboveAll(std::span<const TDeviceEntry> listed);

}  // namespace kbp
