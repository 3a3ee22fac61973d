// The rules that the OS layer keeps for every backend: handle validity, the
// per-thread last error, the port name form and the clocks.
#include "platform/backend.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

using namespace win;

namespace {

// A backend whose one port, COM7, counts what reaches it.
struct Counters {
    // Each count goes up only when a call gets as far as the device, so a call that is refused
    // above it leaves them as they were.
    int escapes = 0;
    int statusReads = 0;
    int closes = 0;
};

// The open hands the device over as a unique_ptr and the test never holds it, so the counts live
// in a block shared with the backend. They can still be read after the device has gone.
class CountingDevice final : public platform::SerialDevice {
public:
    explicit CountingDevice(std::shared_ptr<Counters> counters) : counters_(std::move(counters)) {}
    platform::Status escape(DWORD) override
    {
        // Any function code succeeds here, so a refusal that a test sees must come from the layer
        // above the device.
        ++counters_->escapes;
        return ERROR_SUCCESS;
    }
    platform::ModemStatusRead modemStatus() override
    {
        ++counters_->statusReads;
        return {MS_CTS_ON, ERROR_SUCCESS};
    }
    void handleClosed() override { ++counters_->closes; }

private:
    std::shared_ptr<Counters> counters_;
};

class CountingBackend final : public platform::Backend {
public:
    std::unique_ptr<platform::SerialDevice> openPort(const platform::OpenRequest& request,
                                                     platform::Status& error) override
    {
        // An unreadable path gives an empty optional, which also compares unequal to 7, so
        // malformed names and other port numbers both end here.
        if (platform::parseComPortPath(request.path) != 7u) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        // All devices opened in one test share the backend's counters, so the counts add up over
        // several opens.
        return std::make_unique<CountingDevice>(counters);
    }
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();
};

class Core : public testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test starts with a fresh backend and
    // counts of zero. TearDown uninstalls it, so that no later test opens ports on it.
    void SetUp() override { platform::installBackend(backend); }
    void TearDown() override { platform::installBackend(nullptr); }

    HANDLE open(const char* name = "\\\\.\\COM7")
    {
        return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }

    std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();
};

