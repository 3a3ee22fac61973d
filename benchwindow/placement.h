// Where the bench window goes beside the program's main window.
#pragma once

#include <QRect>
#include <QSize>

namespace benchwindow {

// Where a window that would like to be `wanted` in size (its frame
// included) goes beside a main window's frame on a screen: on the side with
// room for it, else on the side with more room, narrowed to fit but never
// below `least`; else below or above it. Never over the main window while
// the screen leaves room for `least` anywhere around it.
QRect placeBeside(const QRect& main, const QSize& wanted, const QSize& least, const QRect& screen,
                  int gap);

} // namespace benchwindow
