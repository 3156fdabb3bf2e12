/*
 * Delivers the end-of-operation reports of writing, erasing, verifying and smart-reference
 * generation, packing each report's values into the two message words when a window is present.
 */
#include "engine/layout/kbpNotify.h"

#include "platform/messagewindow.h"

namespace kbp {

void NotifyWriteDone(const TOperationReport& report, TObject* sender, bool failed) {
  if (!report.cbWriteDone) return;
  if (report.hWNDFE != nullptr) {
    // wParam is 0 and lParam carries the failure as 1 or 0; a direct call passes 0 as the
    // handler's second argument.
    report.hWNDFE->Post(WM_WRITE_DONE, 0, failed ? 1 : 0);
  } else {
    report.cbWriteDone(sender, 0, failed);
  }
}

void NotifyEraseDone(platform::MessageWindow* window, const TEraseDoneEvent& handler, TObject* sender,
                     bool failed) {
  if (!handler) return;
  if (window != nullptr) {
    // Erase reports carry no device either way: wParam is 0 here, and 0 is the handler's second
    // argument below.
    window->Post(WM_ERASE_DONE, 0, failed ? 1 : 0);
  } else {
    handler(sender, 0, failed);
  }
}

void NotifyVerifyDone(const TOperationReport& report, TObject* sender, uint8_t deviceId, int32_t fileId,
                      bool failed) {
  if (!report.cbVerifyDone) return;
  if (report.hWNDFE != nullptr) {
    // The file id travels in wParam; -1 survives the trip through the unsigned word.
    report.hWNDFE->Post(WM_VERIFY_DONE, static_cast<uintptr_t>(static_cast<intptr_t>(fileId)), failed ? 1 : 0);
  } else {
    report.cbVerifyDone(sender, deviceId, fileId, failed);
  }
}

void NotifySmartReferencesDone(const TOperationReport& report, TObject* sender, uint32_t errorNumber,
                               int64_t canSaveBytes) {
  if (!report.cbGenSmRefEvent) return;
  if (report.hWNDFE != nullptr) {
    // errorNumber rides in wParam and the saved-bytes count in lParam; a direct call turns any
    // nonzero errorNumber into the failure flag.
    report.hWNDFE->Post(WM_SMARTREF_DONE, errorNumber, static_cast<intptr_t>(canSaveBytes));
  } else {
    report.cbGenSmRefEvent(sender, errorNumber != 0, canSaveBytes);
  }
}

}  // namespace kbp
