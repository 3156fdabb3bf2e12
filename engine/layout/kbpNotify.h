// How worker threads report the end of an operation. With a hidden window (the component
// has an owner) the report is posted and the event fires later on the window's thread;
// without one the handler is called at once on the worker's thread, with the worker as
// Sender. Nothing is reported when the handler copy is unassigned.
#pragma once

#include <cstdint>

#include "engine/layout/kbpTreeTypes.h"

namespace platform {
class MessageWindow;
}

namespace kbp {

void NotifyWriteDone(const TOperationReport& report, TObject* sender, bool failed);
// fileId -1 reports the end of the verify; `deviceId` is passed only on direct calls.
void NotifyVerifyDone(const TOperationReport& report, TObject* sender, uint8_t deviceId, int32_t fileId,
                      bool failed);
void NotifySmartReferencesDone(const TOperationReport& report, TObject* sender, uint32_t errorNumber,
                               int64_t canSaveBytes);
// The erase handler and the window travel with the device record.
void NotifyEraseDone(platform::MessageWindow* window, const TEraseDoneEvent& handler, TObject* sender,
                     bool failed);

}  // namespace kbp
