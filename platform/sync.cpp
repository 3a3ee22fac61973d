// Events, mutexes and the waits on them.
//
// All waitable objects share one lock, so a wait for all of several objects
// sees them together and takes them together, as the kernel does. Each
// waiting thread has its own condition variable, registered with the objects
// it waits on; a change of an object wakes only its waiters.
#include "sync.h"
#include "handles.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

using win::DWORD;

struct Waiter {
    std::condition_variable changed;
};

std::mutex& syncMutex()
{
    static std::mutex instance;
    return instance;
}

class Waitable : public KernelObject {
public:
    // All with the sync lock held.
    virtual bool signalledFor(std::thread::id thread) const = 0;
    // Takes the object for a thread that found it signalled. True when it
    // was an abandoned mutex.
    virtual bool takeFor(std::thread::id thread) = 0;

    void notifyWaiters()
    {
        for (Waiter* waiter : waiters)
            waiter->changed.notify_one();
    }

    std::vector<Waiter*> waiters;
};

class EventObject final : public Waitable {
public:
    EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled)
    {
    }

    bool signalledFor(std::thread::id) const override { return signalled_; }

    bool takeFor(std::thread::id) override
    {
        if (!manualReset_)
            signalled_ = false;
        return false;
    }

    void set(bool signalled)
    {
        signalled_ = signalled;
        if (signalled)
            notifyWaiters();
    }

private:
    const bool manualReset_;
    bool signalled_;
};

class MutexObject;

// The mutexes that each thread owns, by thread, with the sync lock held. When
// a thread ends, those it still owns are abandoned: the next waiter gets them
// and learns so. The lists are kept apart from the threads' own storage:
// where thread-local storage is emulated (mingw-w64), a thread's thread_local
// objects are freed before their destructors run at its end.
using OwnedMutexes = std::vector<std::weak_ptr<MutexObject>>;

std::map<std::thread::id, OwnedMutexes>& ownedMutexes()
{
    static auto* const owned = new std::map<std::thread::id, OwnedMutexes>; // outlives every thread
    return *owned;
}

// At the end of a thread that has owned a mutex, abandons what it still owns.
// Holds nothing of its own, so its destructor reads no freed storage.
struct AbandonAtThreadEnd {
    ~AbandonAtThreadEnd();
};

thread_local AbandonAtThreadEnd abandonAtThreadEnd;

class MutexObject final : public Waitable, public std::enable_shared_from_this<MutexObject> {
public:
    bool signalledFor(std::thread::id thread) const override
    {
        return count_ == 0 || owner_ == thread;
    }

    bool takeFor(std::thread::id thread) override
    {
        if (count_++ == 0) {
            owner_ = thread;
            static_cast<void>(&abandonAtThreadEnd); // made, for this thread's end
            ownedMutexes()[thread].push_back(weak_from_this());
        }
        return std::exchange(abandoned_, false);
    }

    // False when the thread does not own it.
    bool release(std::thread::id thread)
    {
        if (count_ == 0 || owner_ != thread)
            return false;
        if (--count_ == 0)
            letGo();
        return true;
    }

    void abandon(std::thread::id thread)
    {
        if (count_ == 0 || owner_ != thread)
            return;
        count_ = 0;
        abandoned_ = true;
        owner_ = {};
        notifyWaiters();
    }

private:
    void letGo()
    {
        const auto owned = ownedMutexes().find(owner_);
        if (owned != ownedMutexes().end()) {
            std::erase_if(owned->second, [this](const std::weak_ptr<MutexObject>& m) {
                const auto locked = m.lock();
                return !locked || locked.get() == this;
            });
            if (owned->second.empty())
                ownedMutexes().erase(owned);
        }
        owner_ = {};
        notifyWaiters();
    }

    std::thread::id owner_;
    unsigned long count_ = 0;
    bool abandoned_ = false;
};

AbandonAtThreadEnd::~AbandonAtThreadEnd()
{
    std::lock_guard lock(syncMutex());
    const auto self = std::this_thread::get_id();
    const auto owned = ownedMutexes().find(self);
    if (owned == ownedMutexes().end())
        return;
    const OwnedMutexes mutexes = std::move(owned->second);
    ownedMutexes().erase(owned);
    for (const auto& weak : mutexes) {
        if (const auto mutex = weak.lock())
            mutex->abandon(self);
    }
}

constexpr bool isNamed(win::LPCSTR name)
{
    return name != nullptr;
}

