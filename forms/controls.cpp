/*
 * Wraps Qt widgets in controls that are placed, coloured and read through properties, with text
 * held as UTF-8 outside and QString inside. Each control creates its widget in the constructor and
 * hands it to TControl, which deletes it at the end. Containers place their children in Realign(),
 * which runs when bounds or alignment change and, for a panel, when its widget is resized. User
 * actions come back as Qt signals, which the constructors connect to OnClick. Calls that change
 * the set of focusable widgets should end in tabStopsChanged(), as the radio group does after it
 * rebuilds its buttons.
 */
#include "forms/controls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace forms {

namespace {

QString toQt(const std::string& text)
{
    // The length is passed along, so a zero byte inside the text does not cut it short.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string fromQt(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The lowest byte is red and the third is blue: 0x00FF8000 gives red 0, green 128 and blue 255.
// Values with any of the top eight bits set are desktop colours: clWindow takes the palette's
// Base, the background of text fields, and the others take Window.
QColor toQColor(TColor color)
{
    if (static_cast<std::uint32_t>(color) & 0xFF000000u) {
        const QPalette palette = QApplication::palette();
        return (color == clWindow) ? palette.color(QPalette::Base)
                                   : palette.color(QPalette::Window);
    }
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// Calls back when a widget changes size.
class ResizeWatch final : public QObject {
public:
    // Hangs itself under the watched widget, which then deletes it. The callback therefore lasts
    // as long as the widget does.
    ResizeWatch(QWidget* watched, std::function<void()> onResize)
        : QObject(watched), onResize_(std::move(onResize))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt has already stored the new size when it sends Resize, so the callback reads the new
        // width and height.
        if (event->type() == QEvent::Resize)
            onResize_();
        return false;
    }

private:
    std::function<void()> onResize_;
};

// An edit that leaves its caret alone when it takes the focus, unless it
// selects all of its text on purpose.
class LineEdit final : public QLineEdit {
public:
    // Keeps a reference, not a copy: a change of AutoSelect after construction counts from the
    // next time the edit takes the focus.
    explicit LineEdit(const bool& autoSelect) : autoSelect_(autoSelect) {}

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        // Read before the base class runs, since QLineEdit selects all of its text when the focus
        // comes by Tab and that moves the caret.
        const int caret = cursorPosition();
        QLineEdit::focusInEvent(event);
        if (autoSelect_)
            selectAll();
        else {
            deselect();
            setCursorPosition(caret);
        }
    }

private:
    const bool& autoSelect_;
};

// A push button with the focus takes Return and Enter itself, as Space: the
// form's default button gets only the Return that no control wants.
class PushButton final : public QPushButton {
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            // Returning without the base class leaves the event accepted, so it does not travel on
            // to the parent and press a second button.
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

} // namespace

// --- TControl -------------------------------------------------------------

TControl::TControl(TWinControl* parent, QWidget* widget, std::string name)
    : widget_(widget), parent_(parent), name_(std::move(name))
{
    widget->setObjectName(toQt(name_));
    width_ = widget->width();
    height_ = widget->height();
    if (parent) {
        widget->setParent(parent->clientWidget());
        // A widget becomes hidden when its parent is set, and would stay so without this.
        widget->show();
    }
}

TControl::~TControl()
{
    // Deleting a null pointer does nothing, so a widget that is already gone needs no test here.
    delete widget_.data();
}

// Stores the bounds, then the distances to the parent's right and bottom edges, and only then
// realigns. With that order Realign() works out the same place for an anchored control as the one
// just asked for.
void TControl::SetBounds(int left, int top, int width, int height)
{
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    if (parent_) {
        rightGap_ = parent_->ClientWidth() - (left + width);
        bottomGap_ = parent_->ClientHeight() - (top + height);
    }
    applyGeometry();
    if (parent_)
        parent_->Realign();
}

void TControl::applyGeometry()
{
    if (widget_)
        widget_->setGeometry(left_, top_, width_, height_);
}

void TControl::SetAlign(TAlign align)
{
    align_ = align;
    if (parent_)
        parent_->Realign();
}

// The bounds stay as they are; only the gaps are taken afresh, for use at the next Realign().
void TControl::SetAnchors(TAnchors anchors)
{
    anchors_ = anchors;
    if (parent_) {
        rightGap_ = parent_->ClientWidth() - (left_ + width_);
        bottomGap_ = parent_->ClientHeight() - (top_ + height_);
    }
}

void TControl::SetVisible(bool visible)
{
    visible_ = visible;
    widget_->setVisible(visible);
}

void TControl::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    widget_->setEnabled(enabled);
}

