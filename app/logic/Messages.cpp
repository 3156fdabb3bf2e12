/*
 * Builds the window's composed texts: drive sentences by joining fixed pieces, local file and mail
 * URLs by escaping characters, and file paths inside the private temporary folder, where a
 * temporary folder that cannot be used gives an empty path.
 */
#include "app/logic/Messages.h"

#include <cctype>
#include <string>

#include "platform/tempfolder.h"

namespace morvik::app {

std::string NotAccessibleLine(const jobs::InaccessibleDrive& drive) {
  std::string line = jobs::NotAccessibleText(drive);
  // Only the first character is raised to upper case, and front() needs NotAccessibleText to
  // return text that is not empty.
  line.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(line.front())));
  return line + ".";
}

namespace {

std::string Joined(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string text(a);
  text += b;
  text += c;
  return text;
}

// Unreserved URL characters plus '/', so the path's separators stay as they are in the file URL.
bool UrlSafe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::string InPrivateTemp(const char* name) {
  const std::string folder = platform::PrivateTempFolder();
  // An empty folder gives an empty path, not a "/name" at the root.
  return folder.empty() ? std::string() : folder + "/" + name;
}

}  // namespace

std::string DriveSelectedLine(std::string_view drive) { return Joined(drive, " selected!"); }

std::string DiscInDriveNotEmptyLine(std::string_view drive) { return Joined("The disc in ", drive, " is not empty!"); }

std::string DriveEmptyOrNotWritableLine(std::string_view drive) {
  return Joined("The disc drive is either empty or disc in ", drive, " is not writable!");
}

std::string NoDiscEmptyDriveMessage(std::string_view drive) {
  return Joined("The selected ", drive, " is empty. Please insert a writable disc and try again.");
}

std::string NoDiscWrittenDiscMessage(std::string_view drive) {
  return Joined("The disc in ", drive, " is not empty. Please insert a writable disc and try again.");
}

std::string NoDiscInsertWritableMessage(std::string_view drive) {
  return Joined("Please insert a writable disc in the selected ", drive, " and try again.");
}

std::string DiscNotErasableLine(std::string_view drive) { return Joined("Disc in ", drive, " is not erasable!"); }

std::string OverwriteQuestion(std::string_view fileName) {
  return Joined("File name already exists! Do you want to overwrite the existing file \" ", fileName, " \"?");
}

std::string HelpFilePath(std::string_view appDir) { return Joined(appDir, "/", kHelpFileName); }

std::string LocalDocumentUrl(std::string_view appDir, std::string_view fileName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // The joined path is escaped byte by byte, so each byte of a multi-byte character gets its own
  // escape.
  for (const char c : Joined(appDir, "/", fileName)) {
    const auto byte = static_cast<unsigned char>(c);
    if (UrlSafe(byte)) {
      url += c;
    } else {
      // Every other byte becomes '%' and two upper-case hex digits, high nibble first: a blank
      // (0x20) gives %20, and byte 0xC3 gives %C3.
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
  return url;
}

std::string SupportMailUrl(const std::vector<std::string>& memoLines, std::string_view address) {
  std::string url = Joined("mailto:", address, "?subject=MorvikBurner&Body=");
  for (const std::string& line : memoLines) {
    for (const char c : line) {
      // Only blanks are escaped in the body; every other character is copied as it is.
      if (c == ' ') {
        url += "%20";
      } else {
        url += c;
      }
    }
    // Every memo line, the last included, ends with an escaped CR LF, so the closing prompt starts
    // on a line of its own.
    url += "%0D%0A";
  }
  return url + "Please type your question and e-mail address here:";
}

std::string TemporaryImagePath() { return InPrivateTemp(kTemporaryImageName); }

std::string CommandLogPath() { return InPrivateTemp(kCommandLogName); }

std::string LeftOutLine(const std::string& path, const std::string& reason) {
  return "Left out " + path + ": " + reason;
}

}  // namespace morvik::app
