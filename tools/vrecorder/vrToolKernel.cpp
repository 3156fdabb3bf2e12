// attach and detach: a drive as a device of the Linux kernel, served by a process of its own.
#include "tools/vrecorder/vrToolCommands.h"

#include <string>

#include "tools/vrecorder/vrAttach.h"
#include "tools/vrecorder/vrDrives.h"
#include "tools/vrecorder/vrToolStore.h"

namespace vrecorder::tool {

int Attach(const TCommandArgs& args, const TStreams& io) {
  const TArguments a = ParseArguments(args, 0, 0, {{"--daemon", false}});
  if (!DriveExists(a.Letter)) Refuse("there is no " + DriveName(a.Letter));
  std::string error;
  if (!AttachDrive(a.Letter, DriveFolder(StateFolder(), a.Letter), a.Has("--daemon"), io.Out, error)) Refuse(error);
  return kExitOk;
}

int Detach(const TCommandArgs& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 0, 0, {});
  if (!DriveExists(a.Letter)) Refuse("there is no " + DriveName(a.Letter));
  std::string error;
  if (!DetachDrive(a.Letter, DriveFolder(StateFolder(), a.Letter), error)) Refuse(error);
  return kExitOk;
}

}  // namespace vrecorder::tool