void TControl::SetColor(TColor color)
{
    color_ = color;
    // Has to be cleared before applyPalette(), which would otherwise drop the new colour in favour
    // of the parent's.
    parentColor_ = false;
    applyPalette();
}

// With parentColor_ set this is the colour of the nearest ancestor that has its own, looked up on
// each call, so a later change of the parent shows here too.
TColor TControl::Color() const
{
    if (parentColor_ && parent_)
        return parent_->Color();
    return color_;
}

void TControl::SetParentColor(bool parentColor)
{
    parentColor_ = parentColor;
    applyPalette();
}

void TControl::applyPalette()
{
    if (parentColor_ && parent_) {
        // Nothing of its own: the parent shows through.
        widget_->setAutoFillBackground(false);
        // An empty palette takes back what an earlier SetColor() set, so the widget inherits
        // again.
        widget_->setPalette(QPalette());
        return;
    }
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, toQColor(color_));
    widget_->setPalette(palette);
    // A child widget does not paint its Window colour by itself; this makes Qt fill the background
    // with it.
    widget_->setAutoFillBackground(true);
}

// The text is kept even while hints are off, and SetShowHint(true) brings it up later. The two
// calls can come in either order.
void TControl::SetHint(const std::string& hint)
{
    hint_ = hint;
    widget_->setToolTip(showHint_ ? toQt(hint_) : QString());
}

void TControl::SetShowHint(bool showHint)
{
    showHint_ = showHint;
    widget_->setToolTip(showHint_ ? toQt(hint_) : QString());
}

void TControl::SetAccessibleName(const std::string& name)
{
    widget_->setAccessibleName(toQt(name));
}

void TControl::SetAccessibleDescription(const std::string& description)
{
    widget_->setAccessibleDescription(toQt(description));
}

void TControl::collectTabStops(std::vector<QWidget*>& stops) const
{
    // Widgets that cannot take the focus, such as speed buttons, are left out of the tab order.
    if (widget_ && widget_->focusPolicy() != Qt::NoFocus)
        stops.push_back(widget_);
}

// Climbs to the control without a parent, because Qt's tab order belongs to the window and not to
// one container.
void TControl::tabStopsChanged()
{
    const TControl* top = this;
    while (top->parent_)
        top = top->parent_;
    top->applyTabOrder();
}

// --- TWinControl ----------------------------------------------------------

void TWinControl::collectTabStops(std::vector<QWidget*>& stops) const
{
    // Each child adds its own stops or, if it is a container, those of its children, so the list
    // follows creation and nesting rather than place on the screen.
    for (const auto& child : children_)
        child->collectTabStops(stops);
}

TWinControl::~TWinControl()
{
    // Children go first, while the widget they live in still exists.
    children_.clear();
}

void TWinControl::installResizeWatch()
{
    new ResizeWatch(clientWidget(), [this] { Realign(); });
}

// Gives 0 when there is no client widget, so the gap and alignment sums still have a number to
// work with.
int TWinControl::ClientWidth() const
{
    return clientWidget() ? clientWidget()->width() : 0;
}

int TWinControl::ClientHeight() const
{
    return clientWidget() ? clientWidget()->height() : 0;
}

