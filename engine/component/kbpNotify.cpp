/*
 * Reports the end of a write, erase, verify or smart-reference pass to the application. Each
 * function does nothing while its callback is unset. Otherwise it posts a message to the front-end
 * window when one is set, and calls the callback directly on the calling thread only when no
 * window is set.
 */
#include "engine/component/kbpNotify.h"

#include "engine/component/kbpErrors.h"
#include "platform/messagewindow.h"

namespace kbp {

void NotifyWriteDone(const TCDFiles& cd, TObject* sender, bool failed) {
  // An unset callback stops both paths, so no message is posted even when a window exists.
  if (!cd.cbWriteDone) return;
  if (cd.hWNDFE != nullptr) {
    // The message carries failure in lParam as 1 or 0, and the sender is not passed.
    cd.hWNDFE->Post(WM_WRITE_DONE, 0, failed ? 1 : 0);
  } else {
    cd.cbWriteDone(sender, 0, failed);
  }
}

void NotifyEraseDone(const TSCSIDevice& device, TObject* sender, bool failed) {
  if (!device.cbEraseDone) return;
  if (device.hWNDFE != nullptr) {
    device.hWNDFE->Post(WM_ERASE_DONE, 0, failed ? 1 : 0);
  } else {
    device.cbEraseDone(sender, 0, failed);
  }
}

void NotifyVerifyDone(const TCDFiles& cd, TObject* sender, uint8_t deviceId, int32_t fileId, bool failed) {
  if (!cd.cbVerifyDone) return;
  if (cd.hWNDFE != nullptr) {
    // The file id travels in wParam; -1 survives the trip through the unsigned word.
    cd.hWNDFE->Post(WM_VERIFY_DONE, static_cast<uintptr_t>(static_cast<intptr_t>(fileId)), failed ? 1 : 0);
  } else {
    cd.cbVerifyDone(sender, deviceId, fileId, failed);
  }
}

void NotifySmartReferencesDone(const TCDFiles& cd, TObject* sender, uint32_t errorNumber,
                               int64_t canSaveBytes) {
  if (!cd.cbGenSmRefEvent) return;
  if (cd.hWNDFE != nullptr) {
    // The message keeps the raw error number, while the callback learns only whether it is
    // nonzero; for example, error 5 reaches it as true.
    cd.hWNDFE->Post(WM_SMARTREF_DONE, errorNumber, static_cast<intptr_t>(canSaveBytes));
  } else {
    cd.cbGenSmRefEvent(sender, errorNumber != 0, canSaveBytes);
  }
}

}  // namespace kbp
