/*
 * Builds the message-list lines that weigh the burn list's or an image's size against the disc's
 * free space. The drive is asked through DiscQueries only as far as each line needs.
 */
#include "app/logic/SpaceLines.h"

namespace morvik::app {

namespace {

// The estimate carries a small allowance for the image's own structures.
constexpr double kStructureAllowance = 1.0019;

std::string Megabytes(double value, const NumberSeparators& separators) {
  // At most 8 significant digits: 1234567.891 gives "1234567.90", with the second decimal padded
  // as a zero.
  return FormatFixed(value, 8, 2, separators) + "MB";
}

}  // namespace

std::string FreeSpaceLine(const DiscQueries& ask, const NumberSeparators& separators) {
  if (ask.writable() && ask.sessionsOnDisc() == 0) {
    return "Writable free disc space: " + FormatGrouped(FreeMiB(ask.freeBlocksOnDisc()), 2, separators) + "MB";
  }
  return "Writable free disc space: 0MB";
}

std::vector<std::string> ListSizeLines(double listSizeMiB, std::size_t count, const DiscQueries& ask,
                                       const NumberSeparators& separators) {
  if (listSizeMiB <= 0) return {};
  // With the 1.0019 allowance, a 100 MiB list shows "100.19MB" as its required space.
  return {
      FreeSpaceLine(ask, separators),
      "Required writable free disc space about: " + Megabytes(listSizeMiB * kStructureAllowance, separators),
      "Sum of added items: " + std::to_string(count),
  };
}

std::vector<std::string> ImageSizeLines(double imageSizeMiB, const DiscQueries& ask,
                                        const NumberSeparators& separators) {
  if (imageSizeMiB <= 0) return {};
  return {FreeSpaceLine(ask, separators), "Requied writable free disc space: " + Megabytes(imageSizeMiB, separators)};
}

}  // namespace morvik::app
