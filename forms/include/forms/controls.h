// Window components in the manner of a classic form designer, on Qt Widgets.
//
// A form holds its controls as named members, places them with Left, Top,
// Width, Height and Align, and binds handlers to assignable events. Every
// handler runs through the application's guard: an exception that escapes it
// ends that handler and shows the standard error box; the program goes on.
#pragma once

#include "forms/sysutils.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class QLabel;
class QPushButton;
class QToolButton;
class QCheckBox;
class QLineEdit;
class QGroupBox;
class QButtonGroup;

namespace forms {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Colours are 0x00BBGGRR, so 255 is red. System colours have the high byte
// set and follow the desktop's palette.
using TColor = std::int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000Fu);
inline constexpr TColor clWindow = static_cast<TColor>(0xFF000005u);

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayout { tlTop, tlCenter, tlBottom };

enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

class TWinControl;

// Runs a handler under the application's guard (see above).
void InvokeHandler(const std::function<void()>& handler);
void FireNotify(const TNotifyEvent& event, TObject* sender);

class TControl : public TObject {
public:
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    QWidget* widget() const { return widget_; }
    TWinControl* Parent() const { return parent_; }
    const std::string& Name() const { return name_; }

    void SetBounds(int left, int top, int width, int height);
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    void SetAlign(TAlign align);
    TAlign Align() const { return align_; }
    void SetAnchors(TAnchors anchors);

    void SetVisible(bool visible);
    bool Visible() const { return visible_; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    void SetColor(TColor color); // also ends ParentColor
    TColor Color() const;        // the parent's colour while ParentColor is set
    void SetParentColor(bool parentColor);
    bool ParentColor() const { return parentColor_; }

    void SetHint(const std::string& hint);
    const std::string& Hint() const { return hint_; }
    void SetShowHint(bool showHint);
    bool ShowHint() const { return showHint_; }

    // What screen readers and automation clients call the control; controls
    // with a caption or text use it unless this is set.
    void SetAccessibleName(const std::string& name);
    // What the control shows beyond its name, for a control that shows it
    // only in colour.
    void SetAccessibleDescription(const std::string& description);

    int Tag = 0;

protected:
    TControl(TWinControl* parent, QWidget* widget, std::string name);
    void applyPalette();
    virtual void applyGeometry();
    // The widgets that Tab visits in this control, in order. A control is
    // visited where it stands among its siblings, as the designer made them.
    virtual void collectTabStops(std::vector<QWidget*>& stops) const;
    // The tab stops of this control changed: the window it stands in puts
    // them in order.
    void tabStopsChanged();
    // Puts the tab stops of the window in order, asked of the control at the
    // top of the chain of parents. Only a window has an order to keep: the
    // form does it; a control that stands in no window does nothing.
    virtual void applyTabOrder() const {}

private:
    friend class TWinControl;
    QPointer<QWidget> widget_;
    TWinControl* parent_;
    std::string name_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    TAlign align_ = TAlign::alNone;
    TAnchors anchors_ = akLeft | akTop;
    // Distances to the parent's right and bottom edges, kept for anchors.
    int rightGap_ = 0, bottomGap_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    TColor color_ = clBtnFace;
    bool parentColor_ = true;
    std::string hint_;
    bool showHint_ = false;
};

// A control that holds other controls and arranges its aligned children.
class TWinControl : public TControl {
public:
    ~TWinControl() override;

    // Creates a child control owned by this one.
    template <class T, class... Args> T* Add(Args&&... args)
    {
        auto child = std::make_unique<T>(this, std::forward<Args>(args)...);
        T* raw = child.get();
        children_.push_back(std::move(child));
        Realign();
        tabStopsChanged();
        return raw;
    }

    // The area inside the frame that children are placed in.
    virtual QWidget* clientWidget() const { return widget(); }
    int ClientWidth() const;
    int ClientHeight() const;
    void Realign();
    const std::vector<std::unique_ptr<TControl>>& Controls() const { return children_; }

protected:
    using TControl::TControl;
    void installResizeWatch();
    void collectTabStops(std::vector<QWidget*>& stops) const override;

private:
    std::vector<std::unique_ptr<TControl>> children_;
    bool realigning_ = false;
};

class TPanel : public TWinControl {
public:
    TPanel(TWinControl* parent, std::string name);
};

class TLabel : public TControl {
public:
    TLabel(TWinControl* parent, std::string name, const std::string& caption = {});
    void SetCaption(const std::string& caption);
    std::string Caption() const;
    void SetAlignment(TAlignment alignment);
    void SetLayout(TTextLayout layout);
    // An opaque label fills its rectangle with its colour: the input indicators.
    void SetTransparent(bool transparent);

private:
    QLabel* label() const;
    TAlignment alignment_ = TAlignment::taLeftJustify;
    TTextLayout layout_ = TTextLayout::tlTop;
};

// A label used as an input indicator, a square without text: red for an
// input that is on, black for one that is off, and blank (its parent's colour)
// with the error as its hint when the input could not be read. Each look is
// also its accessible description, since colour alone tells a screen reader
// nothing.
void ShowInputOn(TLabel& indicator, bool on);
void ShowInputError(TLabel& indicator, const std::string& error);

class TButton : public TControl {
public:
    TButton(TWinControl* parent, std::string name, const std::string& caption);
    void SetCaption(const std::string& caption);
    std::string Caption() const;
    void SetDefault(bool isDefault);
    bool Default() const;
    // Presses the button as the operator would.
    void Click();

