// Events, mutexes and waits of the OS layer: what the serial reader and the
// GUI thread rely on when they share a buffer and wake each other.
#include "platform/win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace win;

namespace {

// A handle that is closed when the test ends, however it ends.
class Handle {
public:
    // Takes over the handle: the destructor closes it, also when a failed ASSERT_* returns from
    // the test early.
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle()
    {
        // A creation that failed gives null, and then there is nothing to close.
        if (h_ != nullptr)
            CloseHandle(h_);
    }
    // Two copies would close the same handle twice, so copying is ruled out.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

HANDLE makeEvent(bool manualReset, bool signalled)
{
    return CreateEventA(nullptr, manualReset ? TRUE : FALSE, signalled ? TRUE : FALSE, nullptr);
}

// What another thread gets from a wait.
DWORD waitElsewhere(HANDLE handle, DWORD milliseconds)
{
    // The join comes before the return, so the thread can write to this local by reference. A
    // mutex taken here is never released: its owner ends at once, and the next wait that gets the
    // mutex reports WAIT_ABANDONED_0.
    DWORD result = 0;
    std::thread([&] { result = WaitForSingleObject(handle, milliseconds); }).join();
    return result;
}

TEST(Events, ManualResetStaysSignalledForEveryWaiterUntilReset)
{
    Handle event(makeEvent(true, false));
    ASSERT_NE(event.get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event.get()));
    // Three successful waits in a row, the middle one on another thread, show that waiting does
    // not use up the signal; only ResetEvent does.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(waitElsewhere(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, AutoResetReleasesOneWaiterPerSet)
{
    Handle event(makeEvent(false, true));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT) << "the wait reset it";

    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        // The time limit lets the join below finish even if a wake-up is lost; the count then
        // shows it.
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event.get(), 5000) == WAIT_OBJECT_0)
                ++woken;
        });
    }
    // It doesn't matter if neither thread is waiting yet: the event stays signalled until one wait
    // takes it.
    SetEvent(event.get());
    // Setting an event that is already signalled adds nothing, so the second SetEvent must not
    // come before the first has been used up.
    while (woken.load() < 1)
        std::this_thread::yield();
    // Gives the other waiter time to wake wrongly before the count is checked.
    Sleep(30);
    EXPECT_EQ(woken.load(), 1) << "one set, one waiter";
    SetEvent(event.get());
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, AWaiterWakesWhenAnotherThreadSetsTheEvent)
{
    Handle event(makeEvent(true, false));
    std::thread setter([&] {
        Sleep(20);
        SetEvent(event.get());
    });
    // The event is manual-reset, so the wait succeeds whether it starts before or after the set.
    EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
    setter.join();
}

TEST(Mutexes, BelongToTheThreadThatTookThem)
{
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    ASSERT_NE(mutex.get(), nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    // Asked from another thread, because a wait by the owner would succeed again.
    EXPECT_EQ(waitElsewhere(mutex.get(), 20), WAIT_TIMEOUT);

    // Both start with values the checks below reject, so they pass only if the thread has really
    // written its results.
    DWORD releasedElsewhere = TRUE;
    DWORD errorElsewhere = 0;
    std::thread([&] {
        releasedElsewhere = ReleaseMutex(mutex.get());
        // The last error is kept per thread, so it has to be read on the thread whose call failed.
        errorElsewhere = GetLastError();
    }).join();
    EXPECT_FALSE(releasedElsewhere);
    EXPECT_EQ(errorElsewhere, ERROR_NOT_OWNER);

    ASSERT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(waitElsewhere(mutex.get(), 0), WAIT_OBJECT_0);
    // An abandoned wait still hands over ownership, which is why the release below succeeds.
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_ABANDONED_0)
        << "the other thread ended without releasing it";
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(Mutexes, AreRecursiveAndReleasedAsOftenAsTaken)
{
    Handle mutex(CreateMutexA(nullptr, TRUE, nullptr)); // taken once by creating it
    ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    // Creation and two waits make three holds. The releases in the loop leave 2, then 1, and other
    // threads are shut out both times; the release after the loop frees the mutex, and a fourth
    // one fails.
    for (int held = 3; held > 1; --held) {
        ASSERT_TRUE(ReleaseMutex(mutex.get()));
        EXPECT_EQ(waitElsewhere(mutex.get(), 0), WAIT_TIMEOUT) << "still held " << held - 1;
    }
    ASSERT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_FALSE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(Mutexes, AHandOverWakesTheWaiter)
{
    Handle mutex(CreateMutexA(nullptr, TRUE, nullptr));
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        got = WaitForSingleObject(mutex.get(), INFINITE) == WAIT_OBJECT_0;
        ReleaseMutex(mutex.get());
    });
    Sleep(20);
    // Holds even if the waiter has not started yet, so a slow start cannot fail the test.
    EXPECT_FALSE(got.load());
    ReleaseMutex(mutex.get());
    waiter.join();
    EXPECT_TRUE(got.load());
}

