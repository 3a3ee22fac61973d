// A Dorrik window on a fresh simulated bench with the burn-in fixture, its
// relay operate times measured on a clock that the test moves by hand.
#pragma once

#include "MainUnit.h"

#include "forms/testing.h"
#include "simulator/bench.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace relayswitch::testsupport {

class RelaySwitchTest : public ::testing::Test {
protected:
    void start(simulator::Config config = burninBench())
    {
        forms::ResetApplication();
        forms::testhooks::ResetDialogs();
        forms::testhooks::CaptureErrorBoxes(true);
        ResetUnitState();
        bench = simulator::installBench(config);
        bench->setClock([this] { return now; });
        forms::Application().Initialize();
        forms::Application().SetTitle("Dorrik");
        forms::Application().CreateForm(MainForm);
        form = MainForm;
    }

    static simulator::Config burninBench()
    {
        simulator::Config config;
        config.fixture = simulator::Fixture::Burnin;
        return config;
    }

    void TearDown() override
    {
        win::CloseHandle(HandleC);
        win::CloseHandle(HandleD);
        ResetUnitState();
        forms::testhooks::ResetDialogs();
        forms::ResetApplication();
        MainForm = nullptr;
    }

    // Types the port names over the edits and presses Go.
    void go(const std::string& portC, const std::string& portD)
    {
        form->UARTEditC->SetText(portC);
        form->UARTEditD->SetText(portD);
        form->GoButton->Click();
    }

    // UART C and UART D of the bench are COM3 and COM4.
    void goOnTheBench() { go("COM3", "COM4"); }

    // One poll, a timer interval after the previous one.
    void tick()
    {
        now += std::chrono::milliseconds(form->ReadTime->Interval());
        form->ReadTime->Tick();
    }


    std::shared_ptr<simulator::Bench> bench;
    TMainForm* form = nullptr;
    simulator::Clock::time_point now = simulator::Clock::now();
};

} // namespace relayswitch::testsupport
