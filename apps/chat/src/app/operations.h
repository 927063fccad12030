// Navigation and attachment imports that the framework requests through "chat.operation"
// payloads: the handler decodes the payload, checks the operation type, looks the target up and
// moves the selection and view state there; the next sync rebuilds the view model from it.
#pragma once

#include <string>

#include "result/result.h"

namespace chat {

// The answer of ChatApp::handle_chat_operation: true when the operation was performed, false
// when it was not addressed to the app (another payload kind, or type 0 for navigation), or
// the text of the failure. A failure leaves the app as it was.
using ChatOperationAnswer = welm::Expected<bool, std::string>;

}  // namespace chat
