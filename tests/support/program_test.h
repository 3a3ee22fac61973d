// One program's windows on a fresh simulated bench, driven as the operator
// drives them. Each program's tests say what is particular to it in a small
// description:
//
//   struct SomeProgram {
//       using Form = ...;                          // its main window
//       static constexpr const char* Title = "..."; // the application title
//       static constexpr bool HandClock = ...;     // relays on the test's clock
//       static simulator::Config bench();          // the bench it starts with
//       static void onBench(simulator::Bench&);    // its start-up's part on the bench
//       static Form* create();                     // its windows, as it makes them
//       static void release();                     // closes what it left open
//   };
#pragma once

#include "case_name.h"
#include "forms/dialogs.h"
#include "forms/form.h"
#include "forms/testing.h"
#include "simulator/bench.h"
#include "string_list.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

using forms::testhooks::MessageBoxCall;

template <class Program> class ProgramTest : public testing::Test {
protected:
    using Form = typename Program::Form;

    void SetUp() override
    {
        forms::testhooks::ResetDialogs();
        // A prompt that no test expects must fail the test, not wait for an
        // operator who is not there.
        forms::testhooks::SetMessageBoxScript([](const MessageBoxCall& call) {
            ADD_FAILURE() << "unexpected prompt: " << call.caption;
            return forms::IDCANCEL;
        });
    }

    void TearDown() override
    {
        stop();
        forms::testhooks::ResetDialogs();
    }

    // Makes the bench, then the program's windows, as the program starts.
    void start(simulator::Config config = Program::bench())
    {
        stop();
        forms::testhooks::CaptureErrorBoxes(true);
        bench = simulator::installBench(config);
        if (Program::HandClock)
            bench->setClock([clock = clock] { return *clock; });
        forms::Application().Initialize();
        forms::Application().SetTitle(Program::Title);
        Program::onBench(*bench);
        form = Program::create();
    }

    // Closes what the program left open, and its windows go.
    void stop()
    {
        if (form)
            Program::release();
        form = nullptr;
        forms::ResetApplication();
    }

    // Moves the clock that the relays' operate times are measured on.
    void advance(simulator::Clock::duration time) { *clock += time; }

    std::vector<std::string> log() const { return linesOf(form->LogMemo->Lines); }

    // Answers every prompt with OK, except those the script answers.
    void answerPrompts(std::function<int(const MessageBoxCall&)> script = {})
    {
        forms::testhooks::SetMessageBoxScript(
            [script](const MessageBoxCall& call) { return script ? script(call) : forms::IDOK; });
    }

    std::vector<std::string> promptCaptions() const
    {
        std::vector<std::string> captions;
        for (const auto& call : forms::testhooks::MessageBoxCalls())
            captions.push_back(call.caption);
        return captions;
    }

    std::shared_ptr<simulator::Bench> bench;
    Form* form = nullptr;

private:
    std::shared_ptr<simulator::Clock::time_point> clock =
        std::make_shared<simulator::Clock::time_point>(simulator::Clock::now());
};

} // namespace testsupport
