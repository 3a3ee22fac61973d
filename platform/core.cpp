/*
 * Gives out handles for kernel objects and carries the open, close, modem-line, sleep and clock
 * calls from their Windows shape to the installed backend and the standard clocks. An open goes
 * through the current backend to a device, which then enters the handle table; later calls look
 * the device up by its handle and turn its status into a BOOL and a last error. Two pieces of
 * state are process-wide, the table and the backend slot, each under its own mutex, while the last
 * error belongs to the calling thread. A backend has to be installed before an open can succeed.
 */
#include "handles.h"
#include "system.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {

namespace {

// One per thread, so a failing call on one thread leaves the code that another is about to read
// alone.
thread_local win::DWORD lastError = win::ERROR_SUCCESS;

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Handles count up in steps of four from here, like the kernel's, and are
    // never handed out twice.
    std::uintptr_t next = 0x100;
};

// Built on the first call, which the language makes safe between threads, so even code that runs
// during static initialisation finds a finished table.
HandleTable& table()
{
    static HandleTable instance;
    return instance;
}

struct BackendSlot {
    std::mutex mutex;
    std::shared_ptr<Backend> backend;
};

BackendSlot& backendSlot()
{
    static BackendSlot instance;
    return instance;
}

// Sorts out the two values that never name an object before the table's lock is taken.
bool isPlausibleHandle(win::HANDLE handle)
{
    return handle != nullptr && handle != win::INVALID_HANDLE_VALUE;
}

} // namespace

win::HANDLE registerObject(std::shared_ptr<KernelObject> object)
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    // The first object gets 0x100, the next 0x104; the counter moves under the lock, so two
    // threads cannot draw the same value.
    const auto value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<win::HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupObject(win::HANDLE handle)
{
    if (!isPlausibleHandle(handle))
        return nullptr;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    // The caller gets a reference of its own, so the object outlives a CloseHandle on another
    // thread until this caller lets go.
    return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> unregisterObject(win::HANDLE handle)
{
    if (!isPlausibleHandle(handle))
        return nullptr;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end())
        return nullptr;
    // Moved out before the erase, so the entry's reference passes to the caller and the object's
    // destructor cannot run under the table's lock.
    auto object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

void installBackend(std::shared_ptr<Backend> backend)
{
    auto& slot = backendSlot();
    std::lock_guard lock(slot.mutex);
    slot.backend = std::move(backend);
}

std::shared_ptr<Backend> currentBackend()
{
    auto& slot = backendSlot();
    std::lock_guard lock(slot.mutex);
    return slot.backend;
}

std::optional<unsigned> parseComPortPath(std::string_view path)
{
    constexpr std::string_view prefix = "\\\\.\\COM";
    const auto sameLetter = [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    };
    // Letter case is folded for ASCII only, independent of the locale; the size test keeps the
    // comparison from running past a short path.
    if (path.size() < prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), path.begin(), sameLetter))
        return std::nullopt;
    const auto digits = path.substr(prefix.size());
    // The first digit decides several refusals: "COM0", "COM07" and "COM+3" all stop here.
    if (digits.empty() || digits.front() < '1' || digits.front() > '9')
        return std::nullopt;
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Both tests are needed: 4294967296 overflows and sets ec, while "3x" parses as 3 but leaves
    // end short of the text's end. "12" passes both and gives 12.
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

} // namespace platform

