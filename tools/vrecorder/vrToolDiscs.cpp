// The commands on the disc in a drive: insert, eject and extract.
#include "tools/vrecorder/vrToolCommands.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrToolStore.h"

namespace vrecorder::tool {

namespace {

// The disc `insert` asks for, before any drive is looked at.
TDisc RequestedDisc(TMediumKind kind, const TArguments& a, const TImage* image) {
  const TMediumInfo& info = InfoOf(kind);
  const std::string name = info.Name;
  const uint32_t sectors =
      a.Has("--sectors")
          ? static_cast<uint32_t>(NumberFrom("insert", *a.Value("--sectors"), 1, 0x7FFFFFFF, "--sectors"))
          : 0;
  if (info.Recording != TRecording::Overwritable && (a.Has("--formatted") || a.Has("--unformatted"))) {
    Refuse("a " + name + " is never formatted: --formatted and --unformatted are for overwritable media");
  }
  if (a.Has("--finalized") && (image == nullptr || info.Recording != TRecording::Sequential)) {
    Refuse("--finalized closes the session of an --image on a sequential medium (cd-r, dvd+r, bd-r and the like)");
  }
  if (image == nullptr) {
    if (info.Recording == TRecording::ReadOnly) Refuse("a " + name + " is pressed: give the --image it holds");
    // A DVD+RW is sold unformatted and formats itself at its first write; the others need a format first.
    const bool unformatted = kind == TMediumKind::DvdPlusRw ? !a.Has("--formatted") : a.Has("--unformatted");
    return BlankDisc(kind, sectors, unformatted);
  }
  if (a.Has("--unformatted")) Refuse("an image is recorded on a formatted disc: leave out --unformatted");
  const uint32_t blocks = image->Blocks();
  const uint32_t capacity = info.Recording == TRecording::ReadOnly ? std::max(sectors, blocks) : sectors;
  const TDisc blank = BlankDisc(kind, capacity);
  const uint32_t room = info.Recording == TRecording::Overwritable ? blank.Formatted : blank.Capacity;
  if (blocks > room) {
    Refuse("the image " + image->Path() + " (" + std::to_string(blocks) + " blocks) does not fit on a " + name +
           " of " + std::to_string(room) + " blocks");
  }
  return RecordedDisc(kind, capacity, blocks, a.Has("--finalized"));
}

// Blocks [first, end) that the tracks of `session` hold, or the whole disc from sector 0 when
// `session` is 0; a track not closed holds up to its next writable address. A blank track counts
// for nothing, although it starts past the gap a closed session leaves.
std::pair<uint32_t, uint32_t> RecordedExtent(const TDisc& disc, uint64_t session) {
  uint32_t first = session == 0 ? 0 : std::numeric_limits<uint32_t>::max();
  uint32_t end = 0;
  for (const TTrack& t : VisibleTracks(disc)) {
    const uint32_t trackEnd = t.Closed ? t.Start + t.Size : t.Next;
    if ((session != 0 && t.Session != session) || trackEnd <= t.Start) continue;
    first = std::min(first, t.Start);
    end = std::max(end, trackEnd);
  }
  return {first, end};
}

}  // namespace

int Insert(const TCommandArgs& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 1, 1,
                                      {{"--sectors", true},
                                       {"--image", true},
                                       {"--finalized", false},
                                       {"--unformatted", false},
                                       {"--formatted", false}});
  if (a.Has("--formatted") && a.Has("--unformatted"))
    WrongUsage("insert", "--formatted and --unformatted exclude each other");
  const TMediumKind kind = MediumFrom(a.Operands[0]);
  std::optional<TImage> image;
  if (const std::string* path = a.Value("--image")) image.emplace(*path);
  const TDisc disc = RequestedDisc(kind, a, image ? &*image : nullptr);

  TLockedDrive drive(a.Letter);
  const std::vector<TMediumKind>& media = drive.Config().Media;
  if (std::find(media.begin(), media.end(), kind) == media.end()) {
    Refuse(DriveName(a.Letter) + " does not take a " + InfoOf(kind).Name + " (it takes " + MediaText(media) + ")");
  }
  if (const TDisc* old = drive.Disc()) {
    Refuse(DriveName(a.Letter) + " holds a " + InfoOf(old->Kind).Name + "; eject it first");
  }
  LoadDisc(drive, disc, image ? &*image : nullptr);
  return kExitOk;
}

int Eject(const TCommandArgs& args, const TStreams& io) {
  const TArguments a = ParseArguments(args, 0, 0, {});
  TLockedDrive drive(a.Letter);
  TDisc* disc = nullptr;
  std::string error;
  const TDriveStore::TMediumState state = drive.Store().Medium(disc, error);
  // Also for an empty drive: a sectors file left behind by a crash goes with it.
  if (!drive.Store().RemoveMedium(error)) Refuse(DriveName(a.Letter) + ": " + error);
  if (drive.Config().TrayOpen) {
    drive.Config().TrayOpen = false;
    drive.SaveConfig();
  }
  if (state == TDriveStore::TMediumState::None) std::fprintf(io.Out, "%s was empty\n", DriveName(a.Letter).c_str());
  return kExitOk;
}

int Extract(const TCommandArgs& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 0, 0, {{"-o", true}, {"--session", true}});
  const std::string* output = a.Value("-o");
  if (output == nullptr) WrongUsage("extract", "give the file to write with -o FILE");
  const std::string* sessionText = a.Value("--session");
  const uint64_t session = sessionText != nullptr ? NumberFrom("extract", *sessionText, 0, 65535, "--session") : 0;

  TLockedDrive drive(a.Letter);
  const TDisc& disc = drive.LoadedDisc();
  const std::string what = "the " + std::string(InfoOf(disc.Kind).Name) + " in " + DriveName(a.Letter);
  if (sessionText != nullptr && (session == 0 || session > SessionCount(disc))) {
    Refuse(what + " has no session " + std::to_string(session) + " (it has " + std::to_string(SessionCount(disc)) +
           ")");
  }
  const std::pair<uint32_t, uint32_t> extent = RecordedExtent(disc, session);
  if (extent.second <= extent.first) {
    Refuse(what + (sessionText != nullptr ? " holds nothing in session " + std::to_string(session) : " is blank"));
  }
  platform::File sectors = drive.ReadSectors();
  WriteFileFrom(*output, sectors, extent.first * kBlockBytes, (extent.second - extent.first) * kBlockBytes);
  return kExitOk;
}

}  // namespace vrecorder::tool
