// Labels, and the labels that show an input of the board.
#include "forms/controls.h"
#include "qt_text.h"

#include <QLabel>

namespace forms {

// --- TLabel ---------------------------------------------------------------

TLabel::TLabel(TWinControl* parent, std::string name, const std::string& caption)
    : TControl(parent, new QLabel, std::move(name))
{
    // Without this QLabel guesses the format from the text, and a caption that looks like markup
    // would be rendered instead of shown as written.
    label()->setTextFormat(Qt::PlainText);
    SetCaption(caption);
    SetLayout(TTextLayout::tlTop);
}

QLabel* TLabel::label() const
{
    return static_cast<QLabel*>(widget());
}

void TLabel::SetCaption(const std::string& caption)
{
    label()->setText(toQt(caption));
    // An empty caption leaves the accessible name as it was, so one set earlier stays.
    if (!caption.empty())
        widget()->setAccessibleName(toQt(caption));
}

std::string TLabel::Caption() const
{
    return fromQt(label()->text());
}

void TLabel::SetAlignment(TAlignment alignment)
{
    alignment_ = alignment;
    SetLayout(layout_);
}

// Qt keeps both directions in one value that setAlignment replaces whole, so it is rebuilt here
// from both fields; SetAlignment comes through here too. For example, taRightJustify with tlBottom
// gives AlignRight | AlignBottom.
void TLabel::SetLayout(TTextLayout layout)
{
    layout_ = layout;
    Qt::Alignment flags;
    switch (alignment_) {
    case TAlignment::taLeftJustify:
        flags = Qt::AlignLeft;
        break;
    case TAlignment::taRightJustify:
        flags = Qt::AlignRight;
        break;
    case TAlignment::taCenter:
        flags = Qt::AlignHCenter;
        break;
    }
    switch (layout_) {
    case TTextLayout::tlTop:
        flags |= Qt::AlignTop;
        break;
    case TTextLayout::tlCenter:
        flags |= Qt::AlignVCenter;
        break;
    case TTextLayout::tlBottom:
        flags |= Qt::AlignBottom;
        break;
    }
    label()->setAlignment(flags);
}

// No flag is kept here: transparent means taking the parent's colour, opaque means setting the
// label's present colour as its own.
void TLabel::SetTransparent(bool transparent)
{
    if (transparent)
        SetParentColor(true);
    else
        SetColor(Color());
}

void ShowInputOn(TLabel& indicator, bool on)
{
    indicator.SetColor(on ? clRed : clBlack);
    // Undoes what ShowInputError turned on; the hint's text stays but is no longer shown.
    indicator.SetShowHint(false);
    indicator.SetAccessibleDescription(on ? "on" : "off");
}

void ShowInputError(TLabel& indicator, const std::string& error)
{
    // Blank rather than a stale reading that could pass for a good one.
    indicator.SetParentColor(true);
    indicator.SetHint(error);
    indicator.SetShowHint(true);
    // Replaces the "on" or "off" left by ShowInputOn, so the description holds no stale reading
    // either.
    indicator.SetAccessibleDescription(error);
}

} // namespace forms
