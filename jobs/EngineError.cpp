#include "jobs/EngineError.h"

namespace morvik::jobs {

EngineError TakeEngineError(kbp::TKilnBurnerPro& burner) {
  EngineError error;
  error.number = burner.ErrorNumber();
  if (error.number == kbp::kErrorNone) return error;
  // The file name outlives its error: only the texts of errors 2 and 3 name it.
  const std::optional<std::u16string> fileName = burner.ErrorFileName();
  error.text = kbp::ErrorText(error.number, fileName);
  const bool aboutFile = error.number == kbp::kErrorOpeningFile || error.number == kbp::kErrorCreatingFile;
  if (aboutFile && fileName) {
    error.file = kbp::TKilnBurnerPro::SystemText(*fileName);
    error.osError = burner.ErrorFileOsError();
  }
  return error;
}

}  // namespace morvik::jobs
