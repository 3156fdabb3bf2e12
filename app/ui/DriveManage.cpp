#include "app/ui/DriveManage.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/drives.h"
#include "platform/sgio.h"

namespace morvik::ui {

namespace {

// The machine drive's node opened without waiting for a disc; -1 when there is none.
int OpenNode(const std::string& node) { return ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

}  // namespace

bool DiscInDrive(char letter, const std::string& devRoot, kbp::TKilnBurnerPro& burner) {
  const std::string node = platform::DeviceNodeOf(letter, devRoot);
  if (!node.empty()) {
    const int fd = OpenNode(node);
    if (fd < 0) return false;
    const bool holds = platform::HoldsDataDisc(fd);
    ::close(fd);
    return holds;
  }
  // A virtual recorder: a loaded disc with something recorded on it.
  if (burner.SelectedDriveLetter() != letter) return false;
  return burner.TestUnitReady() && burner.SessionsOnDisc() > 0;
}

void MoveTray(char letter, const std::string& devRoot, kbp::TKilnBurnerPro& burner, bool open) {
  const std::string node = platform::DeviceNodeOf(letter, devRoot);
  if (!node.empty()) {
    const int fd = OpenNode(node);
    if (fd < 0) return;
    if (open) {
      platform::EjectTray(fd);
    } else {
      platform::CloseTray(fd);
    }
    ::close(fd);
    return;
  }
  // A virtual recorder's tray moves by START STOP UNIT to the selected drive.
  if (burner.SelectedDriveLetter() != letter) return;
  if (open) {
    burner.EjectMedium(true);
  } else {
    burner.LoadMedium(true);
  }
}

}  // namespace morvik::ui
