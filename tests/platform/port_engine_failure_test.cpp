// A port that fails in the middle of a transfer (an adapter pulled out, a
// cable torn off while a pattern comes in): the read under way keeps the
// bytes that came before the failure, and the failure meets the next
// request; and reads end in the order they were started, whenever their
// bytes come. The device is the test's own and has no descriptor, so the
// worker sleeps until the test wakes it, on every system.
#include "platform/port_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
using platform::Clock;
using platform::IoRequest;
using platform::PortEngine;
using platform::PortHooks;
using platform::Status;
using win::DWORD;

// Bytes that the test lets arrive, and a port that the test makes fail.
class FailingDevice final : public PortHooks {
public:
    ~FailingDevice() override { engine.close(); }

    void arrive(const std::string& bytes)
    {
        {
            std::lock_guard lock(mutex_);
            waiting_ += bytes;
        }
        engine.wake();
    }
    // Bytes that come in just as the test starts a request, before the
    // port's thread has looked: only a look from the test's thread finds
    // them, until they are shown to the port's thread too.
    void arriveUnseen(const std::string& bytes)
    {
        std::lock_guard lock(mutex_);
        unseen_ += bytes;
        unseenBy_ = std::this_thread::get_id();
    }
    void showUnseen()
    {
        {
            std::lock_guard lock(mutex_);
            waiting_ += std::exchange(unseen_, {});
        }
        engine.wake();
    }
    // From now on reads, or writes, fail with the code.
    void failReads(Status code)
    {
        {
            std::lock_guard lock(mutex_);
            readError_ = code;
        }
        engine.wake();
    }
    void failWrites(Status code)
    {
        std::lock_guard lock(mutex_);
        writeError_ = code;
    }
    // From now on writes find no room: they wait, nothing sent.
    void holdWrites()
    {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }

    Received receive(win::BYTE* into, DWORD room, const ReadWindow&, Readiness) override
    {
        std::lock_guard lock(mutex_);
        if (std::this_thread::get_id() == unseenBy_)
            waiting_ += std::exchange(unseen_, {});
        if (waiting_.empty())
            return {0, readError_, {}};
        const auto count = std::min<std::size_t>(room, waiting_.size());
        std::memcpy(into, waiting_.data(), count);
        waiting_.erase(0, count);
        return {static_cast<DWORD>(count), win::ERROR_SUCCESS, Clock::now()};
    }
    Sent transmit(const win::BYTE*, DWORD count, Readiness) override
    {
        std::lock_guard lock(mutex_);
        if (writeError_ != win::ERROR_SUCCESS)
            return {0, writeError_, {}};
        if (holding_)
            return {0, win::ERROR_SUCCESS, {}};
        return {count, win::ERROR_SUCCESS, Clock::now()};
    }

    PortEngine engine{*this};

private:
    std::mutex mutex_;
    std::string waiting_;
    std::string unseen_;
    std::thread::id unseenBy_;
    Status readError_ = win::ERROR_SUCCESS;
    Status writeError_ = win::ERROR_SUCCESS;
    bool holding_ = false;
};

bool endsWithin(const IoRequest& request, Clock::duration time)
{
    const auto end = Clock::now() + time;
    while (!request.ended() && Clock::now() < end)
        std::this_thread::sleep_for(1ms);
    return request.ended();
}

struct FailureCase {
    const char* kind;
    const char* before; // the bytes that came before the failure
    bool fromAWrite;    // the port failed on a write, not on the read itself
    // A write waiting for room when the read fails: it ends with the
    // failure, never as written.
    bool writeWaiting = false;
};

void PrintTo(const FailureCase& k, std::ostream* out)
{
    *out << k.kind;
}

