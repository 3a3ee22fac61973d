// Hooks for tests that drive the windows: scripted message box answers,
// captured error boxes, and the message loop run by hand.
#pragma once

#include "forms/dialogs.h"
#include "forms/form.h"

#include <functional>
#include <string>
#include <vector>

namespace forms::testhooks {

struct MessageBoxCall {
    std::string text;
    std::string caption;
    UINT type;
};

// While a script is set, message boxes are not shown: each is recorded and
// answered by the script (which may itself drive the windows, as an operator
// clicking elsewhere while the box is open would).
using MessageBoxScript = std::function<int(const MessageBoxCall&)>;
void SetMessageBoxScript(MessageBoxScript script);
const std::vector<MessageBoxCall>& MessageBoxCalls();

// While capturing, the standard error box is recorded instead of shown.
void CaptureErrorBoxes(bool capture);
const std::vector<ErrorBoxRecord>& ErrorBoxes();

// Clears the script, the records and the capture.
void ResetDialogs();

// Runs every posted message and every timer that is due, once.
void ProcessMessages();

} // namespace forms::testhooks
