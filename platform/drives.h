// Drive letters on a system that has none: the optical drives /dev/sr0, /dev/sr1, ... take
// the letters D, E, ... in the order of their numbers, and each virtual recorder holds the
// letter its configuration gives it. The table is read afresh at each question, so a drive
// plugged in or a recorder added shows at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct OpticalDrive {
  char Letter;
  std::string Node;
};

// The optical drives under `devRoot`, with their letters. Every entry named "sr" and a number
// counts (the table is only about names; opening the node is the caller's business), in
// numeric order: sr2 comes before sr10. Drives beyond the letter Z have none and are left out.
std::vector<OpticalDrive> OpticalDrives(const std::string& devRoot = "/dev");

// The optical drive that the device node `node` is: an "srN" under `devRoot`, or a link to one
// (/dev/cdrom), or the generic SCSI node "sgN" of an optical drive, which sysfs ties to its srN
// (`sysRoot`/class/scsi_generic/sgN/device/block/srN). Nothing, with `why` set, for a node
// that is not there (the system's reason) or is no optical drive.
std::optional<OpticalDrive> OpticalDriveOfNode(const std::string& node, std::string& why,
                                               const std::string& devRoot = "/dev",
                                               const std::string& sysRoot = "/sys");

// The virtual recorder's state folder: $MORVIK_VRECORDER_DIR, else
// $XDG_CONFIG_HOME/morvik/vrecorder, else $HOME/.config/morvik/vrecorder (an empty variable
// counts as unset). The recorder itself finds its folder by the same rule.
std::string VirtualRecorderFolder();

// The letters A..Z whose folder under the recorder's state folder `folder` holds its drive file.
std::vector<char> VirtualRecorderLetters(const std::string& folder);

// The two answers of a drive-type question that matter here.
inline constexpr unsigned kDriveNoRootDir = 1, kDriveCdRom = 5;

// What the letter (either case) is: kDriveCdRom when a real optical drive or a virtual
// recorder holds it, else kDriveNoRootDir.
unsigned DriveTypeOf(char letter, const std::string& devRoot = "/dev",
                     const std::string& recorderFolder = VirtualRecorderFolder());

// The device node of a real drive's letter (either case); empty when no real drive holds it.
std::string DeviceNodeOf(char letter, const std::string& devRoot = "/dev");

}  // namespace platform
