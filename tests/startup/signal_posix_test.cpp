// A program that its station ends with a signal (kill, the terminal that
// started it closed, Ctrl+C) ends as when the operator closes its main
// window: its ports are closed on the way out, so the next program, and the
// next user, can open them. A pseudo-terminal whose far end stays open keeps
// a port's exclusivity for as long as it lives, so a port left held shows.
// A signal that whoever started it set to be ignored (nohup, a shell's job
// in the background) leaves it running. A program that the first signal
// does not end is ended by the next.
//
// The program is this very executable, run again as Dorrik with its ports
// opened (PELLIX_SIGNAL_PROBE names them, "COM5,COM6"), so the suite works wherever it
// is copied to run as another user.
#include "pty_port_posix.h"
#include "relayswitch/MainUnit.h"
#include "signals.h"
#include "startup/startup.h"

#include "platform/win.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* probeVariable = "PELLIX_SIGNAL_PROBE";
constexpr const char* busyVariable = "PELLIX_SIGNAL_PROBE_BUSY";

// Dorrik, its ports typed in and Go pressed; says "holding" on standard
// output once both are open. A busy one says "closing" as its window closes
// and runs a step that goes on after that (a prompt's caller, a long
// transfer), delivering the messages as a prompt's loop does: the window's
// close alone does not end it.
int runProbe(int argc, char** argv, const std::string& ports)
{
    const auto comma = ports.find(',');
    const bool busy = std::getenv(busyVariable) != nullptr;
    return startup::run(argc, argv,
                        {"Dorrik", "", simulator::Fixture::Burnin,
                         [&] {
                             forms::Application().CreateForm(relayswitch::MainForm);
                             auto& form = *relayswitch::MainForm;
                             form.UARTEditC->SetText(ports.substr(0, comma));
                             form.UARTEditD->SetText(ports.substr(comma + 1));
                             form.GoButtonClick(form.GoButton);
                             if (form.Caption().find("error") == std::string::npos)
                                 std::cout << "holding" << std::endl;
                             else
                                 std::cout << form.Caption() << std::endl;
                             if (!busy)
                                 return;
                             form.OnClose = [](forms::TObject*, forms::TCloseAction&) {
                                 std::cout << "closing" << std::endl;
                             };
                             QTimer::singleShot(0, [] {
                                 for (;;) {
                                     forms::Application().ProcessMessages();
                                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 }
                             });
                         },
                         nullptr});
}

// The probe as a child process, its standard output a pipe to the test.
class Probe {
public:
    // ignored: a signal the probe inherits set to be ignored, as nohup sets
    // SIGHUP; 0 for none. busy: a probe that its window's close does not end.
    Probe(const std::string& comFolder, const std::string& ports, int ignored = 0,
          bool busy = false)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("PELLIX_COM_DIR", comFolder.c_str(), 1);
            ::setenv(probeVariable, ports.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::unsetenv("PELLIX_SIM");
            if (busy)
                ::setenv(busyVariable, "1", 1);
            else
                ::unsetenv(busyVariable);
            if (ignored != 0)
                ::signal(ignored, SIG_IGN);
            ::execl("/proc/self/exe", "signal_probe", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Probe()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // The next line it writes, within the time.
    std::string nextLine(std::chrono::milliseconds within)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (written_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd fd{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[256];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            written_.append(buffer, static_cast<std::size_t>(n));
        }
        const auto newline = written_.find('\n');
        std::string line = written_.substr(0, newline);
        written_.erase(0, newline == std::string::npos ? newline : newline + 1);
        return line;
    }

    void send(int signal) { ::kill(pid_, signal); }

    // How it ended, waiting as long as it takes up to the time; -1 while it
    // still runs.
    int wait(std::chrono::milliseconds within)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                return status;
            }
            ::usleep(10000);
        }
        return -1;
    }

    bool started() const { return pid_ > 0 && out_ >= 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string written_; // what it wrote that no line read yet
};

class EndedBySignal : public testing::TestWithParam<int> {};

