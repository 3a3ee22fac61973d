// A PellixTest main window on a fresh simulated bench, driven as the
// operator would drive it.
#pragma once

#include "DebugUnit.h"
#include "MainUnit.h"

#include "boardio/boardio.h"
#include "forms/dialogs.h"
#include "forms/testing.h"
#include "simulator/bench.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace boardtest::testsupport {

class MainWindowTest : public ::testing::Test {
protected:
    // Makes the bench, then the window (whose creation scans the ports).
    void SetUp() override
    {
        // A prompt that no test expects must fail the test, not wait for an
        // operator who is not there.
        forms::testhooks::SetMessageBoxScript([](const forms::testhooks::MessageBoxCall& call) {
            ADD_FAILURE() << "unexpected prompt: " << call.caption;
            return forms::IDCANCEL;
        });
    }

    void start(simulator::Config config = {})
    {
        forms::ResetApplication();
        forms::testhooks::CaptureErrorBoxes(true);
        ResetUnitState();
        bench = simulator::installBench(config);
        FollowPromptsOnBench();
        forms::Application().Initialize();
        forms::Application().SetTitle("PellixTest");
        CreateForms();
        form = MainForm;
    }

    void TearDown() override
    {
        for (win::HANDLE& handle : boardio::PortHandles) {
            win::CloseHandle(handle);
            handle = win::INVALID_HANDLE_VALUE;
        }
        forms::SetMessageBoxObserver(nullptr);
        forms::testhooks::ResetDialogs();
        forms::ResetApplication();
        MainForm = nullptr;
        DebugForm = nullptr;
    }


    std::vector<std::string> log() const { return form->LogMemo->Lines.ToVector(); }

    // Answers every prompt with OK, except those the script answers.
    void answerPrompts(std::function<int(const forms::testhooks::MessageBoxCall&)> script = {})
    {
        forms::testhooks::SetMessageBoxScript(
            [script](const forms::testhooks::MessageBoxCall& call) {
                return script ? script(call) : forms::IDOK;
            });
    }

    std::vector<std::string> promptCaptions() const
    {
        std::vector<std::string> captions;
        for (const auto& call : forms::testhooks::MessageBoxCalls())
            captions.push_back(call.caption);
        return captions;
    }

    // Runs the program's message loop, and so its timer, until the run has
    // ended: received data reaches the window between ticks, as it does for
    // the operator.
    void runToEnd()
    {
        const auto started = std::chrono::steady_clock::now();
        while (form->ReadTime->Enabled() &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
            forms::testhooks::ProcessMessages();
        ASSERT_FALSE(form->ReadTime->Enabled()) << "the run did not end";
    }

    // A prompt script for tests of the relay and input section: the serial
    // sections are cancelled, which keeps those runs short.
    static int cancelSerialSections(const forms::testhooks::MessageBoxCall& call)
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

    std::shared_ptr<simulator::Bench> bench;
    TMainForm* form = nullptr;
};

} // namespace boardtest::testsupport
