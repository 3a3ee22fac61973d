/*
 * Carries messages from any thread to a handler on the thread that made its TMessageWindow. The
 * window enters its receiver in one shared table under a new handle; PostMessageA looks the handle
 * up and queues a Qt event, and the receiver passes that event to the handler. One mutex guards
 * entry, removal and posting.
 */
#include "forms/messages.h"

#include "internal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <mutex>
#include <unordered_map>

namespace forms {

namespace {

const QEvent::Type PostedMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct PostedMessage final : QEvent {
    PostedMessage(UINT m, WPARAM w, LPARAM l)
        : QEvent(PostedMessageEvent), message(m), wParam(w), lParam(l)
    {
    }
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Live message windows by handle. A poster holds the lock while it queues
// its message, so a window cannot go away half-way through a post.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, QObject*> windows;
    std::uintptr_t next = 0x10000;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

struct TMessageWindow::Receiver final : QObject {
    explicit Receiver(Handler h) : handler(std::move(h)) {}
    bool event(QEvent* e) override
    {
        if (e->type() != PostedMessageEvent)
            return QObject::event(e);
        const auto* message = static_cast<PostedMessage*>(e);
        if (handler)
            handler(message->message, message->wParam, message->lParam);
        return true;
    }
    Handler handler;
};

TMessageWindow::TMessageWindow(Handler handler)
    : receiver_(std::make_unique<Receiver>(std::move(handler)))
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const std::uintptr_t id = r.next;
    // Handles count up (0x10000, 0x10010, ...) and are not given back, so a post to a destroyed
    // window returns 0 rather than reaching a newer one.
    r.next += 0x10;
    r.windows.emplace(id, receiver_.get());
    handle_ = reinterpret_cast<HWND>(id);
}

TMessageWindow::~TMessageWindow()
{
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.windows.erase(reinterpret_cast<std::uintptr_t>(handle_));
    }
    // Destroying the receiver drops whatever is still queued for it.
    receiver_.reset();
}

int PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.windows.find(reinterpret_cast<std::uintptr_t>(window));
    if (it == r.windows.end())
        return 0;
    // Qt owns the event from here and deletes it once delivered, so it has to come from new.
    QCoreApplication::postEvent(it->second, new PostedMessage(message, wParam, lParam));
    return 1;
}

void DeliverPostedMessages()
{
    // Null stands for every receiver: this delivers what is queued for the calling thread's
    // objects, and leaves events of other types waiting.
    QCoreApplication::sendPostedEvents(nullptr, PostedMessageEvent);
}

} // namespace forms
