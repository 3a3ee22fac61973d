// The worker that serves the transfers of a port, on a device of its own: a
// pipe whose far end the test writes, so that what the worker does between
// reads shows.
#include "platform/port_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::Clock;
using platform::IoRequest;
using platform::PortEngine;
using platform::PortHooks;
using win::DWORD;

// A device that receives what the test writes into a pipe. It counts the
// waits on its descriptor: a worker that spins asks for it again and again.
class PipeDevice final : public PortHooks {
public:
    PipeDevice() { ok_ = ::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) == 0; }
    ~PipeDevice() override
    {
        engine.close();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    PipeDevice(const PipeDevice&) = delete;
    PipeDevice& operator=(const PipeDevice&) = delete;

    bool ok() const { return ok_; }
    void send(const std::string& bytes)
    {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int waits() const { return waits_.load(); }

    int pollDescriptor() const override
    {
        ++waits_;
        return fds_[0];
    }
    Received receive(win::BYTE* into, DWORD room, const ReadWindow&, Readiness) override
    {
        const ssize_t got = ::read(fds_[0], into, room);
        return {got > 0 ? static_cast<DWORD>(got) : 0, win::ERROR_SUCCESS, Clock::now()};
    }
    Sent transmit(const win::BYTE*, DWORD count, Readiness) override
    {
        return {count, win::ERROR_SUCCESS, Clock::now()};
    }

    PortEngine engine{*this};

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
    mutable std::atomic<int> waits_{0};
};

std::shared_ptr<IoRequest> read(PipeDevice& device, win::BYTE* buffer, DWORD length)
{
    auto request = std::make_shared<IoRequest>(IoRequest::Kind::Read, buffer, length, nullptr);
    const platform::Status started = device.engine.start(request);
    EXPECT_TRUE(started == win::ERROR_IO_PENDING || started == win::ERROR_SUCCESS) << started;
    return request;
}

// Between reads the worker goes on listening to the port, so that the next
// read needs no wake-up; bytes that no read takes must not keep it awake,
// and must wait for the next read.
TEST(PortEngine, InputThatNoReadTakesNeitherKeepsTheWorkerAwakeNorGetsLost)
{
    PipeDevice device;
    ASSERT_TRUE(device.ok());
    win::COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 5;
    device.engine.setTimeouts(timeouts);
    win::BYTE buffer[16] = {};

    // A read that waits for its first byte, started while the worker listens.
    for (const char* byte : {"a", "b"}) {
        const auto pending = read(device, buffer, sizeof buffer);
        std::this_thread::sleep_for(20ms); // the worker listens by now
        device.send(byte);
        pending->wait();
        EXPECT_EQ(pending->status(), win::ERROR_SUCCESS);
        ASSERT_EQ(pending->done(), 1u);
        EXPECT_EQ(buffer[0], static_cast<win::BYTE>(byte[0]));
    }

    // Bytes with no read to take them.
    const int waitsBefore = device.waits();
    device.send("unread");
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(device.waits() - waitsBefore, 2) << "the worker kept waking up for the bytes";

    const auto next = read(device, buffer, sizeof buffer);
    next->wait();
    EXPECT_EQ(next->status(), win::ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), next->done()), "unread");
}

} // namespace
