// The disc and drive information report's lines: the drive's answers (jobs/DriveReport.h) about
// the disc, its speeds and every capability, one line each, as the message list shows them and
// morvik-cli info prints them.
#pragma once

#include <string>
#include <vector>

#include "app/logic/NumberFormat.h"
#include "jobs/DriveReport.h"

namespace morvik::app {

using jobs::DriveReport;

// The report's lines: 14 about the disc and the speeds (two of them empty), then one per
// capability. Blocks are shown in MiB as "#,##0.00" + " MB", speeds as " #,##0 KB/s" (the
// format's own blank makes two after the colon).
// `kindName` names the kind of disc: the component's name (mtDVDPLUSR) in the message list;
// morvik-cli gives the name people know (jobs::DiscKindName).
using DiscKindNamer = const char* (*)(kbp::TMedium);
std::vector<std::string> ReportLines(const DriveReport& report,
                                     const NumberSeparators& separators = LocaleSeparators(),
                                     DiscKindNamer kindName = kbp::MediumName);
inline std::vector<std::string> ReportLines(kbp::TKilnBurnerPro& burner,
                                            const NumberSeparators& separators = LocaleSeparators()) {
  return ReportLines(jobs::AskDrive(burner), separators);
}

}  // namespace morvik::app
