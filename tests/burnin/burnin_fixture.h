// A Fennow window on a fresh simulated bench with the burn-in fixture,
// started and ticked as the operator and its poll timer would, on a clock
// that the test moves by hand.
#pragma once

#include "burnin/MainUnit.h"

#include "burnin_fixture_program.h"
#include "program_test.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace burnin::testsupport {

using namespace std::chrono_literals;

inline std::int64_t counterNow()
{
    win::LARGE_INTEGER now{};
    win::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

struct FennowProgram
    : ::testsupport::BurninFixtureProgram<TForm1, Form1, HandleC, HandleD, ResetUnitState> {
    static constexpr const char* Title = "Fennow";
};

class BurninTest : public ::testsupport::ProgramTest<FennowProgram> {
protected:
    // The burn-in fixture, with the faults of config.
    void start(simulator::Config config = FennowProgram::bench())
    {
        config.fixture = simulator::Fixture::Burnin;
        ProgramTest::start(config);
    }

    // Start with UART C and D on COM3 and COM4; the call log begins after it.
    void startRun(const std::string& delay = "17")
    {
        form->ComCEdit->SetText("COM3");
        form->ComDEdit->SetText("COM4");
        form->DelayEdit->SetText(delay);
        form->StartStopButton->Click();
        ASSERT_TRUE(form->PollTime->Enabled()) << "the run did not start";
        bench->clearCallLog();
    }

    // A tick of the poll timer once the period has passed and the relays
    // have long settled.
    void act()
    {
        advance(1s);
        LastPollCount = counterNow() - 100 * CounterFrequency;
        form->PollTime->Tick();
    }

    void actTimes(int count)
    {
        for (int i = 0; i < count; ++i)
            act();
    }

    // What the ticks of the bench see; the log begins again.
    std::vector<std::string> calls()
    {
        auto described = bench->describedCalls();
        bench->clearCallLog();
        return described;
    }

    void expectIdle()
    {
        EXPECT_EQ(form->StartStopButton->Caption(), "Start");
        EXPECT_FALSE(form->PollTime->Enabled());
        EXPECT_TRUE(form->ComCEdit->Enabled() && form->ComDEdit->Enabled() &&
                    form->DelayEdit->Enabled());
        EXPECT_FALSE(bench->isOpen(simulator::Uart::C) || bench->isOpen(simulator::Uart::D));
    }
};

} // namespace burnin::testsupport
