/*
 * Turns an error number, with an optional file name, into its message text, either narrow in the
 * system character set or as UTF-16. Both switches cover the same numbers, and any number not
 * listed becomes a hardware error carrying the number in decimal.
 */
#include "engine/component/kbpErrors.h"

#include "platform/codepage.h"

namespace kbp {

namespace {

// Decimal digits are ASCII, so widening each char to char16_t keeps the text; 42 gives u"42".
std::u16string DecimalW(uint32_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// "Error opening file \C:\a.iso\": the path between two backslashes.
std::string FileText(std::string_view what, const std::optional<std::u16string>& fileName) {
  std::string text(what);
  // Without a name only `what` comes back, with no backslashes added.
  if (fileName) text += " \\" + platform::WideToSystem(*fileName) + "\\";
  return text;
}

}  // namespace

std::string ErrorText(uint32_t number, const std::optional<std::u16string>& fileName) {
  switch (number) {
    case kErrorNone:
      return "Unknown/No Error!";
    case kErrorNotPrepared:
      return "Data not prepared ";
    case kErrorOpeningFile:
      return FileText("Error opening file", fileName);
    case kErrorCreatingFile:
      return FileText("Error creating file", fileName);
    case kErrorAborted:
      return "Aborted by user";
    case kErrorDriveNotReady:
      return "The drive did not become ready";
    default:
      // Any number not listed above, such as 5, gives "Hardware Error 5".
      return "Hardware Error " + std::to_string(number);
  }
}

std::u16string ErrorTextW(uint32_t number, const std::optional<std::u16string>& fileName) {
  switch (number) {
    case kErrorNone:
      return u"Unknown/No Error!";
    case kErrorNotPrepared:
      return u"Data not prepared";
    case kErrorOpeningFile:
      // The opening text keeps its quotes even without a path.
      return u"Error opening file \\'" + fileName.value_or(u"") + u"\\'";
    case kErrorCreatingFile:
      // Unlike the opening text, the creating text drops its quotes when there is no path.
      return fileName ? u"Error creating file \\'" + *fileName + u"\\'" : u"Error creating file";
    case kErrorAborted:
      return u"Aborted by user";
    case kErrorDriveNotReady:
      return u"The drive did not become ready";
    default:
      return u"Hardware Error \\'" + DecimalW(number);
  }
}

}  // namespace kbp