void TWinControl::Realign()
{
    // Keeps a call that comes back during the pass from starting a second one over the same
    // children.
    if (realigning_)
        return;
    realigning_ = true;
    // The free rectangle, which shrinks as children take their strips. In a 300 by 200 area, an
    // alBottom child 30 high goes to y 170, and an alRight child 60 wide after it goes to x 240
    // with height 170. In the opposite order the right one would get the full 200, so the order of
    // children_ decides who owns a corner.
    int left = 0, top = 0, right = ClientWidth(), bottom = ClientHeight();
    for (const auto& child : children_) {
        TControl& c = *child;
        switch (c.align_) {
        case TAlign::alTop:
            c.widget_->setGeometry(left, top, right - left, c.height_);
            top += c.height_;
            break;
        case TAlign::alBottom:
            bottom -= c.height_;
            c.widget_->setGeometry(left, bottom, right - left, c.height_);
            break;
        case TAlign::alLeft:
            c.widget_->setGeometry(left, top, c.width_, bottom - top);
            left += c.width_;
            break;
        case TAlign::alRight:
            right -= c.width_;
            c.widget_->setGeometry(right, top, c.width_, bottom - top);
            break;
        default:
            break;
        }
    }
    // Runs after all edges are taken, so an alClient child gets the final rest even if it was
    // created first. The max keeps its size from going below zero when the strips use up the area.
    for (const auto& child : children_) {
        TControl& c = *child;
        if (c.align_ == TAlign::alClient) {
            c.widget_->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
        } else if (c.align_ == TAlign::alNone && (c.anchors_ & (akRight | akBottom)) != 0) {
            // Starts from the stored bounds, which Realign() itself never changes. Take top 10,
            // height 40 and a client height of 100, so a bottom gap of 50. When the height grows
            // to 150, akTop with akBottom gives a height of 150 - 50 - 10 = 90, and akBottom alone
            // gives a top of 150 - 50 - 40 = 60. Controls with neither akRight nor akBottom skip
            // this and stay where they were put.
            int x = c.left_, y = c.top_, w = c.width_, h = c.height_;
            if (c.anchors_ & akRight) {
                if (c.anchors_ & akLeft)
                    w = std::max(0, ClientWidth() - c.rightGap_ - x);
                else
                    x = ClientWidth() - c.rightGap_ - w;
            }
            if (c.anchors_ & akBottom) {
                if (c.anchors_ & akTop)
                    h = std::max(0, ClientHeight() - c.bottomGap_ - y);
                else
                    y = ClientHeight() - c.bottomGap_ - h;
            }
            c.widget_->setGeometry(x, y, w, h);
        }
    }
    realigning_ = false;
}

// --- TPanel ---------------------------------------------------------------

TPanel::TPanel(TWinControl* parent, std::string name)
    : TWinControl(parent, new QWidget, std::move(name))
{
    // Waits for the constructor body, when the base has stored the widget to be watched.
    installResizeWatch();
}

// --- TLabel ---------------------------------------------------------------

TLabel::TLabel(TWinControl* parent, std::string name, const std::string& caption)
    : TControl(parent, new QLabel, std::move(name))
{
    // Without this Qt guesses the format and could read a caption with tags in it as rich text.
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
    // An empty caption leaves the accessible name as it was.
    if (!caption.empty())
        widget()->setAccessibleName(toQt(caption));
}

std::string TLabel::Caption() const
{
    return fromQt(label()->text());
}

// Qt holds both directions in one set of flags, so SetLayout() is run again with the stored layout
// to combine them.
void TLabel::SetAlignment(TAlignment alignment)
{
    alignment_ = alignment;
    SetLayout(layout_);
}

void TLabel::SetLayout(TTextLayout layout)
{
    layout_ = layout;
    // One horizontal and one vertical flag are joined: taCenter with tlBottom gives AlignHCenter |
    // AlignBottom.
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

// When turned off, Color() is read while the parent's colour still counts. The label keeps the
// colour it showed, now as its own, and no longer follows the parent.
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
    // Hides the hint that ShowInputError() may have left. The description carries the state to a
    // screen reader, which cannot tell it from the colour.
    indicator.SetShowHint(false);
    indicator.SetAccessibleDescription(on ? "on" : "off");
}