// The prefix in any case, as Windows takes device names; the number as strict
// as ever.
TEST(ComPortPath, OnlyTheDeviceNamespaceFormNamesAPort)
{
    struct Case {
        const char* path;
        std::optional<unsigned> number;
    };
    // The number must be in its one plain spelling: no zero, sign, blank, leading zero or trailing
    // text. 4294967295 is the largest value of a 32-bit unsigned and is taken; 4294967296 would
    // wrap round to 0 and has to be refused.
    const Case cases[] = {
        {"\\\\.\\COM1", 1u},
        {"\\\\.\\COM12", 12u},
        {"\\\\.\\COM255", 255u},
        {"\\\\.\\COM4294967295", 4294967295u},
        {"\\\\.\\COM0", {}},
        {"\\\\.\\COM01", {}},
        {"\\\\.\\COM-1", {}},
        {"\\\\.\\COM+1", {}},
        {"\\\\.\\COM3x", {}},
        {"\\\\.\\COM", {}},
        {"\\\\.\\COM 3", {}},
        {"\\\\.\\com3", 3u},
        {"\\\\.\\Com12", 12u},
        {"\\\\.\\cOM01", {}},
        {"\\\\.\\com-1", {}},
        {"\\\\.\\con3", {}},
        {"\\\\.\\co", {}},
        {"COM3", {}},
        {"\\\\.\\COM4294967296", {}},
        {"\\\\.\\..\\COM3", {}},
        {"/dev/ttyS0", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::parseComPortPath(c.path), c.number) << c.path;
}

TEST_F(Core, EverySuccessfulCallClearsTheLastError)
{
    // A stale code is planted first, so the check fails if a successful call merely leaves the
    // last error alone.
    SetLastError(1234);
    const HANDLE handle = open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    DWORD status = 0;
    // The order matters: CloseHandle comes last because the handle is dead after it. The second
    // call fills the status that is checked after the loop.
    for (const auto& call : std::initializer_list<std::function<BOOL()>>{
             [&] { return EscapeCommFunction(handle, SETDTR); },
             [&] { return GetCommModemStatus(handle, &status); },
             [&] { return CloseHandle(handle); }}) {
        SetLastError(1234);
        EXPECT_TRUE(call());
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    }
    EXPECT_EQ(status, MS_CTS_ON);
}

TEST_F(Core, InvalidAndClosedHandlesAreRefusedWithoutReachingTheDevice)
{
    // This close does reach the device and sets the count to 1, the baseline for the check after
    // the loop.
    const HANDLE closed = open();
    ASSERT_TRUE(CloseHandle(closed));
    ASSERT_EQ(backend->counters->closes, 1);

    // All ones, zero, a handle that was once good and a number that no open gave out must all be
    // refused alike.
    for (const HANDLE handle : {INVALID_HANDLE_VALUE, HANDLE{nullptr}, closed,
                                reinterpret_cast<HANDLE>(std::uintptr_t{0x12345678})}) {
        // The device would report MS_CTS_ON, so 77 still being there shows that nothing was
        // written.
        DWORD status = 77;
        // Cleared before each call, or the code left by the previous refusal would satisfy the
        // next check.
        SetLastError(0);
        EXPECT_FALSE(EscapeCommFunction(handle, SETRTS));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(GetCommModemStatus(handle, &status));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(status, 77u) << "a refused read leaves the status alone";
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(backend->counters->escapes, 0);
    EXPECT_EQ(backend->counters->statusReads, 0);
    EXPECT_EQ(backend->counters->closes, 1) << "a second close does not reach the device";
}

TEST_F(Core, HandlesAreNeverZeroAllOnesOrReused)
{
    // The set keeps handles that are already closed. Each one is closed before the next open,
    // which gives reuse its chance, and a repeated value makes insert report false.
    std::set<HANDLE> seen;
    for (int i = 0; i < 1000; ++i) {
        const HANDLE handle = open();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(seen.insert(handle).second);
        CloseHandle(handle);
    }
}

TEST_F(Core, FailedOpenGivesTheBackendsCodeAndAnInvalidHandle)
{
    // COM8 is a well-formed name, so the refusal and its code come from the backend. The null name
    // gets a code that this backend never gives, so it is refused before the backend is asked.
    EXPECT_EQ(open("\\\\.\\COM8"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(open(nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Core, UnknownLineFunctionsAreRefused)
{
    const HANDLE handle = open();
    // The device accepts whatever it is given, so both the FALSE and the zero count below depend
    // on a check made before it.
    for (const DWORD function : {0u, 1u, 2u, 7u, 9u}) {
        EXPECT_FALSE(EscapeCommFunction(handle, function));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(backend->counters->escapes, 0);
    CloseHandle(handle);
}

TEST(LastError, BelongsToTheCallingThread)
{
    SetLastError(5);
    DWORD other = 0;
    // The join comes before either check, so the other thread has finished writing and its 1167
    // has had every chance to overwrite the 5 here.
    std::thread([&] {
        SetLastError(1167);
        other = GetLastError();
    }).join();
    EXPECT_EQ(other, 1167u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(Time, PerformanceCounterIsMonotonicAndCountsAtItsFrequency)
{
    LARGE_INTEGER frequency{}, before{}, after{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    Sleep(20);
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    // Checked before the division below. With a frequency of 10,000,000, a difference of 200,000
    // counts gives 20.0 ms.
    ASSERT_GT(frequency.QuadPart, 0);
    const double elapsedMs =
        1000.0 * double(after.QuadPart - before.QuadPart) / double(frequency.QuadPart);
    EXPECT_GE(elapsedMs, 20.0) << "Sleep never returns early";
}

TEST(Time, LocalTimeFieldsAreInRange)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The structure starts as all zeros, so the lower bounds on year, month and day fail if
    // nothing was filled in.
    EXPECT_GE(now.wYear, 2024);
    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
    EXPECT_GE(now.wDay, 1);
    EXPECT_LE(now.wDay, 31);
    EXPECT_LE(now.wHour, 23);
    EXPECT_LE(now.wMinute, 59);
    // 60 is let through for a leap second.
    EXPECT_LE(now.wSecond, 60);
    EXPECT_LE(now.wDayOfWeek, 6);
    EXPECT_LE(now.wMilliseconds, 999);
}

TEST(Time, LocalTimeIsTheClocksTimeInTheStationsZone)
{
    using namespace std::chrono;
    // Taken before the local time, so the difference below is the zone offset plus the short time
    // between the two readings.
    const auto before = system_clock::now();
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const year_month_day date{year{now.wYear}, month{now.wMonth}, day{now.wDay}};
    ASSERT_TRUE(date.ok());
    // Both sides count from Sunday as 0 to Saturday as 6. The date was checked first, since an
    // impossible one has no weekday.
    EXPECT_EQ(weekday{sys_days{date}}.c_encoding(), now.wDayOfWeek);

    // The fields read as if they were UTC lie a whole zone offset (a
    // multiple of a quarter hour, at most 14 hours) from the clock.
    const auto asIfUtc = sys_days{date} + hours{now.wHour} + minutes{now.wMinute} +
                         seconds{now.wSecond} + milliseconds{now.wMilliseconds};
    const auto offset = duration_cast<milliseconds>(asIfUtc - before);
    EXPECT_LE(abs(offset), hours{14});
    // At an offset of 5 h 30 min and 2 ms, rounding gives 330 minutes, or 22 quarters, and 2 ms
    // remain. An offset of 337 minutes also gives 22 quarters but leaves 7 minutes, which fails.
    const auto quarters = round<minutes>(offset) / minutes{15};
    EXPECT_LE(abs(offset - quarters * minutes{15}), seconds{5}) << offset.count() << " ms";
}

} // namespace
