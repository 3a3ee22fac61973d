// Shared between the files of the window components.
#pragma once

namespace forms {
// Hands every message posted to a message window so far to its handler now.
void DeliverPostedMessages();
} // namespace forms

namespace forms::testhooks {
void ResetErrorBoxesForTest();
} // namespace forms::testhooks
