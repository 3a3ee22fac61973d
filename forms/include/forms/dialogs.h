// Message boxes.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

namespace forms {

using UINT = unsigned;

inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_OKCANCEL = 0x01;
inline constexpr UINT MB_YESNO = 0x04;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// A modal message box owned by owner. Only the owner's window is blocked: with
// the application's hidden window as owner, every other window stays usable,
// and the box's message loop keeps timers ticking. Esc and the close box give
// IDCANCEL when there is a Cancel button.
int MessageBoxA(QWidget* owner, const std::string& text, const std::string& caption, UINT type);

// Told of every answer given to a message box (the simulated bench listens
// here to re-cable itself as an operator would).
using MessageBoxObserver =
    std::function<void(const std::string& text, const std::string& caption, int answer)>;
void SetMessageBoxObserver(MessageBoxObserver observer);

} // namespace forms