void ShowInputError(TLabel& indicator, const std::string& error)
{
    // Blank rather than a stale reading that could pass for a good one.
    indicator.SetParentColor(true);
    indicator.SetHint(error);
    indicator.SetShowHint(true);
    indicator.SetAccessibleDescription(error);
}

// --- TButton --------------------------------------------------------------

TButton::TButton(TWinControl* parent, std::string name, const std::string& caption)
    : TControl(parent, new PushButton, std::move(name))
{
    auto* button = static_cast<QPushButton*>(widget());
    button->setText(toQt(caption));
    // Return, Space and the mouse all end in clicked, so OnClick has one way in from the widget.
    QObject::connect(button, &QPushButton::clicked, [this] { FireNotify(OnClick, this); });
}

void TButton::SetCaption(const std::string& caption)
{
    static_cast<QPushButton*>(widget())->setText(toQt(caption));
}

std::string TButton::Caption() const
{
    return fromQt(static_cast<QPushButton*>(widget())->text());
}

void TButton::SetDefault(bool isDefault)
{
    static_cast<QPushButton*>(widget())->setDefault(isDefault);
}

bool TButton::Default() const
{
    return static_cast<QPushButton*>(widget())->isDefault();
}

// Calls OnClick directly and does not touch the widget, so no clicked signal is sent and the
// handler runs once.
void TButton::Click()
{
    FireNotify(OnClick, this);
}

// --- TSpeedButton ---------------------------------------------------------

TSpeedButton::TSpeedButton(TWinControl* parent, std::string name)
    : TControl(parent, new QToolButton, std::move(name))
{
    auto* button = static_cast<QToolButton*>(widget());
    button->setCheckable(true);
    // A speed button is a mouse tool: Tab passes it by, and Space never
    // switches a relay that the operator did not point at.
    button->setFocusPolicy(Qt::NoFocus);
    // Down must read at a glance across the room: sunken and dark, not the
    // faint shade of the desktop style.
    button->setStyleSheet("QToolButton { border: 1px solid #8a8a8a; border-radius: 2px;"
                          " background: palette(button); }"
                          "QToolButton:checked { border: 2px inset #3c4a5c;"
                          " background: #5b7fa8; }");
    // Every way of pressing it (a click, the toggle action of a screen reader
    // or an automation client) flips Qt's check state first. The button's own
    // rule decides instead: the state is put back and Click() applies it, so
    // that OnClick always runs and Down never differs from what is shown.
    // Changes made from code come with signals blocked and do not get here.
    QObject::connect(button, &QToolButton::toggled, [this] {
        // Must come before Click(), which decides from down_. With AllowAllUp off, pressing the
        // button that is already down makes Qt uncheck it; this checks it again, Click() leaves it
        // down, and OnClick still runs.
        showState();
        Click();
    });
}

void TSpeedButton::Click()
{
    // Group 0 means a plain push button: down_ stays as it is and only OnClick runs. In other
    // groups a press puts the button down, and a second press lifts it only if AllowAllUp is set.
    if (GroupIndex != 0) {
        if (!down_)
            SetDown(true);
        else if (AllowAllUp)
            SetDown(false);
    }
    FireNotify(OnClick, this);
}

void TSpeedButton::SetDown(bool down)
{
    down_ = down;
    showState();
    if (!down || GroupIndex == 0 || !Parent())
        return;
    // At most one button of a group stays down among the children of one parent; the same
    // GroupIndex under another parent is a separate group. The others are lifted directly, so
    // their OnClick does not run.
    for (const auto& sibling : Parent()->Controls()) {
        auto* other = dynamic_cast<TSpeedButton*>(sibling.get());
        if (other && other != this && other->GroupIndex == GroupIndex && other->down_) {
            other->down_ = false;
            other->showState();
        }
    }
}