class FailureInTheMiddle : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureInTheMiddle, TheReadKeepsItsBytesAndTheNextRequestMeetsTheFailure)
{
    const FailureCase& k = GetParam();
    constexpr Status gone = win::ERROR_DEVICE_NOT_CONNECTED;
    FailingDevice device;
    device.engine.setTimeouts({}); // a read waits until its buffer is full
    win::BYTE buffer[16] = {};
    device.arrive(k.before);
    auto read = std::make_shared<IoRequest>(IoRequest::Kind::Read, buffer, 16, nullptr);
    ASSERT_EQ(device.engine.start(read), win::ERROR_IO_PENDING);

    std::shared_ptr<IoRequest> write;
    win::BYTE byte = 'x';
    if (k.fromAWrite) {
        device.failWrites(gone);
        write = std::make_shared<IoRequest>(IoRequest::Kind::Write, &byte, 1, nullptr);
        ASSERT_EQ(device.engine.start(write), win::ERROR_IO_PENDING);
        ASSERT_TRUE(endsWithin(*write, 5s));
        EXPECT_EQ(write->status(), gone);
    } else {
        if (k.writeWaiting) {
            device.holdWrites();
            write = std::make_shared<IoRequest>(IoRequest::Kind::Write, &byte, 1, nullptr);
            ASSERT_EQ(device.engine.start(write), win::ERROR_IO_PENDING);
        }
        device.failReads(gone);
    }

    ASSERT_TRUE(endsWithin(*read, 5s)) << "a port that failed must not hang a read";
    const std::string before = k.before;
    if (before.empty()) {
        EXPECT_EQ(read->status(), gone);
        EXPECT_EQ(read->done(), 0u);
    } else {
        EXPECT_EQ(read->status(), win::ERROR_SUCCESS) << "the bytes are delivered";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), read->done()), before);
    }
    if (k.writeWaiting) {
        ASSERT_TRUE(endsWithin(*write, 5s)) << "a port that failed must not hang a write";
        EXPECT_EQ(write->status(), gone) << "a byte never sent is not written";
        EXPECT_EQ(write->done(), 0u);
    }
    auto next = std::make_shared<IoRequest>(IoRequest::Kind::Read, buffer, 16, nullptr);
    EXPECT_EQ(device.engine.start(next), gone) << "the next read fails at once";
}

const FailureCase failureCases[] = {
    {"BytesThenTheReadFails", "abc", false},
    {"NothingThenTheReadFails", "", false},
    {"BytesThenAWriteFails", "abc", true},
    {"NothingThenAWriteFails", "", true},
    {"BytesThenTheReadFailsUnderAWaitingWrite", "abc", false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailureInTheMiddle, testing::ValuesIn(failureCases),
                         [](const testing::TestParamInfo<FailureCase>& test) {
                             return std::string(test.param.kind);
                         });

// Reads end in the order they were started, as a driver's queue ends them:
// one that could end at once on what has come waits behind a read started
// before it, which those bytes are for.
TEST(ReadsInOrder, AReadThatCouldEndAtOnceWaitsBehindAnEarlierOne)
{
    FailingDevice device;
    device.engine.setTimeouts({}); // the first read waits until its buffer is full
    win::BYTE first[4] = {}, second[4] = {};
    auto early = std::make_shared<IoRequest>(IoRequest::Kind::Read, first, 4, nullptr);
    ASSERT_EQ(device.engine.start(early), win::ERROR_IO_PENDING);
    device.arrive("ab");
    const auto until = Clock::now() + 5s;
    while (early->done() < 2 && Clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(early->done(), 2u);

    device.arriveUnseen("cd");
    win::COMMTIMEOUTS atOnce{};
    atOnce.ReadIntervalTimeout = win::MAXDWORD;
    device.engine.setTimeouts(atOnce);
    auto late = std::make_shared<IoRequest>(IoRequest::Kind::Read, second, 4, nullptr);
    device.engine.start(late);
    device.showUnseen();
    ASSERT_TRUE(endsWithin(*early, 5s));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), early->done()), "abcd");
    ASSERT_TRUE(endsWithin(*late, 5s));
    EXPECT_EQ(late->done(), 0u) << "the bytes were the earlier read's";
}

} // namespace
