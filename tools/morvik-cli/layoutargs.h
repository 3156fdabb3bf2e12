// What the commands that compose a disc share: the options that shape the layout (label, file
// systems, boot image, deduplication, cache) and the building of the layout from the source
// paths, with what they say when a source or the engine refuses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/LayoutFill.h"

namespace morvik::cli {

// The help lines of the options that place the sources on the disc (plan takes them too).
#define MORVIK_PLACEMENT_OPTIONS                                                     \
  "  --map SRC=/DISC/PATH  put SRC at /DISC/PATH on the disc, creating the\n"        \
  "                        folders on the way: a folder's contents go into\n"       \
  "                        that folder, a file takes that path; a path\n"           \
  "                        ending in / takes a file under its own name\n"           \
  "  --exclude GLOB        leave out what GLOB matches (fnmatch(3)) in the\n"       \
  "                        folders given: their names, or with a / in GLOB\n"       \
  "                        their paths below the folder given (docs/*.tmp),\n"      \
  "                        * not crossing a /; a folder left out takes its\n"       \
  "                        contents along; may be repeated\n"

// The help lines of the layout options, after a command's own.
#define MORVIK_LAYOUT_OPTIONS                                                        \
  MORVIK_PLACEMENT_OPTIONS                                                           \
  "  --volume LABEL        the volume label (default: the name of the one\n"        \
  "                        folder given, else MorvikDisc)\n"                         \
  "  --joliet              add Joliet names (the default)\n"                         \
  "  --no-joliet           leave the Joliet names out\n"                             \
  "  --udf                 add a UDF 1.50 bridge\n"                                  \
  "  --no-rock             leave Rock Ridge out: Linux readers then see every\n"  \
  "                        file r-xr-xr-x, owned by root, names cut, and links\n"  \
  "                        and special files are left out (named on stderr);\n"   \
  "                        by default the disc keeps modes, owners, times,\n"     \
  "                        links, devices and whole names as Linux has them\n"   \
  "  --follow-links        copy what symbolic links point to instead of the\n"    \
  "                        links (a link that loops is named and left out)\n"    \
  "  --owner-root          owners root and every file readable by all (as\n"     \
  "                        genisoimage -r): for a disc given to others; keep\n"  \
  "                        the owners (the default) for your own backups\n"       \
  "  --iso1999             add ISO 9660:1999 names\n"                                \
  "  --boot FILE           add an El Torito boot image: a 2048-byte loader\n"        \
  "                        or a 1.2, 1.44 or 2.88 MB floppy image\n"                 \
  "  --dedupe              store identical files once\n"                             \
  "  --replace             of two files that land on one path, keep the one\n"       \
  "                        given later\n"                                            \
  "  --cache MB            the memory cache in MiB, 2 to 4095 (default 32)\n"

struct LayoutOptions {
  std::optional<std::string> volume;
  bool joliet = true;
  bool udf = false;
  bool rock = true;
  bool followLinks = false;
  bool ownerRoot = false;
  bool iso1999 = false;
  std::optional<std::string> boot;
  bool dedupe = false;
  bool replace = false;
  uint32_t cacheMiB = 32;
  // In the order given: the PATHs (a folder's contents or a file to the root) and the
  // --map sources.
  std::vector<jobs::LayoutSource> sources;
  jobs::ExcludePatterns exclude;
};

// Takes args[i] when it is --map or --exclude, with its value (advancing `i`), adding to
// `sources` or `exclude`. False when it is neither; true with `error` set when its value is
// missing or bad.
bool TakePlacementOption(const std::vector<std::string>& args, std::size_t& i, std::vector<jobs::LayoutSource>& sources,
                         jobs::ExcludePatterns& exclude, std::string& error);

// Takes args[i] when it is a layout option, with its value (advancing `i`). False when it is
// not one; true with `error` set when its value is missing or bad.
bool TakeLayoutOption(const std::vector<std::string>& args, std::size_t& i, LayoutOptions& o, std::string& error);

// Sets the component's layout switches from the options (the label: `defaultLabel` when none
// was given) and adds the paths; prints what failed. `interrupted` is asked while identical
// files are looked for, which Ctrl-C may stop.
bool BuildLayout(kbp::TKilnBurnerPro& burner, const LayoutOptions& o, const std::string& defaultLabel,
                 const std::function<bool()>& interrupted, std::FILE* err);

// The label of a volume given none: the name of the one folder it is made of, else a name of
// our own.
std::string DefaultVolumeLabel(const std::vector<jobs::LayoutSource>& sources);

// A file the engine writes under another name than the one the user gave (an image built
// beside the file it replaces): its errors name the user's.
struct FileAlias {
  std::string written;
  std::string shown;
};

// "morvik-cli: WHAT: the engine's error text"; a source that changed since it was added is
// named as such, since the engine's text only says that it could not be read. Consumes the
// engine's pending error. A `cause` found by the caller (what the drive answered) follows the
// engine's text in parentheses for a hardware error, the only kind a drive's answer explains.
void PrintEngineError(kbp::TKilnBurnerPro& burner, const char* what, std::FILE* err, const std::string& cause = {},
                      const FileAlias& alias = {});

}  // namespace morvik::cli