void TSpeedButton::showState()
{
    auto* button = static_cast<QToolButton*>(widget());
    // Blocked until the function returns, because setChecked() would otherwise send toggled and
    // lead back into Click().
    const QSignalBlocker block(button);
    button->setChecked(down_);
}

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

void TCheckBox::Click()
{
    SetChecked(!Checked());
}

// --- TEdit ----------------------------------------------------------------

TEdit::TEdit(TWinControl* parent, std::string name, const std::string& text)
    : TControl(parent, new LineEdit(AutoSelect), std::move(name))
{
    SetText(text);
}

QLineEdit* TEdit::edit() const
{
    return static_cast<QLineEdit*>(widget());
}

void TEdit::SetText(const std::string& text)
{
    edit()->setText(toQt(text));
}

std::string TEdit::Text() const
{
    return fromQt(edit()->text());
}

void TEdit::SetSelStart(int position)
{
    edit()->deselect();
    edit()->setCursorPosition(position);
}

int TEdit::SelStart() const
{
    // With a selection the caret may stand at either end, so the start is asked for: with
    // characters 1 to 4 selected this gives 1 even if the caret is at 4.
    return edit()->hasSelectedText() ? edit()->selectionStart() : edit()->cursorPosition();
}

// --- TStrings -------------------------------------------------------------

std::string TStrings::Text() const
{
    // Ends every line with a line break, the last one too, so SetText() of a radio group reads the
    // same lines back, empty ones included.
    std::string text;
    for (int i = 0; i < Count(); ++i)
        text += Strings(i) + "\r\n";
    return text;
}

std::vector<std::string> TStrings::ToVector() const
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        lines.push_back(Strings(i));
    return lines;
}

// Always throws; callers rely on it not returning and go on without a return of their own.
void TStrings::IndexError(int index)
{
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

// --- TRadioGroup ----------------------------------------------------------

TRadioGroup::TRadioGroup(TWinControl* parent, std::string name, const std::string& caption)
    : TWinControl(parent, new QGroupBox, std::move(name))
{
    box()->setTitle(toQt(caption));
    box()->setAccessibleName(toQt(caption));
    // This layout places the buttons. They are not in children_, so Realign() does not touch them.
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

// Replaces the walk over child controls, since the buttons belong to the Qt group alone.
void TRadioGroup::collectTabStops(std::vector<QWidget*>& stops) const
{
    for (QAbstractButton* button : buttons_->buttons())
        stops.push_back(button);
}

// Starts again from nothing after every change of Items, which keeps ids, order and captions in
// step with the lines. The choice goes with the old buttons, so ItemIndex() is -1 until it is set
// again.
void TRadioGroup::rebuildButtons()
{
    for (QAbstractButton* button : buttons_->buttons()) {
        buttons_->removeButton(button);
        delete button;
    }
    auto* layout = static_cast<QVBoxLayout*>(box()->layout());
    for (int i = 0; i < static_cast<int>(Items.lines_.size()); ++i) {
        auto* button = new QRadioButton(toQt(Items.lines_[static_cast<std::size_t>(i)]));
        buttons_->addButton(button, i);
        layout->addWidget(button);
    }
    // Made after the controls that follow the group, the new buttons would
    // otherwise come last when the operator tabs through the window.
    tabStopsChanged();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (index < -1 || index >= Items.Count())
        TStrings::IndexError(index);
    if (index == -1) {
        // While the group is exclusive Qt refuses to uncheck the chosen button, so exclusiveness
        // is off for the length of the loop.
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
    // Qt gives -1 when no button is checked, the same value that SetItemIndex() takes for no
    // choice.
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
    // Each call rebuilds all the buttons; SetText() does so once for a whole list.
    group_.rebuildButtons();
}

// Takes lines ended by \n or \r\n. For "x\r\ny" the first line is cut at the \n and loses its \r,
// and the search for the second finds no newline and runs to the end of the text. Empty text
// clears the group.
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
