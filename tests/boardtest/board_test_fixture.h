// A PellixTest main window on a fresh simulated bench, driven as the
// operator would drive it.
#pragma once

#include "MainUnit.h"

#include "boardio/boardio.h"
#include "forms/testing.h"
#include "simulator/bench.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace boardtest::testsupport {

class MainWindowTest : public ::testing::Test {
protected:
    // Makes the bench, then the window (whose creation scans the ports).
    void start(simulator::Config config = {})
    {
        forms::ResetApplication();
        forms::testhooks::ResetDialogs();
        forms::testhooks::CaptureErrorBoxes(true);
        ResetUnitState();
        bench = simulator::installBench(config);
        FollowPromptsOnBench();
        forms::Application().Initialize();
        forms::Application().SetTitle("PellixTest");
        forms::Application().CreateForm(MainForm);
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
    }

    void setFaults(const std::function<void(simulator::Faults&)>& change)
    {
        auto faults = bench->faults();
        change(faults);
        bench->setFaults(faults);
    }

    std::vector<std::string> log() const
    {
        std::vector<std::string> lines;
        for (int i = 0; i < form->LogMemo->Lines.Count(); ++i)
            lines.push_back(form->LogMemo->Lines[i]);
        return lines;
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