// Each test gets a fresh fixture: both events manual-reset and unsignalled, the mutex free.
class WaitMany : public testing::Test {
protected:
    Handle first{makeEvent(true, false)};
    Handle second{makeEvent(true, false)};
    Handle mutex{CreateMutexA(nullptr, FALSE, nullptr)};

    DWORD waitAll(DWORD milliseconds)
    {
        // The order fixes the index in the result: the mutex is 2, so an abandoned one gives
        // WAIT_ABANDONED_0 + 2.
        const HANDLE handles[] = {first.get(), second.get(), mutex.get()};
        return WaitForMultipleObjects(3, handles, TRUE, milliseconds);
    }
    DWORD waitAny(DWORD milliseconds)
    {
        const HANDLE handles[] = {first.get(), second.get()};
        return WaitForMultipleObjects(2, handles, FALSE, milliseconds);
    }
};

TEST_F(WaitMany, AnyGivesTheLowestSignalledIndex)
{
    EXPECT_EQ(waitAny(0), WAIT_TIMEOUT);
    SetEvent(second.get());
    EXPECT_EQ(waitAny(0), WAIT_OBJECT_0 + 1);
    // The second event is still signalled, so both are now ready and index 0 wins over 1.
    SetEvent(first.get());
    EXPECT_EQ(waitAny(0), WAIT_OBJECT_0);
}