// A wait for one or all of several objects. Takes the sync lock.
DWORD waitFor(std::span<const std::shared_ptr<Waitable>> objects, bool all, DWORD milliseconds)
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(syncMutex());
    Waiter waiter;
    bool registered = false;

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (milliseconds != win::INFINITE)
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

    DWORD result = win::WAIT_TIMEOUT;
    for (;;) {
        if (all) {
            const bool ready = std::all_of(objects.begin(), objects.end(),
                                           [&](const auto& o) { return o->signalledFor(self); });
            if (ready) {
                result = win::WAIT_OBJECT_0;
                for (std::size_t i = 0; i < objects.size(); ++i) {
                    if (objects[i]->takeFor(self) && result == win::WAIT_OBJECT_0)
                        result = win::WAIT_ABANDONED_0 + static_cast<DWORD>(i);
                }
                break;
            }
        } else {
            const auto it = std::find_if(objects.begin(), objects.end(),
                                         [&](const auto& o) { return o->signalledFor(self); });
            if (it != objects.end()) {
                const auto index = static_cast<DWORD>(it - objects.begin());
                result = (*it)->takeFor(self) ? win::WAIT_ABANDONED_0 + index
                                              : win::WAIT_OBJECT_0 + index;
                break;
            }
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline)
            break;
        // Only a wait that has to sleep tells the objects about itself.
        if (!registered) {
            for (const auto& object : objects)
                object->waiters.push_back(&waiter);
            registered = true;
        }
        if (deadline)
            waiter.changed.wait_until(lock, *deadline);
        else
            waiter.changed.wait(lock);
    }

    if (registered) {
        for (const auto& object : objects)
            std::erase(object->waiters, &waiter);
    }
    return result;
}

} // namespace

std::shared_ptr<KernelObject> eventObject(win::HANDLE handle)
{
    return objectAs<EventObject>(handle);
}

void setEventObject(KernelObject& event, bool signalled)
{
    std::lock_guard lock(syncMutex());
    static_cast<EventObject&>(event).set(signalled);
}

} // namespace platform

namespace win {

HANDLE CreateEventA(SECURITY_ATTRIBUTES* /*lpEventAttributes*/, BOOL bManualReset,
                    BOOL bInitialState, LPCSTR lpName)
{
    if (platform::isNamed(lpName)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const HANDLE handle = platform::registerObject(
        std::make_shared<platform::EventObject>(bManualReset != FALSE, bInitialState != FALSE));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL SetEvent(HANDLE hEvent)
{
    const auto event = platform::objectAs<platform::EventObject>(hEvent);
    if (!event)
        return FALSE;
    platform::setEventObject(*event, true);
    return platform::finish(ERROR_SUCCESS);
}

BOOL ResetEvent(HANDLE hEvent)
{
    const auto event = platform::objectAs<platform::EventObject>(hEvent);
    if (!event)
        return FALSE;
    platform::setEventObject(*event, false);
    return platform::finish(ERROR_SUCCESS);
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES* /*lpMutexAttributes*/, BOOL bInitialOwner, LPCSTR lpName)
{
    if (platform::isNamed(lpName)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto mutex = std::make_shared<platform::MutexObject>();
    if (bInitialOwner) {
        std::lock_guard lock(platform::syncMutex());
        mutex->takeFor(std::this_thread::get_id());
    }
    const HANDLE handle = platform::registerObject(std::move(mutex));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE hMutex)
{
    const auto mutex = platform::objectAs<platform::MutexObject>(hMutex);
    if (!mutex)
        return FALSE;
    std::lock_guard lock(platform::syncMutex());
    return platform::finish(mutex->release(std::this_thread::get_id()) ? ERROR_SUCCESS
                                                                       : ERROR_NOT_OWNER);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::array<std::shared_ptr<platform::Waitable>, MAXIMUM_WAIT_OBJECTS> objects;
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = platform::objectAs<platform::Waitable>(lpHandles[i]);
        if (!object)
            return WAIT_FAILED; // ERROR_INVALID_HANDLE is set
        // Taking one object twice at once would make no sense.
        if (bWaitAll &&
            std::find(objects.begin(), objects.begin() + i, object) != objects.begin() + i) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects[i] = std::move(object);
    }
    const DWORD result =
        platform::waitFor(std::span(objects.data(), nCount), bWaitAll != FALSE, dwMilliseconds);
    SetLastError(ERROR_SUCCESS);
    return result;
}

} // namespace win
