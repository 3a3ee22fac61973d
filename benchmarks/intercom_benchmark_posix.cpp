// The serial port component against a plain read loop and QSerialPort, side
// by side on pseudo-terminal pairs, in one run:
//   1. latency from the far end's last byte of a burst to the data on the
//      GUI thread (median and 99th percentile);
//   2. throughput of a flood from the far end;
//   3. CPU time of four open idle ports;
//   4. CPU time per port of a trickle: one byte every 8 ms and every 20 ms,
//      the worst case of the component's 5 ms read interval (every byte ends
//      a read), as a slow instrument on the line would send.
// The component waits 5 ms after a burst by design (its read interval); the
// other two hand bytes over as they come. Not a test: it asserts nothing.
//
//   intercom_benchmark [--idle-seconds N] [--bursts N] [--flood-mb N]
//                      [--trickle-seconds N]
#include "intercom/InterCOMs.h"
#include "platform/posix_backend.h"

#include <QApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Options {
    int idleSeconds = 10;
    int bursts = 300;
    int floodMb = 16;
    int trickleSeconds = 5;
};

// A pseudo-terminal pair; the slave is COM<number> of the COM folder.
class Pty {
public:
    Pty(const fs::path& folder, unsigned number)
        : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        char name[128];
        ::grantpt(master_);
        ::unlockpt(master_);
        ::ptsname_r(master_, name, sizeof name);
        slave_ = name;
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        fs::create_symlink(slave_, folder / ("COM" + std::to_string(number)));
    }
    ~Pty() { ::close(master_); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave() const { return slave_; }

    void send(const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t put = ::write(master_, data, size);
            if (put > 0) {
                data += put;
                size -= static_cast<std::size_t>(put);
            } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
                return;
            }
        }
    }

private:
    int master_;
    std::string slave_;
};

// What is measured, the same way for each of the three readers.
class Reader {
public:
    virtual ~Reader() = default;
    virtual const char* name() const = 0;
    // Every byte that arrives goes here, on the thread that got it.
    std::function<void(std::size_t bytes)> onBytes;
};

// The component: bytes reach OnReadCOM on the GUI thread.
class ComponentReader final : public Reader {
public:
    explicit ComponentReader(int number) : port_(nullptr)
    {
        port_.LineMode = false;
        port_.OnReadCOM = [this](const std::string& data) { onBytes(data.size()); };
        if (!port_.Open(number, 115200))
            std::fprintf(stderr, "cannot open COM%d\n", number);
    }
    const char* name() const override { return "TInterCOM"; }

private:
    intercom::TInterCOM port_;
};

// QSerialPort: bytes reach readyRead on the GUI thread.
class QtReader final : public Reader {
public:
    explicit QtReader(const std::string& path)
    {
        port_.setPortName(QString::fromStdString(path));
        port_.setBaudRate(115200);
        if (!port_.open(QIODevice::ReadWrite))
            std::fprintf(stderr, "QSerialPort cannot open %s\n", path.c_str());
        QObject::connect(&port_, &QSerialPort::readyRead,
                         [this] { onBytes(static_cast<std::size_t>(port_.readAll().size())); });
    }
    const char* name() const override { return "QSerialPort"; }

private:
    QSerialPort port_;
};

// A thread that blocks in read(): the least any reader can take. With reads
// of 255 bytes it asks the port what the component asks of it.
class PlainReader final : public Reader {
public:
    PlainReader(const std::string& path, std::size_t readSize)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)), readSize_(readSize),
          name_("read loop " + std::to_string(readSize))
    {
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        ::pipe2(stop_, O_CLOEXEC);
        thread_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                ::poll(fds, 2, -1);
                if (fds[1].revents)
                    return;
                const ssize_t n = ::read(fd_, buffer, readSize_);
                if (n > 0 && onBytes)
                    onBytes(static_cast<std::size_t>(n));
            }
        });
    }
    ~PlainReader() override
    {
        [[maybe_unused]] auto put = ::write(stop_[1], "x", 1);
        thread_.join();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    const char* name() const override { return name_.c_str(); }

private:
    int fd_;
    std::size_t readSize_;
    std::string name_;
    int stop_[2];
    std::thread thread_;
};

double cpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs the GUI thread's loop until done() or the limit.
void runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer check;
    if (done) {
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (done())
                loop.quit();
        });
        check.start(1);
    }
    QTimer::singleShot(static_cast<int>(limit.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

struct Latency {
    double median = 0;
    double p90 = 0;
    double p99 = 0;
    double max = 0;
};

// Bursts of 32 bytes, 20 ms apart; each arrival is timed from the moment
// the far end had written the burst's last byte.
Latency measureLatency(Pty& pty, Reader& reader, int bursts)
{
    constexpr std::size_t burst = 32;
    std::atomic<std::size_t> received{0};
    std::vector<double> samples;
    std::vector<Clock::time_point> lastByteAt(static_cast<std::size_t>(bursts));
    std::atomic<int> written{0};
    reader.onBytes = [&](std::size_t bytes) {
        const auto now = Clock::now();
        const std::size_t before = received.fetch_add(bytes);
        const std::size_t after = before + bytes;
        // Time only the arrival that completes a burst.
        if (after % burst == 0 && after / burst > before / burst) {
            const auto index = after / burst - 1;
            if (static_cast<int>(index) < written.load())
                samples.push_back(
                    std::chrono::duration<double, std::milli>(now - lastByteAt[index]).count());
        }
    };
    std::thread sender([&] {
        const std::string data(burst, 'L');
        for (int i = 0; i < bursts; ++i) {
            std::this_thread::sleep_for(20ms);
            pty.send(data.data(), data.size());
            lastByteAt[static_cast<std::size_t>(i)] = Clock::now();
            written.store(i + 1);
        }
    });
    runUntil([&] { return received.load() >= burst * static_cast<std::size_t>(bursts); },
             std::chrono::milliseconds(bursts * 40 + 5000));
    sender.join();
    reader.onBytes = nullptr;
    Latency result;
    if (samples.empty())
        return result;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](std::size_t percent) {
        return samples[std::min(samples.size() - 1, samples.size() * percent / 100)];
    };
    result.median = at(50);
    result.p90 = at(90);
    result.p99 = at(99);
    result.max = samples.back();
    return result;
}

// MB/s of a flood from the far end.
double measureThroughput(Pty& pty, Reader& reader, int megabytes)
{
    const std::size_t total = std::size_t(megabytes) << 20;
    std::atomic<std::size_t> received{0};
    reader.onBytes = [&](std::size_t bytes) { received += bytes; };
    const std::string block(64 << 10, 'F');
    const auto start = Clock::now();
    std::thread sender([&] {
        for (std::size_t sent = 0; sent < total; sent += block.size())
            pty.send(block.data(), block.size());
    });
    runUntil([&] { return received.load() >= total; }, 120s);
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    reader.onBytes = nullptr;
    return received.load() >= total ? double(total) / (1 << 20) / elapsed : 0.0;
}

// Share of one core that the process spends per port while each of `ports`
// far ends sends one byte every `period`, the sender's own time left out.
// Returns a negative value when bytes went missing.
double measureTrickle(std::vector<std::unique_ptr<Pty>>& ptys,
                      std::vector<std::unique_ptr<Reader>>& readers,
                      std::chrono::milliseconds period, int seconds)
{
    std::atomic<std::size_t> received{0};
    for (auto& reader : readers)
        reader->onBytes = [&](std::size_t bytes) { received += bytes; };
    const auto ticks = static_cast<std::size_t>(std::chrono::seconds(seconds) / period);
    double senderCpu = 0;
    const double before = cpuSeconds();
    const auto start = Clock::now();
    std::thread sender([&] {
        const double own = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        for (std::size_t tick = 0; tick < ticks; ++tick) {
            for (auto& pty : ptys)
                pty->send("T", 1);
            next.tv_nsec += static_cast<long>(std::chrono::nanoseconds(period).count());
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            }
        }
        senderCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - own;
    });
    // The GUI thread only runs its loop: a check of the count every
    // millisecond would cost more than the readers being measured.
    runUntil(nullptr, std::chrono::seconds(seconds));
    sender.join();
    // The last byte's read ends an interval after it; that is part of the cost.
    runUntil(nullptr, 30ms);
    const std::size_t expected = ticks * ptys.size();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double used = cpuSeconds() - before - senderCpu;
    for (auto& reader : readers)
        reader->onBytes = nullptr;
    if (received.load() < expected)
        return -1;
    return 100.0 * used / elapsed / static_cast<double>(ptys.size());
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--idle-seconds") == 0)
            options.idleSeconds = value;
        else if (std::strcmp(argv[i], "--bursts") == 0)
            options.bursts = value;
        else if (std::strcmp(argv[i], "--flood-mb") == 0)
            options.floodMb = value;
        else if (std::strcmp(argv[i], "--trickle-seconds") == 0)
            options.trickleSeconds = value;
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);

    std::string pattern = (fs::temp_directory_path() / "pellix-bench-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    platform::installBackend(
        std::make_shared<platform::PosixBackend>(platform::PosixBackend::Config{folder.string()}));

    std::printf(
        "Serial reader benchmark on pseudo-terminal pairs (component read interval 5 ms)\n\n");

    // 1 and 2: one pair per reader, so none sees another's leftovers.
    using Make = std::function<std::unique_ptr<Reader>(unsigned, const std::string&)>;
    const Make makers[] = {
        [](unsigned n, const std::string&) -> std::unique_ptr<Reader> {
            return std::make_unique<ComponentReader>(static_cast<int>(n));
        },
        [](unsigned, const std::string& path) -> std::unique_ptr<Reader> {
            return std::make_unique<PlainReader>(path, 255);
        },
        [](unsigned, const std::string& path) -> std::unique_ptr<Reader> {
            return std::make_unique<PlainReader>(path, 4096);
        },
        [](unsigned, const std::string& path) -> std::unique_ptr<Reader> {
            return std::make_unique<QtReader>(path);
        },
    };
    std::printf("%-15s %12s %12s %12s %12s %14s\n", "reader", "median (ms)", "p90 (ms)", "p99 (ms)",
                "max (ms)", "flood (MB/s)");
    double plainThroughput = 0;
    double plainLargeThroughput = 0;
    double componentThroughput = 0;
    Latency componentLatency;
    unsigned number = 1;
    for (const Make& make : makers) {
        Pty pty(folder, number);
        auto reader = make(number, pty.slave());
        ++number;
        const Latency latency = measureLatency(pty, *reader, options.bursts);
        const double throughput = measureThroughput(pty, *reader, options.floodMb);
        std::printf("%-15s %12.3f %12.3f %12.3f %12.3f %14.1f\n", reader->name(), latency.median,
                    latency.p90, latency.p99, latency.max, throughput);
        if (std::string(reader->name()) == "TInterCOM") {
            componentThroughput = throughput;
            componentLatency = latency;
        } else if (std::string(reader->name()) == "read loop 255") {
            plainThroughput = throughput;
        } else if (std::string(reader->name()) == "read loop 4096") {
            plainLargeThroughput = throughput;
        }
    }
    std::printf("\nTInterCOM p99 latency less the 5 ms interval: %.3f ms (target at most 1.5)\n",
                componentLatency.p99 - 5.0);
    std::printf("TInterCOM flood throughput / read loop of 255-byte reads: %.2f (target at least "
                "0.5)\n",
                plainThroughput > 0 ? componentThroughput / plainThroughput : 0.0);
    std::printf("TInterCOM flood throughput / read loop of 4096-byte reads: %.2f\n\n",
                plainLargeThroughput > 0 ? componentThroughput / plainLargeThroughput : 0.0);

    // Four ports read by one kind of reader, each on a pseudo-terminal of its
    // own, settled. The readers go before their terminals.
    struct FourPorts {
        std::vector<std::unique_ptr<Pty>> ptys;
        std::vector<std::unique_ptr<Reader>> readers;
    };
    const auto openFour = [&](const Make& make) {
        FourPorts four;
        for (int i = 0; i < 4; ++i) {
            four.ptys.push_back(std::make_unique<Pty>(folder, number));
            four.readers.push_back(make(number, four.ptys.back()->slave()));
            ++number;
        }
        runUntil(nullptr, 200ms); // settled
        return four;
    };

    // 3: four open idle ports per reader.
    std::printf("CPU time of four open idle ports over %d s:\n", options.idleSeconds);
    for (const Make& make : makers) {
        auto [ptys, readers] = openFour(make);
        const double before = cpuSeconds();
        runUntil(nullptr, std::chrono::seconds(options.idleSeconds));
        const double used = cpuSeconds() - before;
        std::printf("  %-15s %8.2f ms (%.4f%% of one core)\n", readers.front()->name(),
                    used * 1000.0, 100.0 * used / options.idleSeconds);
    }

    // 4: a trickle on four ports per reader.
    constexpr std::chrono::milliseconds periods[] = {8ms, 20ms};
    std::printf("\nCPU per port of a trickle, one byte per period on each of four ports, %d s "
                "each (%% of one core):\n",
                options.trickleSeconds);
    std::printf("  %-15s %12s %12s\n", "reader", "every 8 ms", "every 20 ms");
    double componentTrickle = 0;
    for (const Make& make : makers) {
        auto [ptys, readers] = openFour(make);
        std::printf("  %-15s", readers.front()->name());
        for (const auto period : periods) {
            const double share = measureTrickle(ptys, readers, period, options.trickleSeconds);
            if (share < 0)
                std::printf(" %12s", "bytes lost");
            else
                std::printf(" %11.2f%%", share);
            if (period == 8ms && std::string(readers.front()->name()) == "TInterCOM")
                componentTrickle = share;
        }
        std::printf("\n");
    }
    std::printf("TInterCOM per port at a byte every 8 ms: %.2f%% of one core (target at most "
                "1)\n",
                componentTrickle);

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
