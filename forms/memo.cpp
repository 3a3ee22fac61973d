// The log memo: its lines in a line store, shown by a view that paints only
// the lines on screen (log_view.h), so that a weekend's log costs a few bytes
// a line and no step of it grows slower as the log grows.
#include "forms/controls.h"
#include "log_view.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

namespace forms {

TMemo::TMemo(TWinControl* parent, std::string name) : TControl(parent, new LogView, std::move(name))
{
    SetReadOnly(false);
    SetScrollBars(TScrollStyle::ssNone);
}

LogView* TMemo::view() const
{
    return static_cast<LogView*>(widget());
}

void TMemo::SetScrollBars(TScrollStyle style)
{
    const bool horizontal = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
    const bool vertical = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
    view()->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn
                                                    : Qt::ScrollBarAlwaysOff);
    view()->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

void TMemo::SetReadOnly(bool readOnly)
{
    view()->setReadOnly(readOnly);
}

int TMemo::MemoLines::Count() const
{
    // A count past an int (2^31 lines, a 1 ms burn-in's 25 days) stays the
    // largest one rather than going negative.
    return static_cast<int>(
        std::min<std::size_t>(memo_.view()->lines().count(), std::numeric_limits<int>::max()));
}

std::string TMemo::MemoLines::Strings(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return std::string(memo_.view()->lines().line(static_cast<std::size_t>(index)));
}

void TMemo::MemoLines::Add(const std::string& line)
{
    LineStore& lines = memo_.view()->lines();
    std::string_view rest = line;
    for (auto end = rest.find_first_of("\r\n"); end != std::string_view::npos;
         end = rest.find_first_of("\r\n")) {
        lines.append(rest.substr(0, end));
        rest.remove_prefix(end + (rest.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    lines.append(rest);
    memo_.view()->linesAdded();
}

} // namespace forms
