// Forms and the application object.
#pragma once

#include "forms/controls.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace forms {

enum class TPosition { poDesigned, poScreenCenter, poOwnerFormCenter };
enum class TFormBorderStyle { bsSizeable, bsSingle, bsSizeToolWin };
enum class TCloseAction { caNone, caHide, caFree };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class FormWidget;

// A top-level window. Width and Height are the outer size of the window as
// the designer gave it; the client area is that less a standard frame.
class TForm : public TWinControl {
public:
    explicit TForm(std::string name);
    ~TForm() override;

    void SetCaption(const std::string& caption);
    std::string Caption() const;
    void SetOuterSize(int width, int height);
    void SetPosition(TPosition position);
    void SetBorderStyle(TFormBorderStyle style);

    void Show(); // visible and in front
    // Where Position puts the form on its first showing, done now (once):
    // for a window to go beside it before it is shown.
    void PlaceOnScreen();
    void Hide();
    void BringToFront();
    void Close(); // as the close box does

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

    // Width and height of the frame that a desktop adds around the client
    // area of a sizeable window.
    static constexpr int FrameWidth = 16;
    static constexpr int FrameHeight = 39;

private:
    friend class FormWidget;
    friend class TApplication;
    // Tab visits the controls in the order the form made them, depth first,
    // whatever order their widgets came into being.
    void applyTabOrder() const override;
    void handleCloseRequest(); // the close box or Close()
    TPosition position_ = TPosition::poDesigned;
    bool placed_ = false;
};

struct ErrorBoxRecord {
    std::string caption;
    std::string text;
};

class TApplication {
public:
    TApplication();
    ~TApplication();

    void Initialize();
    void SetTitle(const std::string& title);
    const std::string& Title() const { return title_; }
    // Names the desktop entry the program is started from (its file name less
    // ".desktop") and gives every window the icon of that name: the desktop
    // theme's when installed, else the copy built in as :/icons/<id>.svg.
    void SetDesktopEntry(const std::string& id);

    // Makes a form owned by the application and stores it in reference before
    // its OnCreate runs. The first form made is the main window: closing it
    // ends the program.
    template <class T> void CreateForm(T*& reference)
    {
        auto form = std::make_unique<T>();
        reference = form.get();
        adopt(std::move(form));
    }

    TForm* MainForm() const { return mainForm_; }
    // The hidden window that owns the message boxes.
    QWidget* Handle() const { return handle_.get(); }

    // Shows the main form and runs the message loop until it closes.
    int Run();
    // Run() ends its message loop as soon as the main form is up and the
    // queued work of its showing is done, with status 0: for start-up
    // measurements and smoke runs, which want the way up and nothing after.
    void QuitWhenShown() { quitWhenShown_ = true; }
    void Terminate();
    void ProcessMessages();

    // The standard error box: error icon, OK, the title as caption and the
    // message with a full stop added.
    void ShowException(const std::exception& error);

    // Frees a form once the current handler has returned.
    void Release(TForm* form);
    // Frees a form at once.
    void Free(TForm* form);

private:
    void adopt(std::unique_ptr<TForm> form);
    std::string title_;
    std::unique_ptr<QWidget> handle_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    bool quitWhenShown_ = false;
};

// The one application object of the program; made by the first use.
TApplication& Application();

// Test seam: replaces the application object by a fresh one, freeing every
// form of the old one.
void ResetApplication();

} // namespace forms