    TNotifyEvent OnClick;
};

// A button that stays down. Alone in its group with AllowAllUp, each click
// toggles it; then OnClick runs and sees the new state. Setting Down from code
// calls nothing.
class TSpeedButton : public TControl {
public:
    TSpeedButton(TWinControl* parent, std::string name);
    void SetDown(bool down);
    bool Down() const { return down_; }
    int GroupIndex = 0;
    bool AllowAllUp = false;
    void Click();

    TNotifyEvent OnClick;

private:
    void showState();
    bool down_ = false;
};

// Setting Checked from code calls OnClick when the state changes, as a click
// does.
class TCheckBox : public TControl {
public:
    TCheckBox(TWinControl* parent, std::string name, const std::string& caption);
    void SetChecked(bool checked);
    bool Checked() const;
    std::string Caption() const;
    void Click();

    TNotifyEvent OnClick;

private:
    QCheckBox* box() const;
};

class TEdit : public TControl {
public:
    TEdit(TWinControl* parent, std::string name, const std::string& text = {});
    void SetText(const std::string& text);
    std::string Text() const;
    void SetSelStart(int position); // the caret; nothing selected
    int SelStart() const;
    bool AutoSelect = true; // select the whole text when the edit takes the focus

private:
    QLineEdit* edit() const;
};

// A list of lines in the manner of the framework's string lists.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual int Count() const = 0;
    // Throws EStringListError for an index outside the list.
    virtual std::string Strings(int index) const = 0;
    std::string operator[](int index) const { return Strings(index); }
    virtual void Add(const std::string& line) = 0;
    // The lines separated by CR LF, each line followed by one.
    std::string Text() const;
    [[noreturn]] static void IndexError(int index);
};

class LogView;

// The log of every program. A burn-in of a dead board logs a line per tick all
// weekend, so the lines are kept in compressed blocks rather than in a text
// document, a line costs a few bytes, and the view paints only the lines on
// screen: no step costs the log's length.
class TMemo : public TControl {
public:
    TMemo(TWinControl* parent, std::string name);
    enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
    void SetScrollBars(TScrollStyle style);
    // Not read-only, the operator may edit a line (double-click or type).
    void SetReadOnly(bool readOnly);

    // Lines.Add appends one line; the view follows the end while the
    // operator is at the end and stays put while they read further up. A
    // text with line breaks (CR LF, LF or CR) adds one line per piece.
    class MemoLines final : public TStrings {
    public:
        int Count() const override;
        std::string Strings(int index) const override;
        void Add(const std::string& line) override;

    private:
        friend class TMemo;
        explicit MemoLines(TMemo& memo) : memo_(memo) {}
        TMemo& memo_;
    } Lines{*this};

private:
    LogView* view() const;
};

// A captioned group of radio buttons in one column.
class TRadioGroup : public TWinControl {
public:
    TRadioGroup(TWinControl* parent, std::string name, const std::string& caption);
    std::string Caption() const;
    void SetItemIndex(int index); // -1: no selection
    int ItemIndex() const;

    class GroupItems final : public TStrings {
    public:
        int Count() const override;
        std::string Strings(int index) const override;
        void Add(const std::string& line) override;
        // Replaces the items by the lines of a text broken by CR LF; a final
        // line break makes no empty item.
        void SetText(const std::string& text);

    private:
        friend class TRadioGroup;
        explicit GroupItems(TRadioGroup& group) : group_(group) {}
        TRadioGroup& group_;
        std::vector<std::string> lines_;
    } Items{*this};

protected:
    void collectTabStops(std::vector<QWidget*>& stops) const override;

private:
    void rebuildButtons();
    QGroupBox* box() const;
    QButtonGroup* buttons_ = nullptr;
};

} // namespace forms
