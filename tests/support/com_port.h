// What the suites that talk to ports through the OS layer do again and
// again: open a COM port as the programs open theirs, and wait on an
// overlapped transfer.
#pragma once

#include "platform/win.h"

#include <string>

namespace testsupport {

// Opens a port by its device name ("\\.\COM3") for reading and writing, not
// shared; overlapped unless told otherwise.
inline win::HANDLE openPort(const std::string& device, win::DWORD flags = win::FILE_FLAG_OVERLAPPED)
{
    return win::CreateFileA(device.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                            win::OPEN_EXISTING, flags, nullptr);
}

// The same by the port's name ("COM3") or its number (3).
inline win::HANDLE openCom(const std::string& name, win::DWORD flags = win::FILE_FLAG_OVERLAPPED)
{
    return openPort("\\\\.\\" + name, flags);
}
inline win::HANDLE openCom(unsigned number, win::DWORD flags = win::FILE_FLAG_OVERLAPPED)
{
    return openCom("COM" + std::to_string(number), flags);
}

// An overlapped record with its own manual-reset event.
struct Overlapped {
    Overlapped() { record.hEvent = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr); }
    ~Overlapped() { win::CloseHandle(record.hEvent); }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    bool signalled(win::DWORD milliseconds) const
    {
        return win::WaitForSingleObject(record.hEvent, milliseconds) == win::WAIT_OBJECT_0;
    }

    win::OVERLAPPED record{};
};

} // namespace testsupport