TEST_F(WaitMany, AnyWakesForAnEventSetLater)
{
    std::thread setter([&] {
        Sleep(20);
        SetEvent(second.get());
    });
    EXPECT_EQ(waitAny(INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
}

TEST_F(WaitMany, AllTakesNothingUntilEverythingIsSignalled)
{
    SetEvent(first.get());
    // The first event and the mutex are ready and only the second event is missing.
    EXPECT_EQ(waitAll(20), WAIT_TIMEOUT);
    EXPECT_EQ(waitElsewhere(mutex.get(), 0), WAIT_OBJECT_0)
        << "the timed-out wait did not keep the mutex";

    std::thread setter([&] {
        Sleep(20);
        SetEvent(second.get());
    });
    // The other thread's wait above left the mutex abandoned: taking it says so.
    EXPECT_EQ(waitAll(5000), WAIT_ABANDONED_0 + 2);
    setter.join();
    // Had waitAll not taken the mutex, this wait would get it.
    EXPECT_EQ(waitElsewhere(mutex.get(), 0), WAIT_TIMEOUT) << "now held by this thread";
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST_F(WaitMany, ATimeOutComesNoEarlierThanAsked)
{
    // Read before the wait starts, so scheduling delays can only lengthen the measured time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitAny(30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(WaitMany, BadArgumentsFailTheWait)
{
    // Created signalled, so a wait that still reached it would succeed instead of failing.
    const HANDLE closed = makeEvent(true, true);
    CloseHandle(closed);
    struct Case {
        const char* what;
        std::vector<HANDLE> handles;
        // Kept apart from the vector's size so that a count of 0 can go with a valid array. The 65
        // below is one more than the 64 handles a single wait accepts.
        DWORD count;
        BOOL all;
        DWORD error;
    };
    const Case cases[] = {
        {"no handles", {first.get()}, 0, FALSE, ERROR_INVALID_PARAMETER},
        {"too many handles", std::vector<HANDLE>(65, first.get()), 65, FALSE,
         ERROR_INVALID_PARAMETER},
        {"a closed handle", {first.get(), closed}, 2, FALSE, ERROR_INVALID_HANDLE},
        {"INVALID_HANDLE_VALUE", {INVALID_HANDLE_VALUE}, 1, FALSE, ERROR_INVALID_HANDLE},
        {"a null handle", {nullptr}, 1, TRUE, ERROR_INVALID_HANDLE},
        {"one handle twice in a wait for all",
         {first.get(), first.get()},
         2,
         TRUE,
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Clears the code left by the previous case, which could otherwise pass for this one's.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles.data(), c.all, 0), WAIT_FAILED)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST(SyncHandles, CallsOnInvalidHandlesOrOtherKindsOfObjectFailWithInvalidHandle)
{
    Handle event(makeEvent(true, false));
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    // Created and closed after the other two, so neither of them can be given the closed handle's
    // value again.
    const HANDLE closed = makeEvent(true, false);
    CloseHandle(closed);
    const std::vector<std::pair<const char*, std::function<BOOL()>>> calls = {
        {"SetEvent(INVALID_HANDLE_VALUE)", [] { return SetEvent(INVALID_HANDLE_VALUE); }},
        {"SetEvent(0)", [] { return SetEvent(nullptr); }},
        {"SetEvent(closed)", [&] { return SetEvent(closed); }},
        {"SetEvent(mutex)", [&] { return SetEvent(mutex.get()); }},
        {"ResetEvent(mutex)", [&] { return ResetEvent(mutex.get()); }},
        {"ReleaseMutex(event)", [&] { return ReleaseMutex(event.get()); }},
        {"ReleaseMutex(closed)", [&] { return ReleaseMutex(closed); }},
        {"CloseHandle(closed)", [&] { return CloseHandle(closed); }},
    };
    for (const auto& [what, call] : calls) {
        SetLastError(0);
        EXPECT_FALSE(call()) << what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what;
    }
    // Covers the calls through the closed handle and the mutex calls made on the event.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT) << "nothing reached the event";
}

TEST(SyncHandles, SuccessfulCallsClearTheLastErrorAndNamedObjectsAreRefused)
{
    // A marker that creation has to overwrite with ERROR_SUCCESS.
    SetLastError(1234);
    Handle event(makeEvent(false, false));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetLastError(1234);
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The order matters: the wait takes the mutex that ReleaseMutex then gives back, and
    // ResetEvent undoes SetEvent so that the last wait times out. A time-out counts as success
    // here and clears the error too.
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"SetEvent", [&] { return SetEvent(event.get()) == TRUE; }},
        {"ResetEvent", [&] { return ResetEvent(event.get()) == TRUE; }},
        {"WaitForSingleObject", [&] { return WaitForSingleObject(mutex.get(), 0) == 0; }},
        {"ReleaseMutex", [&] { return ReleaseMutex(mutex.get()) == TRUE; }},
        {"a timed-out wait", [&] { return WaitForSingleObject(event.get(), 0) == WAIT_TIMEOUT; }},
    };
    for (const auto& [what, call] : calls) {
        SetLastError(1234);
        EXPECT_TRUE(call()) << what;
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << what;
    }
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\pellix"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "pellix"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(SyncHandles, AWaitOutlivesTheCloseOfItsHandle)
{
    // A bare handle, since the closer thread closes it and a Handle would do so a second time.
    const HANDLE event = makeEvent(true, false);
    std::thread closer([&] {
        Sleep(10);
        CloseHandle(event);
    });
    // The close is due about 10 ms into the 40 ms wait, which must still run to its time-out and
    // not return WAIT_FAILED.
    EXPECT_EQ(WaitForSingleObject(event, 40), WAIT_TIMEOUT);
    closer.join();
}

} // namespace
