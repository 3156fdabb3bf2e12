#include "tools/morvik-cli/sources.h"

#include <optional>

#include "platform/codepage.h"
#include "platform/findfile.h"

namespace morvik::cli {

bool AddSourcePath(kbp::TKilnBurnerPro& burner, const std::string& path, std::FILE* err) {
  const std::u16string wide = platform::SystemToWide(path);
  kbp::WIN32_FIND_DATAW fd;
  const bool isFolder = platform::FindOne(wide, fd) == platform::FindStatus::Found &&
                        (fd.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool added = isFolder ? burner.InsertDirW(u"\\", wide, u"*.*", true, false) != nullptr
                              : burner.InsertFileW(u"\\", wide) != nullptr;
  if (added) return true;
  const uint32_t error = burner.ErrorNumber();
  if (error != 0) {
    // The number is consumed; its text names the file the engine could not open.
    std::u16string name;
    const bool hasName = burner.CDFiles.GetFileName(name);
    std::fprintf(err, "morvik-cli: cannot add '%s': %s\n", path.c_str(),
                 kbp::ErrorText(error, hasName ? std::optional(name) : std::nullopt).c_str());
  } else {
    std::fprintf(err,
                 "morvik-cli: cannot add '%s': the layout refused it (a name of more than 217 "
                 "characters, or a file and a folder of the same name)\n",
                 path.c_str());
  }
  return false;
}

}  // namespace morvik::cli
