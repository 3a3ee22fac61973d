#include "report.h"

#include <windows.h>

#include <iostream>

namespace startup {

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
    const std::string caption(title);
    const std::string text(message);
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

} // namespace startup
