// Program start: PELLIX_SIM chooses the bench and configures it, or the real
// ports serve; a text that is not understood is refused and changes nothing;
// an error that stops the running program is told as the program's own.
#include "startup/startup.h"

#if defined(_WIN32)
#include "platform/win32_backend.h"
#else
#include "platform/posix_backend.h"

#include <sys/prctl.h>
#endif

#include <QByteArray>
#include <QtGlobal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using simulator::Fixture;
using simulator::Uart;

class ChoosingTheBackend : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* text = std::getenv("PELLIX_SIM"))
            saved = text;
    }
    void TearDown() override
    {
        if (saved)
            qputenv("PELLIX_SIM", QByteArray(saved->c_str()));
        else
            qunsetenv("PELLIX_SIM");
        platform::installBackend(nullptr);
    }

    static win::HANDLE open(unsigned number)
    {
        const std::string path = "\\\\.\\COM" + std::to_string(number);
        return win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                win::OPEN_EXISTING, 0, nullptr);
    }

    std::optional<std::string> saved;
    std::string error;
    std::shared_ptr<simulator::Bench> bench;
};

TEST_F(ChoosingTheBackend, PellixSimConfiguresTheBench)
{
    qputenv("PELLIX_SIM", QByteArray("ports=5,6,7,8;fault=input2-on"));
    ASSERT_TRUE(startup::chooseBackend(Fixture::Burnin, error, bench)) << error;
    ASSERT_TRUE(bench);
    EXPECT_EQ(bench->fixture(), Fixture::Burnin) << "the program's default";

    const win::HANDLE d = open(8);
    ASSERT_NE(d, win::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(bench->isOpen(Uart::D));
    win::DWORD bits = 0;
    EXPECT_TRUE(win::GetCommModemStatus(d, &bits));
    EXPECT_EQ(bits & win::MS_CTS_ON, win::MS_CTS_ON);
    win::CloseHandle(d);
}

TEST_F(ChoosingTheBackend, ABadTextIsRefusedAndChangesNothing)
{
    qputenv("PELLIX_SIM", QByteArray("fixture=0011"));
    ASSERT_TRUE(startup::chooseBackend(Fixture::None, error, bench)) << error;
    const auto before = bench;

    qputenv("PELLIX_SIM", QByteArray("fixture=0110"));
    EXPECT_FALSE(startup::chooseBackend(Fixture::None, error, bench));
    EXPECT_THAT(error, testing::HasSubstr("'0110'"));
    const win::HANDLE c = open(3);
    EXPECT_TRUE(before->isOpen(Uart::C)) << "the earlier bench still serves the ports";
    win::CloseHandle(c);
}

TEST_F(ChoosingTheBackend, WithoutPellixSimTheRealPortsServe)
{
    simulator::installBench({});
    qunsetenv("PELLIX_SIM");
    ASSERT_TRUE(startup::chooseBackend(Fixture::None, error, bench));
    EXPECT_EQ(bench, nullptr);
#if defined(_WIN32)
    EXPECT_TRUE(std::dynamic_pointer_cast<platform::Win32Backend>(platform::currentBackend()));
#else
    EXPECT_TRUE(std::dynamic_pointer_cast<platform::PosixBackend>(platform::currentBackend()));
#endif
}

TEST(BenchWindow, OpensOnTheBenchOnADisplayUnlessTurnedOff)
{
    struct Case {
        const char* bench; // PELLIX_SIM; nothing: the real ports
        const char* platform;
        bool opens;
    };
    const Case cases[] = {
        {"1", "xcb", true},
        {"window=on", "wayland", true},
        {"window=off", "xcb", false},
        {"1", "offscreen", false},
        {"1", "minimal", false},
        {nullptr, "xcb", false},
        {"fault=loopD", "windows", true},
    };
    for (const Case& k : cases) {
        std::shared_ptr<simulator::Bench> bench;
        if (k.bench) {
            std::string error;
            const auto config = simulator::parseConfig(k.bench, Fixture::None, error);
            ASSERT_TRUE(config) << error;
            bench = simulator::Bench::create(*config);
        }
        EXPECT_EQ(startup::wantsBenchWindow(bench.get(), k.platform), k.opens)
            << (k.bench ? k.bench : "real ports") << " on " << k.platform;
    }
}

// The log's memory gone, say: the operator reads why the program stopped,
// named by the program, on its standard error (a Windows program started
// from the Start menu shows it in a box).
TEST(RunningProgramDeathTest, AnErrorThatStopsItIsToldAsTheProgramsOwn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qputenv("PELLIX_SIM", QByteArray("window=off"));
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    char name[] = "Fennow";
    char* argv[] = {name, nullptr};
    int argc = 1;
    EXPECT_DEATH(
        startup::run(argc, argv,
                     {"Fennow", "", Fixture::Burnin,
                      [] { qFatal("The log could not unpack its lines 0 to 4095"); }, nullptr}),
        "Fennow: The log could not unpack its lines 0 to 4095");
    qunsetenv("PELLIX_SIM");
}

#if !defined(_WIN32)
// A burn-in's tick comes on time only if the GUI thread's sleeps end when
// asked, not up to the 50 us of Linux's default timer slack later: the
// program runs with the finest slack, and the slack it found is put back.
TEST(RunningProgramDeathTest, ItRunsWithTheFinestTimerSlackAndPutsTheOneItFoundBack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int found = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ASSERT_GT(found, 1);
    qputenv("PELLIX_SIM", QByteArray("window=off"));
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    char name[] = "Fennow";
    char* argv[] = {name, nullptr};
    int argc = 1;
    EXPECT_EXIT(
        startup::run(argc, argv,
                     {"Fennow", "", Fixture::Burnin,
                      [] { std::_Exit(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0) == 1 ? 0 : 3); },
                      nullptr}),
        testing::ExitedWithCode(0), "")
        << "status 3: a timer slack other than 1 ns while the program runs";
    qunsetenv("PELLIX_SIM");

    {
        const startup::FineTimers fine;
        EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
    }
    EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), found);
}
#endif

} // namespace
