#include "report.h"

#include <windows.h>

#include <iostream>
#include <string>
#include <system_error>
#include <thread>

namespace startup {

namespace {

// The box runs its message loop on a thread of its own while this one waits
// without handling a message: a box's loop delivers every message of its
// thread, the window timers of a burn-in driving the board among them, and a
// handler of one may fail again inside it.
void showBox(const std::string& caption, const std::string& text)
{
    const auto box = [&] {
        MessageBoxA(nullptr, text.c_str(), caption.c_str(),
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    };
    try {
        std::thread(box).join();
    } catch (const std::system_error&) {
        box(); // no thread to be had: shown here rather than not at all
    }
}

} // namespace

void reportFailure(std::string_view title, std::string_view message)
{
    // A window program gets a standard error stream only when whoever
    // started it handed it one: a redirection, a pipe, a console.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE &&
        GetFileType(error) != FILE_TYPE_UNKNOWN) {
        std::cerr << title << ": " << message << '\n';
        return;
    }
    showBox(std::string(title), std::string(message));
}

} // namespace startup
