// Shared between the files of the window components.
#pragma once

namespace forms::testhooks {
void ResetErrorBoxesForTest();
} // namespace forms::testhooks