TEST_P(EndedBySignal, TheProgramEndsAsItsWindowClosesAndItsPortsAreFreeAgain)
{
    const int signal = GetParam();
    ptytest::ComFolder folder;
    ptytest::FarEnd uartC(folder, 5);
    ptytest::FarEnd uartD(folder, 6);
    ASSERT_TRUE(uartC.ok() && uartD.ok());

    Probe dorrik(folder.path(), "COM5,COM6");
    ASSERT_TRUE(dorrik.started());
    ASSERT_EQ(dorrik.nextLine(std::chrono::seconds(60)), "holding");
    // Held: nobody else opens them, root neither.
    EXPECT_EQ(win::CreateFileA("\\\\.\\COM5", win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                               win::OPEN_EXISTING, 0, nullptr),
              win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);

    dorrik.send(signal);
    const int status = dorrik.wait(std::chrono::seconds(30));
    ASSERT_NE(status, -1) << "still running after " << strsignal(signal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << strsignal(signal) << " ended it without closing its window: "
        << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
    for (const char* port : {"\\\\.\\COM5", "\\\\.\\COM6"}) {
        const win::HANDLE again = win::CreateFileA(port, win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                                   nullptr, win::OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(again, win::INVALID_HANDLE_VALUE)
            << port << " still held after " << strsignal(signal) << ": error "
            << win::GetLastError();
        if (again != win::INVALID_HANDLE_VALUE)
            win::CloseHandle(again);
    }
}

TEST_P(EndedBySignal, AnIgnoredSignalLeavesItRunningUntilAnotherEndsIt)
{
    const int ignored = GetParam();
    const int ending = ignored == SIGTERM ? SIGHUP : SIGTERM;
    ptytest::ComFolder folder;
    ptytest::FarEnd uartC(folder, 5);
    ptytest::FarEnd uartD(folder, 6);
    ASSERT_TRUE(uartC.ok() && uartD.ok());

    Probe dorrik(folder.path(), "COM5,COM6", ignored);
    ASSERT_TRUE(dorrik.started());
    ASSERT_EQ(dorrik.nextLine(std::chrono::seconds(60)), "holding");
    dorrik.send(ignored);
    EXPECT_EQ(dorrik.wait(std::chrono::seconds(1)), -1)
        << strsignal(ignored) << " ended it, although it started with it ignored";

    dorrik.send(ending);
    const int status = dorrik.wait(std::chrono::seconds(30));
    ASSERT_NE(status, -1) << "still running after " << strsignal(ending);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << strsignal(ending) << " ended it without closing its window";
}

// Once the first signal has closed its window, the program has put back the
// actions it inherited: a step still running then is ended at once by the
// next signal, and a signal it inherited ignored stays ignored.
TEST_P(EndedBySignal, TheNextSignalEndsAProgramThatTheFirstDidNotEnd)
{
    const int signal = GetParam();
    const int ignored = signal == SIGHUP ? SIGINT : SIGHUP;
    ptytest::ComFolder folder;
    ptytest::FarEnd uartC(folder, 5);
    ptytest::FarEnd uartD(folder, 6);
    ASSERT_TRUE(uartC.ok() && uartD.ok());

    Probe dorrik(folder.path(), "COM5,COM6", ignored, true);
    ASSERT_TRUE(dorrik.started());
    ASSERT_EQ(dorrik.nextLine(std::chrono::seconds(60)), "holding");
    dorrik.send(signal);
    ASSERT_EQ(dorrik.nextLine(std::chrono::seconds(30)), "closing");
    dorrik.send(ignored);
    ASSERT_EQ(dorrik.wait(std::chrono::milliseconds(300)), -1)
        << "the first " << strsignal(signal) << " or an ignored " << strsignal(ignored)
        << " ended it";

    dorrik.send(signal);
    const int status = dorrik.wait(std::chrono::seconds(10));
    ASSERT_NE(status, -1) << "still running after a second " << strsignal(signal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "status " << status << ", not ended by " << strsignal(signal);
}

std::string signalName(const testing::TestParamInfo<int>& info)
{
    switch (info.param) {
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "SIGINT";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, testing::Values(SIGTERM, SIGHUP, SIGINT),
                         signalName);

extern "C" void heldBefore(int) {}

// Once the program has let go of the signals (its window has closed, its
// ports are closing), a signal does again what it did before: a program
// whose way out hangs on a port is ended by it.
TEST(EndingSignals, WhatTheProgramFoundIsPutBackWhenItLetsGo)
{
    int argc = 1;
    char name[] = "signals";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    struct sigaction mine {};
    mine.sa_handler = heldBefore;
    sigemptyset(&mine.sa_mask);
    struct sigaction found[3]{};
    const int ending[] = {SIGTERM, SIGHUP, SIGINT};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(::sigaction(ending[i], &mine, &found[i]), 0);
    {
        const auto handler = startup::endOnTerminationSignals();
        ASSERT_NE(handler, nullptr);
        for (const int signal : ending) {
            struct sigaction now {};
            ::sigaction(signal, nullptr, &now);
            EXPECT_NE(now.sa_handler, heldBefore) << strsignal(signal) << " not taken";
        }
    }
    for (int i = 0; i < 3; ++i) {
        struct sigaction now {};
        ::sigaction(ending[i], &found[i], &now);
        EXPECT_EQ(now.sa_handler, heldBefore) << strsignal(ending[i]) << " not put back";
    }
}

} // namespace

// The suite's own main: run as the probe, it is Dorrik.
int main(int argc, char** argv)
{
    if (const char* ports = std::getenv(probeVariable))
        return runProbe(argc, argv, ports);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
