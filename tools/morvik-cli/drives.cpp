// The drive commands: drives, info, eject and load. Each finds the drives as the engine does (the
// machine's optical drives through SG_IO, or with --aspi the drives of an ASPI-style library,
// the virtual recorder's by default) and speaks to one by its letter.
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/driveargs.h"

namespace morvik::cli {

const CommandHelp kDrivesHelp{
    "drives [--aspi[=LIB]] [--log FILE]",
    "List the drives found: index, letter, name, and whether the drive\n"
    "writes discs.\n",
    MORVIK_DRIVE_OPTIONS,
};
const CommandHelp kInfoHelp{
    "info -d LETTER [--aspi[=LIB]] [--log FILE]",
    "Report on a drive and the disc in it: ready or not, the kind of disc,\n"
    "whether it can be erased and written, its sessions, total and free\n"
    "space, the speeds and every capability; then the disc's tracks.\n",
    "  -d LETTER        the drive\n" MORVIK_DRIVE_OPTIONS,
};
const CommandHelp kEjectHelp{
    "eject -d LETTER [--aspi[=LIB]] [--log FILE]",
    "Open the drive's tray.\n",
    "  -d LETTER        the drive\n" MORVIK_DRIVE_OPTIONS,
};
const CommandHelp kLoadHelp{
    "load -d LETTER [--aspi[=LIB]] [--log FILE]",
    "Close the drive's tray (load the disc).\n",
    "  -d LETTER        the drive\n" MORVIK_DRIVE_OPTIONS,
};

namespace {

const char* Bool(bool value) { return value ? "True" : "False"; }

// "#,##0.00" and "#,##0" with the locale's separators (none for thousands in the C locale).
std::string Grouped(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string digits = text;
  const lconv* conventions = std::localeconv();
  const std::size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
  const std::string separator = conventions->thousands_sep != nullptr ? conventions->thousands_sep : "";
  for (std::size_t at = whole.size(); at > 3 && !separator.empty(); at -= 3) whole.insert(at - 3, separator);
  if (fraction.empty()) return whole;
  return whole + (conventions->decimal_point != nullptr ? conventions->decimal_point : ".") + fraction;
}

// The capabilities of the report, in its order, with the ids DeviceCan asks by.
constexpr std::pair<uint8_t, const char*> kReportedCapabilities[] = {
    {41, "DC_TEST_WRITE"},  {42, "DC_UNDERRUNPROTECTION"}, {1, "READ_CDR"},        {2, "READ_CDRW"},
    {3, "READ_DVDRAM"},     {4, "READ_DVDR"},              {5, "READ_DVDRW"},      {6, "READ_DVDPLUSR"},
    {8, "READ_DVDPLUSRDL"}, {7, "READ_DVDPLUSRW"},         {9, "READ_HDDVDROM"},   {10, "READ_HDDVDR"},
    {11, "READ_HDDVDRAM"},  {12, "READ_BDROM"},            {13, "READ_BDR"},       {14, "READ_BDRE"},
    {21, "WRITE_CDR"},      {22, "WRITE_CDRW"},            {23, "WRITE_DVDRAM"},   {24, "WRITE_DVDR"},
    {25, "WRITE_DVDRW"},    {26, "WRITE_DVDPLUSR"},        {28, "WRITE_DVDPLUSRDL"}, {27, "WRITE_DVDPLUSRW"},
    {29, "WRITE_HDDVDR"},   {30, "WRITE_HDDVDRAM"},        {31, "WRITE_BDR"},      {32, "WRITE_BDRE"},
};

void PrintReport(kbp::TKilnBurnerPro& burner, std::FILE* out) {
  std::fprintf(out, "Is TestUnitReady? %s\n\n", Bool(burner.TestUnitReady()));
  std::fprintf(out, "DISC IN DRIVE IS %s\n", kbp::MediumName(burner.DiscIs()));
  std::fprintf(out, "IS DISC Erasable? %s\n", Bool(burner.Erasable()));
  std::fprintf(out, "IS DISC Writable? %s\n", Bool(burner.Writable()));
  std::fprintf(out, "SessionsOnDisc: %d\n", burner.SessionsOnDisc());
  std::fprintf(out, "GetTotalBlocksOnDisc: %s MB\n", Grouped(burner.TotalBlocksOnDisc() / 512.0, 2).c_str());
  std::fprintf(out, "GetFreeBlocksOnDisc: %s MB\n", Grouped(burner.FreeBlocksOnDisc() / 512.0, 2).c_str());
  std::fprintf(out, "GetMaxWriteSpeed:  %s KB/s\n", Grouped(burner.MaxWriteSpeed(), 0).c_str());
  std::fprintf(out, "GetReadSpeed:  %s KB/s\n", Grouped(burner.ReadSpeed(), 0).c_str());
  std::fprintf(out, "GetWriteSpeed:  %s KB/s\n\n", Grouped(burner.WriteSpeed(), 0).c_str());
  std::fprintf(out, "GetDeviceMaxReadSpeed:  %s KB/s\n", Grouped(burner.DeviceMaxReadSpeed(), 0).c_str());
  std::fprintf(out, "GetDeviceMaxWriteSpeed:  %s KB/s\n", Grouped(burner.DeviceMaxWriteSpeed(), 0).c_str());
  for (const auto& [id, name] : kReportedCapabilities) {
    std::fprintf(out, "DEVICE CAPABLE OF %s? %s\n", name, Bool(burner.DeviceCan(id)));
  }
}

// The tracks the drive reports, one line each.
void PrintTracks(kbp::TKilnBurnerPro& burner, std::FILE* out) {
  kbp::TSCSIDevice& device = burner.Device;
  const uint8_t last = kbp::LastTrackNumber(device);
  for (uint8_t track = 1; track != 0 && track <= last; ++track) {
    if (!kbp::ReadTrackInformation(device, track)) break;
    const kbp::TTrackInformation& t = device.TrackInformation;
    const bool blank = (t.info2 & 0x40) != 0;
    const bool nwaValid = (t.Reserved2 & 0x01) != 0;
    if (track == 1) std::fputs("\n", out);
    std::fprintf(out, "Track %u: session %u, start %u, size %u, next writable %s, free %u%s\n", track,
                 t.SessionNumber, t.TrackStartAddress, t.TrackSize,
                 nwaValid ? std::to_string(t.NextWritableAddress).c_str() : "-", t.FreeBlocks, blank ? ", blank" : "");
  }
}

}  // namespace

int RunDrives(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string error;
  const TDriveArgs a = ParseDriveArgs(args, false, error);
  if (a.Help) return PrintUsage(kDrivesHelp, out);
  if (!error.empty()) return UsageError("drives", error, err);
  kbp::TKilnBurnerPro burner(nullptr);
  if (!FindDrives(burner, a, "drives", err)) return kExitFailed;
  if (burner.DeviceCount() == 0) std::fputs("morvik-cli drives: no drives found\n", err);
  for (uint8_t i = 0; i < burner.DeviceCount(); ++i) {
    burner.SelectDevice(i);
    std::fprintf(out, "%u\t%c\t%s\t%s\n", unsigned{i}, burner.Device.Devices[i].DriveLetter,
                 burner.GetDeviceName(i).c_str(), burner.DeviceIsBurner() ? "writes" : "reads only");
  }
  return kExitOk;
}

int RunInfo(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string error;
  const TDriveArgs a = ParseDriveArgs(args, true, error);
  if (a.Help) return PrintUsage(kInfoHelp, out);
  if (!error.empty()) return UsageError("info", error, err);
  kbp::TKilnBurnerPro burner(nullptr);
  if (!FindDrives(burner, a, "info", err) || !SelectLetter(burner, *a.Letter, "info", err)) return kExitFailed;
  PrintReport(burner, out);
  PrintTracks(burner, out);
  return kExitOk;
}

namespace {

int MoveTray(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, bool eject) {
  const char* command = eject ? "eject" : "load";
  std::string error;
  const TDriveArgs a = ParseDriveArgs(args, true, error);
  if (a.Help) return PrintUsage(eject ? kEjectHelp : kLoadHelp, out);
  if (!error.empty()) return UsageError(command, error, err);
  kbp::TKilnBurnerPro burner(nullptr);
  if (!FindDrives(burner, a, command, err) || !SelectLetter(burner, *a.Letter, command, err)) return kExitFailed;
  if (eject ? burner.EjectMedium(false) : burner.LoadMedium(false)) return kExitOk;
  std::fprintf(err, "morvik-cli %s: drive %c refused (sense %s)\n", command, *a.Letter, SenseOf(burner.Device).c_str());
  return kExitFailed;
}

}  // namespace

int RunEject(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  return MoveTray(args, out, err, true);
}

int RunLoad(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  return MoveTray(args, out, err, false);
}

}  // namespace morvik::cli
