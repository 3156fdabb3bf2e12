#include "platform/sgio.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>  // CDSL_CURRENT is INT_MAX

namespace platform {

namespace {

// The driver byte's low nibble is a code, not a set of bits; its high nibble carries hints
// (retry, abort) that older kernels set next to a code and that say nothing by themselves.
constexpr uint16_t kDriverCodeMask = 0x0f;
constexpr uint16_t kDriverOk = 0x00;
constexpr uint16_t kDriverSense = 0x08;

int SgDirection(DataDirection direction, uint32_t length) {
  if (length == 0) return SG_DXFER_NONE;
  switch (direction) {
    case DataDirection::In:
      return SG_DXFER_FROM_DEV;
    case DataDirection::Out:
      return SG_DXFER_TO_DEV;
    case DataDirection::None:
      break;
  }
  return SG_DXFER_NONE;
}

}  // namespace

bool SgioOutcome::Ok() const {
  const uint16_t driverCode = DriverStatus & kDriverCodeMask;
  return OsError == 0 && ScsiStatus == 0 && HostStatus == 0 && (driverCode == kDriverOk || driverCode == kDriverSense);
}

SgioOutcome SendScsiCommand(int fd, const uint8_t* cdb, uint8_t cdbLength, DataDirection direction, void* data,
                            uint32_t length, uint8_t* sense, uint8_t senseSize, uint32_t timeoutMs) {
  static_assert(sizeof(unsigned int) == sizeof(uint32_t), "sg_io_hdr carries lengths and time-outs as unsigned int");
  SgioOutcome outcome;
  if (cdb == nullptr || cdbLength == 0 || (sense == nullptr && senseSize != 0) || (data == nullptr && length != 0)) {
    outcome.OsError = EINVAL;
    return outcome;
  }
  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.dxfer_direction = SgDirection(direction, length);
  header.cmd_len = cdbLength;
  header.mx_sb_len = senseSize;
  header.dxfer_len = length;
  header.dxferp = length != 0 ? data : nullptr;
  // The kernel only reads the command block; the header's type lacks the const.
  header.cmdp = const_cast<uint8_t*>(cdb);
  header.sbp = sense;
  header.timeout = timeoutMs;
  // No retry on EINTR: the command may have reached the drive, and a write or a blank sent
  // twice is not the same as once.
  if (::ioctl(fd, SG_IO, &header) != 0) {
    outcome.OsError = errno;
    return outcome;
  }
  outcome.ScsiStatus = header.status;
  outcome.HostStatus = header.host_status;
  outcome.DriverStatus = header.driver_status;
  // Never more than the buffer, whatever the driver claims, so that a caller may index by it.
  outcome.SenseLength = header.sb_len_wr <= senseSize ? header.sb_len_wr : senseSize;
  outcome.Residual = header.resid;
  return outcome;
}

int OpenDeviceNode(const std::string& path, std::vector<int>* failures) {
  // Non-blocking, so that the open succeeds on a drive with no disc or an open tray (the
  // blocking open would fail with ENOMEDIUM, or close the tray by itself). Read-write, because
  // the kernel passes a write, blank or format command through SG_IO only to a node opened for
  // writing; read-only still serves the drives that may only be read.
  for (const int access : {O_RDWR, O_RDONLY}) {
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (failures != nullptr) failures->push_back(errno);
  }
  return -1;
}

std::optional<ScsiAddress> ScsiAddressOf(int fd) {
  struct {
    int fourInOne;
    int hostUniqueId;
  } idLun{};
  if (::ioctl(fd, SCSI_IOCTL_GET_IDLUN, &idLun) != 0) return std::nullopt;
  int host = 0;
  if (::ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &host) != 0) return std::nullopt;
  return ScsiAddressFrom(static_cast<uint32_t>(idLun.fourInOne), host);
}

ScsiAddress ScsiAddressFrom(uint32_t packedIdLun, int hostNumber) {
  // The packed host field is one byte already; the host number comes from its own answer so
  // that the address agrees with what the system shows elsewhere (lsscsi, sysfs), hosts of
  // 256 and more included.
  ScsiAddress address{};
  address.Host = static_cast<uint32_t>(hostNumber);
  address.Channel = static_cast<uint8_t>((packedIdLun >> 16) & 0xffu);
  address.Target = static_cast<uint8_t>(packedIdLun & 0xffu);
  address.Lun = static_cast<uint8_t>((packedIdLun >> 8) & 0xffu);
  return address;
}

bool EjectTray(int fd) { return ::ioctl(fd, CDROMEJECT, 0) == 0; }

bool CloseTray(int fd) { return ::ioctl(fd, CDROMCLOSETRAY, 0) == 0; }

bool HoldsDataDisc(int fd) {
  if (::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT) != CDS_DISC_OK) return false;
  const int disc = ::ioctl(fd, CDROM_DISC_STATUS, 0);
  return disc == CDS_DATA_1 || disc == CDS_DATA_2 || disc == CDS_XA_2_1 || disc == CDS_XA_2_2 || disc == CDS_MIXED;
}

}  // namespace platform
