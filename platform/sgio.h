// SCSI commands to an optical drive through the Linux SG_IO interface of its device node
// (/dev/srN), the drive's SCSI address, and its tray. This file moves bytes and nothing else:
// no retries, no logging, no reading of sense data; those belong to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class DataDirection { None, In, Out };

struct SgioOutcome {
  int OsError = 0;           // errno when the ioctl itself failed, else 0
  uint8_t ScsiStatus = 0;    // the target's status: 0 good, 2 check condition, 8 busy
  uint16_t HostStatus = 0;   // the adapter's and the driver's verdicts, for the caller's log
  uint16_t DriverStatus = 0;
  uint8_t SenseLength = 0;   // sense bytes written
  int Residual = 0;          // bytes asked for but not moved
  // The command ran, the target answered good, and neither the adapter nor the driver reported
  // an error. The driver's "sense is valid" flag alone is no error.
  [[nodiscard]] bool Ok() const;
};

// Sends one command. Data moves between `data` and the drive without a copy in this program;
// the kernel maps the buffer straight into the transfer when it is aligned as the device's
// queue wants (a page-aligned buffer always is) and bounces it through its own memory
// otherwise. Sense data goes to `sense` (at most `senseSize` bytes; `sense` may be null when
// `senseSize` is 0). A `timeoutMs` of 0 leaves the device's default time-out (60 s). A data
// length beyond what one SG_IO moves fails with the kernel's errno in OsError; splitting the
// transfer is the caller's business.
SgioOutcome SendScsiCommand(int fd, const uint8_t* cdb, uint8_t cdbLength, DataDirection direction, void* data,
                            uint32_t length, uint8_t* sense, uint8_t senseSize, uint32_t timeoutMs);

// Opens a device node read-write and non-blocking, else read-only and non-blocking; -1 when
// both fail. The errno of each failed attempt is appended to `failures` (when given), in order,
// for the caller's log. The descriptor is closed on exec.
int OpenDeviceNode(const std::string& path, std::vector<int>* failures);

struct ScsiAddress {
  uint32_t Host;  // the kernel's host number: a machine with many USB or iSCSI hosts passes 255
  uint8_t Channel;
  uint8_t Target;
  uint8_t Lun;
};

// The drive's address on its host adapter; nullopt when the node is no SCSI device (errno
// tells why).
std::optional<ScsiAddress> ScsiAddressOf(int fd);
// The address from the two answers ScsiAddressOf asks for: the first word of
// SCSI_IOCTL_GET_IDLUN (target, LUN, channel and the host's low byte, one byte each from the
// lowest) and the host number of SCSI_IOCTL_GET_BUS_NUMBER, which alone carries all of it.
ScsiAddress ScsiAddressFrom(uint32_t packedIdLun, int hostNumber);

// Opens and closes the tray. False when the drive refuses (errno tells why: EBUSY while another
// program holds the drive open, ENOSYS for a drive without a motorised tray).
bool EjectTray(int fd);
bool CloseTray(int fd);

// Whether the drive holds a disc with data on it (a volume the system could mount): the tray
// closed, a disc in it, and its tracks data rather than audio or nothing.
bool HoldsDataDisc(int fd);

}  // namespace platform
