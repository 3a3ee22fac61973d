// Messages posted by number to a window, from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace forms {

using HWND = void*;
using UINT = unsigned;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

inline constexpr UINT WM_USER = 0x0400;

// A hidden window with no parent that receives posted messages and hands
// them, on the GUI thread and in the order posted, to its handler. Messages
// still queued when the window is destroyed are dropped.
class TMessageWindow {
public:
    using Handler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

    explicit TMessageWindow(Handler handler); // on the GUI thread
    ~TMessageWindow();
    TMessageWindow(const TMessageWindow&) = delete;
    TMessageWindow& operator=(const TMessageWindow&) = delete;

    HWND Handle() const { return handle_; }

private:
    struct Receiver;
    HWND handle_;
    std::unique_ptr<Receiver> receiver_;
};

// Thread-safe. Fails (FALSE) for a window that does not exist (any more).
int PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace forms
