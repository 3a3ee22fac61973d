/*
 * Runs Execute on its own std::thread; Terminate only sets a flag, which Execute must look at.
 */
#include "intercom/Thread.h"

#include <system_error>

namespace intercom {

TThread::TThread() = default;

TThread::~TThread()
{
    // A derived class whose Execute uses its own members must join in its own destructor, as they
    // are gone by now.
    Terminate();
    WaitFor();
}

bool TThread::Resume()
{
    if (thread_.joinable())
        return true;
    try {
        thread_ = std::thread([this] { Execute(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void TThread::Terminate()
{
    terminated_.store(true);
}

win::DWORD TThread::WaitFor()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    return ReturnValue;
}

} // namespace intercom
