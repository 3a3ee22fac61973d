// Check boxes and radio groups: the settings the operator chooses.
#include "forms/controls.h"
#include "qt_text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

namespace forms {

// --- TCheckBox ------------------------------------------------------------

TCheckBox::TCheckBox(TWinControl* parent, std::string name, const std::string& caption)
    : TControl(parent, new QCheckBox, std::move(name))
{
    box()->setText(toQt(caption));
    // Every change of the state calls OnClick, however it comes: a click,
    // Space, the toggle action of a screen reader, or Checked set from code.
    QObject::connect(box(), &QCheckBox::toggled, [this] { FireNotify(OnClick, this); });
}

QCheckBox* TCheckBox::box() const
{
    return static_cast<QCheckBox*>(widget());
}

void TCheckBox::SetChecked(bool checked)
{
    box()->setChecked(checked); // toggled, and so OnClick, only on a change
}

bool TCheckBox::Checked() const
{
    return box()->isChecked();
}

std::string TCheckBox::Caption() const
{
    return fromQt(box()->text());
}

// Goes through SetChecked(), so OnClick comes once, from the toggled signal. A FireNotify here as
// well would call it twice.
void TCheckBox::Click()
{
    SetChecked(!Checked());
}

// --- TRadioGroup ----------------------------------------------------------

TRadioGroup::TRadioGroup(TWinControl* parent, std::string name, const std::string& caption)
    : TWinControl(parent, new QGroupBox, std::move(name))
{
    box()->setTitle(toQt(caption));
    box()->setAccessibleName(toQt(caption));
    // Built with the box as its parent, the layout becomes the box's own, which is how
    // rebuildButtons() gets it back from box()->layout().
    auto* layout = new QVBoxLayout(box());
    layout->setContentsMargins(8, 4, 4, 4);
    layout->setSpacing(0);
    buttons_ = new QButtonGroup(box());
    buttons_->setExclusive(true);
}

QGroupBox* TRadioGroup::box() const
{
    return static_cast<QGroupBox*>(widget());
}

std::string TRadioGroup::Caption() const
{
    return fromQt(box()->title());
}

// The radio buttons are bare Qt widgets, not child controls, so the group has to list them itself.
void TRadioGroup::collectTabStops(std::vector<QWidget*>& stops) const
{
    for (QAbstractButton* button : buttons_->buttons())
        stops.push_back(button);
}

void TRadioGroup::rebuildButtons()
{
    // buttons() returns a list of its own, so taking buttons out of the group does not upset the
    // loop. Deleting a button also removes it from the layout.
    for (QAbstractButton* button : buttons_->buttons()) {
        buttons_->removeButton(button);
        delete button;
    }
    auto* layout = static_cast<QVBoxLayout*>(box()->layout());
    for (int i = 0; i < static_cast<int>(Items.lines_.size()); ++i) {
        auto* button = new QRadioButton(toQt(Items.lines_[static_cast<std::size_t>(i)]));
        // The id is the position of the line in Items, which lets ItemIndex() return checkedId()
        // as it is. New buttons start unchecked, so set the index after the items.
        buttons_->addButton(button, i);
        layout->addWidget(button);
    }
    // Made after the controls that follow the group, the new buttons would
    // otherwise come last when the operator tabs through the window.
    tabStopsChanged();
}

void TRadioGroup::SetItemIndex(int index)
{
    // With three items the range is -1 to 2; an empty group takes only -1. IndexError() throws, so
    // a bad index never reaches button().
    if (index < -1 || index >= Items.Count())
        TStrings::IndexError(index);
    if (index == -1) {
        // An exclusive group does not let its checked button be cleared, so the rule is lifted
        // while all of them are unchecked.
        buttons_->setExclusive(false);
        for (QAbstractButton* button : buttons_->buttons())
            button->setChecked(false);
        buttons_->setExclusive(true);
        return;
    }
    buttons_->button(index)->setChecked(true);
}

int TRadioGroup::ItemIndex() const
{
    return buttons_->checkedId();
}

int TRadioGroup::GroupItems::Count() const
{
    return static_cast<int>(lines_.size());
}

std::string TRadioGroup::GroupItems::Strings(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return lines_[static_cast<std::size_t>(index)];
}

void TRadioGroup::GroupItems::Add(const std::string& line)
{
    lines_.push_back(line);
    group_.rebuildButtons();
}

// Splits at each newline and drops one carriage return before it: "a\r\n\r\nb\n" gives "a", an
// empty line and "b". A newline at the very end starts no further line, and empty text leaves no
// items. The buttons are rebuilt once, after the last line.
void TRadioGroup::GroupItems::SetText(const std::string& text)
{
    lines_.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines_.push_back(std::move(line));
        start = end + 1;
    }
    group_.rebuildButtons();
}

} // namespace forms
