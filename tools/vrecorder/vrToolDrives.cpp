// The commands on the drives themselves: add, list, remove, and demo, which makes a drive ready
// to burn on.
#include "tools/vrecorder/vrToolCommands.h"

#include <optional>
#include <string>

#include "tools/vrecorder/vrAttach.h"
#include "tools/vrecorder/vrDrives.h"
#include "tools/vrecorder/vrStore.h"
#include "tools/vrecorder/vrToolStore.h"

namespace vrecorder::tool {

int Add(const TCommandArgs& args, const TStreams&) {
  const TArguments a = ParseArguments(
      args, 0, 0,
      {{"--vendor", true}, {"--product", true}, {"--revision", true}, {"--media", true}, {"--speed", true}});
  TDriveConfig drive;
  drive.Letter = a.Letter;
  if (const std::string* v = a.Value("--vendor")) drive.Vendor = Printable(*v, "--vendor");
  if (const std::string* v = a.Value("--product")) drive.Product = Printable(*v, "--product");
  if (const std::string* v = a.Value("--revision")) drive.Revision = Printable(*v, "--revision");
  if (const std::string* v = a.Value("--media")) drive.Media = MediaFrom(*v);
  if (const std::string* v = a.Value("--speed"))
    drive.WriteSpeed = static_cast<uint16_t>(NumberFrom("add", *v, 1, 65534, "--speed"));
  CreateDrive(drive);
  return kExitOk;
}

int List(const TCommandArgs& args, const TStreams& io) {
  if (args.size() != 1) WrongUsage("list", "it takes no operands");
  std::vector<std::string> problems;
  for (const TDriveConfig& d : LoadDrives(StateFolder(), &problems)) {
    std::fprintf(io.Out, "%c\t%u:%u:%u\t%s\t%s\t%s", d.Letter, unsigned{d.HaId}, unsigned{d.Target}, unsigned{d.Lun},
                 d.Vendor.c_str(), d.Product.c_str(), d.Revision.c_str());
    if (const std::optional<TAttachment> a = AttachmentOf(DriveFolder(StateFolder(), d.Letter))) {
      std::fprintf(io.Out, "\tattached %s %s pid %d", a->Sr.empty() ? "-" : a->Sr.c_str(), a->Sg.empty() ? "-" : a->Sg.c_str(),
                   static_cast<int>(a->Pid));
    }
    std::fputc('\n', io.Out);
  }
  for (const std::string& problem : problems) std::fprintf(io.Err, "morvik-vrecorder: %s\n", problem.c_str());
  return kExitOk;
}

namespace {

// A drive the kernel has as a device keeps its folder while it is attached.
void RefuseIfAttached(char letter) {
  if (const std::optional<TAttachment> a = AttachmentOf(DriveFolder(StateFolder(), letter))) {
    Refuse(DriveName(letter) + " is attached" + (a->Sr.empty() ? "" : " as " + a->Sr) + "; 'morvik-vrecorder detach " +
           letter + "' first");
  }
}

}  // namespace

int Remove(const TCommandArgs& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 0, 0, {});
  std::string error;
  if (!DriveExists(a.Letter)) Refuse("there is no " + DriveName(a.Letter));
  RefuseIfAttached(a.Letter);
  // Under the drive's lock, and marked for the programs that have it open, so that none of them
  // is in the middle of a command when the folder goes or carries on with it afterwards.
  TDriveStore store(DriveFolder(StateFolder(), a.Letter));
  if (!store.Lock(kLockWaitMs, error)) Refuse(DriveName(a.Letter) + ": " + error);
  store.MarkRemoved();
  const bool removed = RemoveDrive(StateFolder(), a.Letter, error);
  store.Unlock();
  if (!removed) Refuse(error);
  return kExitOk;
}

int Demo(const TCommandArgs& args, const TStreams& io) {
  if (args.size() != 1) WrongUsage("demo", "it takes no operands");
  TDriveConfig config;
  config.Letter = 'V';
  config.Vendor = "MORVIK";
  config.Product = "DEMO RECORDER";
  config.WriteSpeed = 5540;  // 4x DVD
  config.RealtimeWrites = true;
  CreateDrive(config);
  TLockedDrive drive(config.Letter);
  LoadDisc(drive, BlankDisc(TMediumKind::DvdPlusR, 0), nullptr);
  std::fputs("drive V: a 4x DEMO RECORDER with a blank dvd+r; 'morvik-vrecorder show V' tells its state\n", io.Out);
  return kExitOk;
}

}  // namespace vrecorder::tool
