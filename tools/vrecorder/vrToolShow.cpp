// show: a drive's settings, its tray, and the disc in it track by track.
#include "tools/vrecorder/vrToolCommands.h"

#include <algorithm>
#include <optional>
#include <string>

#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrToolStore.h"

namespace vrecorder::tool {

namespace {

const char* StatusName(TDiscStatus status) {
  switch (status) {
    case TDiscStatus::Empty: return "empty";
    case TDiscStatus::Incomplete: return "incomplete";
    case TDiscStatus::Complete: return "complete";
    case TDiscStatus::Other: break;
  }
  return "other";
}

const char* SessionStateName(uint8_t state) { return state == 0 ? "empty" : state == 1 ? "incomplete" : "complete"; }

const char* TrackStateName(const TTrack& track) {
  if (track.Closed) return "closed";
  if (track.Reserved != 0) return "reserved";
  return IsBlankTrack(track) ? "blank" : "open";
}

const char* OperationName(TLongOperation operation) {
  switch (operation) {
    case TLongOperation::Blank: return "blank";
    case TLongOperation::Format: return "format";
    case TLongOperation::Close: return "close";
    case TLongOperation::None: break;
  }
  return "none";
}

// Blocks a program can still write: what the invisible track has left on sequential media, the
// formatted size on overwritable ones.
uint32_t FreeBlocks(const TDisc& disc) {
  switch (InfoOf(disc.Kind).Recording) {
    case TRecording::ReadOnly: return 0;
    case TRecording::Overwritable:
      if (disc.Formatted == 0 && disc.Kind == TMediumKind::DvdPlusRw)
        return disc.Capacity;  // formats at its first write
      return disc.Formatted;
    case TRecording::Sequential: break;
  }
  const std::optional<std::size_t> invisible = InvisibleTrack(disc);
  if (!invisible) return 0;
  const TTrack& track = disc.Tracks[*invisible];
  return TrackLimit(disc, track) - (track.Next - track.Start);
}

void ShowDrive(std::FILE* out, const TDriveConfig& c, TDriveStore& store) {
  std::fprintf(out, "drive: %c at %u:%u:%u, %s %s %s\n", c.Letter, unsigned{c.HaId}, unsigned{c.Target},
               unsigned{c.Lun}, c.Vendor.c_str(), c.Product.c_str(), c.Revision.c_str());
  std::fprintf(out, "media: %s\n", MediaText(c.Media).c_str());
  std::fprintf(out, "speeds: read %u kB/s, write %u kB/s%s\n", unsigned{c.ReadSpeed}, unsigned{c.WriteSpeed},
               c.RealtimeWrites ? ", writes in real time" : "");
  if (c.VirtualClock) {
    std::fprintf(out, "clock: virtual at %llu ms, step %u ms\n", static_cast<unsigned long long>(store.NowMs(c)),
                 c.ClockStepMs);
  } else {
    std::fputs("clock: real\n", out);
  }
  std::fprintf(out, "trace: %s\n", c.Trace ? "on" : "off");
  std::fprintf(out, "tray: %s\n", c.TrayOpen ? "open" : "closed");
}

void ShowDisc(std::FILE* out, const TDisc& disc, uint64_t nowMs) {
  std::fprintf(out, "medium: %s, %u blocks\n", InfoOf(disc.Kind).Name, disc.Capacity);
  std::fprintf(out, "disc: %s, sessions %u, last session %s\n", StatusName(StatusOf(disc)),
               unsigned{SessionCount(disc)}, SessionStateName(LastSessionStateOf(disc)));
  const std::vector<TTrack> tracks = VisibleTracks(disc);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TTrack& t = tracks[i];
    const std::string next = t.Closed ? "-" : std::to_string(t.Next);
    std::fprintf(out, "track %zu: session %u, start %u, size %u, next %s, %s\n", i + 1, unsigned{t.Session}, t.Start,
                 TrackLimit(disc, t), next.c_str(), TrackStateName(t));
  }
  std::fprintf(out, "free: %u blocks\n", FreeBlocks(disc));
  if (disc.Operation != TLongOperation::None && nowMs < disc.OperationStartMs + disc.OperationMs) {
    const uint64_t done = nowMs - std::min(nowMs, disc.OperationStartMs);
    std::fprintf(out, "operation: %s, %llu%% done\n", OperationName(disc.Operation),
                 static_cast<unsigned long long>(done * 100 / disc.OperationMs));
  } else {
    std::fputs("operation: none\n", out);
  }
}

}  // namespace

int Show(const TCommandArgs& args, const TStreams& io) {
  const TArguments a = ParseArguments(args, 0, 0, {});
  TLockedDrive drive(a.Letter);
  ShowDrive(io.Out, drive.Config(), drive.Store());
  TDisc* disc = nullptr;
  std::string error;
  switch (drive.Store().Medium(disc, error)) {
    case TDriveStore::TMediumState::None: std::fputs("medium: none\n", io.Out); break;
    case TDriveStore::TMediumState::Damaged:
      std::fputs("medium: damaged\n", io.Out);
      Refuse(DamagedMessage(a.Letter, error));
    case TDriveStore::TMediumState::Loaded: ShowDisc(io.Out, *disc, drive.Store().NowMs(drive.Config())); break;
  }
  return kExitOk;
}

}  // namespace vrecorder::tool