namespace win {

DWORD GetLastError()
{
    return platform::lastError;
}

void SetLastError(DWORD dwErrCode)
{
    platform::lastError = dwErrCode;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/)
{
    // Serial ports are only ever opened, never created.
    if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Stands if a backend returns null without setting a code: the open still fails, and the last
    // error becomes 0.
    platform::Status error = platform::failedWithoutCode;
    // Until the program's start-up has chosen where ports live, there are
    // none.
    const auto backend = platform::currentBackend();
    if (!backend) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto device =
        backend->openPort({lpFileName, dwDesiredAccess, dwShareMode, dwFlagsAndAttributes}, error);
    if (!device) {
        SetLastError(platform::lastErrorOf(error));
        return INVALID_HANDLE_VALUE;
    }
    // Set before the object is registered, so no call through the handle can meet the device with
    // the flag still at its default.
    device->overlappedIo = (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    const HANDLE handle = platform::registerObject(std::move(device));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL CloseHandle(HANDLE hObject)
{
    // Out of the table first: of two threads closing the same handle, one gets the object and the
    // other ERROR_INVALID_HANDLE, so handleClosed runs once. The local reference keeps the object
    // alive through the two steps below.
    const auto object = platform::unregisterObject(hObject);
    if (!object)
        return platform::finish(ERROR_INVALID_HANDLE);
    object->handleClosed();
    platform::forgetTransfersOf(object.get());
    return platform::finish(ERROR_SUCCESS);
}

BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc)
{
    const auto device = platform::objectAs<platform::SerialDevice>(hFile);
    if (!device)
        return FALSE;
    // The four functions are the consecutive values 3 to 6, so a range test covers them. A bad
    // handle is reported before a bad function, with the last error already set by objectAs.
    if (dwFunc < SETRTS || dwFunc > CLRDTR)
        return platform::finish(ERROR_INVALID_PARAMETER);
    return platform::finish(device->escape(dwFunc));
}

BOOL GetCommModemStatus(HANDLE hFile, DWORD* lpModemStat)
{
    const auto device = platform::objectAs<platform::SerialDevice>(hFile);
    if (!device)
        return FALSE;
    if (lpModemStat == nullptr)
        return platform::finish(ERROR_INVALID_PARAMETER);
    const platform::ModemStatusRead read = device->modemStatus();
    // Success is judged by the bits and not by the code, since a failed read may carry the code 0,
    // which finish would turn into TRUE. The caller's variable stays untouched on failure.
    SetLastError(read.bits ? ERROR_SUCCESS : platform::lastErrorOf(read.error));
    if (!read.bits)
        return FALSE;
    *lpModemStat = *read.bits;
    return TRUE;
}

void Sleep(DWORD dwMilliseconds)
{
    // Until the time on the performance counter's clock, never early: a
    // system may round a sleep down (Windows's end up to a millisecond short
    // by this clock), and the C++ library does not sleep again on a steady
    // clock.
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    // Each pass sleeps only for what is left. With 0 milliseconds the time has already come, so
    // the body does not run.
    for (auto now = Clock::now(); now < until; now = Clock::now())
        std::this_thread::sleep_for(until - now);
    SetLastError(ERROR_SUCCESS);
}

// The performance counter counts nanoseconds of the monotonic clock.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    if (lpFrequency == nullptr)
        return platform::finish(ERROR_INVALID_PARAMETER);
    lpFrequency->QuadPart = std::chrono::steady_clock::period::den;
    // Ticks divided by the frequency give seconds only if a tick is one whole fraction 1/den of a
    // second.
    static_assert(std::chrono::steady_clock::period::num == 1);
    return platform::finish(ERROR_SUCCESS);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    if (lpPerformanceCount == nullptr)
        return platform::finish(ERROR_INVALID_PARAMETER);
    // Counted from the clock's own epoch, so only differences mean anything: 5,000,000 ticks at a
    // frequency of 1,000,000,000 are 5 ms.
    lpPerformanceCount->QuadPart = std::chrono::steady_clock::now().time_since_epoch().count();
    return platform::finish(ERROR_SUCCESS);
}

void GetLocalTime(SYSTEMTIME* lpSystemTime)
{
    if (lpSystemTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    // Read once for both the calendar fields and the milliseconds; two readings could straddle a
    // second and pair the old second with the new fraction.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    const std::tm local = platform::localCalendarTime(seconds);
    // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1. Weekdays need
    // no shift: both sides count Sunday as 0.
    lpSystemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(local.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(local.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(local.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(local.tm_sec);
    lpSystemTime->wMilliseconds = static_cast<WORD>(millis);
    SetLastError(ERROR_SUCCESS);
}

} // namespace win
