// PellixTest's windows on a fresh simulated bench, driven as the operator
// would drive them.
#pragma once

#include "boardtest/DebugUnit.h"
#include "boardtest/MainUnit.h"

#include "boardio/boardio.h"
#include "boardtest/bench_cabling.h"
#include "program_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace boardtest::testsupport {

using ::testsupport::MessageBoxCall;

// What a good board's run logs after Go, every prompt answered OK.
inline const std::vector<std::string> GoodRun{"Testing relays and inputs, 1100...",
                                              "Testing relays and inputs, 1010...",
                                              "II/RO Test: pass",
                                              "232 Test: pass",
                                              "422 Test: pass",
                                              "485 Test: pass",
                                              "Overall: pass"};

struct PellixTestProgram {
    using Form = TMainForm;
    static constexpr const char* Title = "PellixTest";
    static constexpr bool HandClock = false;
    static simulator::Config bench() { return {}; }
    static void onBench(simulator::Bench& bench) { FollowCablingPrompts(bench); }

    // The main window, whose creation scans the ports, then the debug window.
    static Form* create()
    {
        ResetUnitState();
        CreateForms();
        return MainForm;
    }

    static void release()
    {
        boardio::ClosePortHandles();
        forms::SetMessageBoxObserver(nullptr); // the bench's cabling goes with it
        MainForm = nullptr;
        DebugForm = nullptr;
    }
};

class MainWindowTest : public ::testsupport::ProgramTest<PellixTestProgram> {
protected:
    // Runs the program's message loop, and so its timer, until the run has
    // ended: received data reaches the window between ticks, as it does for
    // the operator.
    void runToEnd()
    {
        ASSERT_TRUE(::testsupport::waitUntil([this] { return !form->ReadTime->Enabled(); },
                                             std::chrono::seconds(60)))
            << "the run did not end";
    }

    // Starts the program and presses Go.
    void go(simulator::Config config = {})
    {
        start(config);
        form->GoButton->Click();
        ASSERT_TRUE(form->ReadTime->Enabled()) << "Go did not start a run";
    }

    // A prompt script for tests of the relay and input section: the serial
    // sections are cancelled, which keeps those runs short.
    static int cancelSerialSections(const MessageBoxCall& call)
    {
        return call.caption.starts_with("RS-") ? forms::IDCANCEL : forms::IDOK;
    }

    // The log lines from the first one that starts with from (inclusive) to
    // the next one that starts with to (exclusive).
    std::vector<std::string> logBetween(const std::string& from, const std::string& to) const
    {
        std::vector<std::string> lines;
        bool inside = false;
        for (const std::string& line : log()) {
            if (inside && line.starts_with(to))
                break;
            if (line.starts_with(from))
                inside = true;
            if (inside)
                lines.push_back(line);
        }
        return lines;
    }

    static int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
    {
        int count = 0;
        for (const std::string& line : lines)
            count += line.starts_with(prefix) ? 1 : 0;
        return count;
    }

    std::vector<std::string> items(const forms::TRadioGroup* group) const
    {
        std::vector<std::string> names;
        for (int i = 0; i < group->Items.Count(); ++i)
            names.push_back(group->Items[i]);
        return names;
    }
};

} // namespace boardtest::testsupport
