// How a real-device backend turns its system's error codes into this
// layer's: one table per backend, a row per system code and a column per
// kind of call, since some codes mean different things to an open, a
// modem-line call and a data transfer.
#pragma once

#include "platform/win.h"

#include <cstddef>

namespace platform {

// What a failing system call was doing.
enum class CallKind { Open, Lines, Io };

template <class SystemCode> struct ErrorRow {
    SystemCode code;
    win::DWORD open;
    win::DWORD lines;
    win::DWORD io;
};

// The layer's code for a system code that a call of that kind failed with;
// `unlisted` for a code that the table does not name.
template <class SystemCode, std::size_t Rows>
constexpr win::DWORD translateError(const ErrorRow<SystemCode> (&table)[Rows], SystemCode code,
                                    CallKind call, win::DWORD unlisted)
{
    for (const ErrorRow<SystemCode>& row : table) {
        if (row.code != code)
            continue;
        switch (call) {
        case CallKind::Open:
            return row.open;
        case CallKind::Lines:
            return row.lines;
        case CallKind::Io:
            return row.io;
        }
    }
    return unlisted;
}

} // namespace platform
