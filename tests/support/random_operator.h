// A program's window under a random operator (random_sequence.h) on a random
// board (random_board.h), what Dorrik's and Fennow's suites have alike: a
// sequence run step by step from a fresh start, the operator's reach (only
// what is shown and enabled), each handler of the window watched with the
// calls the bench saw while it ran, and the checks that hold for any program
// on UART C and UART D: no call outside a handler, no handle kept after its
// close, no port open that the program does not hold, every port closed once
// the program has ended, and the GUI thread back within its bound.
//
// A suite derives from it with its ProgramTest description and gives:
//   act(step)        does one action of its operator (the board's are done here)
//   boundOf(step)    how long the step may take at most, before ten times over
//   checkAlways()    what must hold after every step and tick
// and may give onStart(), afterStep() and betweenHandlers().
//
// PELLIX_TRACE_STEPS=1 prints each step as it ends, with the time it took.
#pragma once

#include "operator_input.h"
#include "program_test.h"
#include "random_board.h"
#include "random_sequence.h"

#include "handles.h"
#include "platform/backend.h"

#include <QTest>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline std::string letterOf(simulator::Uart uart)
{
    return std::string(1, simulator::uartLetter(uart));
}

// A handle the program may still use: open in the OS layer's table.
inline bool isLive(win::HANDLE handle)
{
    return handle != win::INVALID_HANDLE_VALUE && platform::lookupObject(handle) != nullptr;
}

// What opening C, then D by the names typed does on the bench as it stands:
// the UART each name reaches, if any, and its code (0: opened).
struct PlannedOpens {
    std::optional<simulator::Uart> uartC, uartD;
    win::DWORD errorC = 0, errorD = 0;
    std::vector<std::string> calls; // the opens the bench sees, in order

    bool bothOpen() const { return errorC == 0 && errorD == 0; }
    // The port that opened is closed again.
    void closeWhatOpened()
    {
        if (errorC == 0)
            calls.push_back(letterOf(*uartC) + " close");
        if (errorD == 0)
            calls.push_back(letterOf(*uartD) + " close");
    }
};

template <class Program> class RandomOperatorTest : public ProgramTest<Program> {
protected:
    using Form = typename Program::Form;
    using Clock = std::chrono::steady_clock;
    using Uart = simulator::Uart;

    // A sequence from a fresh start up to its first fault; then the program
    // ends, and the system closes what it left open.
    std::optional<SequenceFault> run(const Sequence& steps, const std::string& name)
    {
        fault_.reset();
        this->start();
        this->form->Show();
        showActive(this->form->widget());
        ended_ = false;
        handlersRunning_ = 0;
        onStart();
        this->bench->clearCallLog();
        for (std::size_t i = 0; i < steps.size() && !fault_ && !ended_; ++i) {
            step_ = i;
            watch_.begin(name + ", step " + std::to_string(i + 1) + ": " + steps[i]);
            const auto bound = boundOf(steps[i]);
            const auto began = Clock::now();
            if (!applyBoardAction(*this->bench, steps[i]))
                act(steps[i]);
            const auto took = Clock::now() - began;
            if (tracing_)
                std::fprintf(
                    stderr, "%s, step %zu, %lld ms: %s\n", name.c_str(), i + 1,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    steps[i].c_str());
            theGuiThreadCameBack(took, std::max(bound, boundOf(steps[i])));
            afterStep();
            noCallOutsideAHandler();
            if (!ended_)
                checkAlways();
            watch_.end();
        }
        this->stop();
        everyPortIsClosedOnceTheProgramHasEnded();
        return fault_;
    }

    SequenceRun runner()
    {
        return [this](const Sequence& steps, const std::string& name) { return run(steps, name); };
    }

    virtual void act(const std::string& step) = 0;
    virtual std::chrono::milliseconds boundOf(const std::string& step) const = 0;
    virtual void checkAlways() = 0;
    virtual void onStart() {}
    virtual void afterStep() {}
    // Between two handlers, besides the calls.
    virtual void betweenHandlers() {}
    // The lines of the program's log, for the lines a handler adds.
    virtual std::size_t logLines() const { return 0; }

    void fail(const std::string& what)
    {
        if (!fault_)
            fault_ = SequenceFault{step_, what};
    }
    bool failed() const { return fault_.has_value(); }

    // The close box: the program ends at once, and no step follows.
    void closeTheWindow()
    {
        this->form->widget()->close();
        ended_ = true;
    }
    bool ended() const { return ended_; }

    // The operator's reach ------------------------------------------------

    // The controls an action names ("click Go", "type C ..."), by name.
    virtual std::map<std::string, forms::TControl*> controls() const = 0;
    QWidget* control(const std::string& name) const
    {
        const auto all = controls();
        const auto found = all.find(name);
        return found == all.end() ? nullptr : found->second->widget();
    }

    static bool reachable(const QWidget* widget)
    {
        return widget && widget->isVisible() && widget->isEnabled();
    }

    // A click into an edit, its text selected and typed over.
    static void typeOver(QWidget* edit, const std::string& text)
    {
        if (!reachable(edit))
            return;
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        if (text.empty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        typeText(edit, text);
    }

    // The text of "type C COM3": all after the control's name.
    static std::string typedText(const std::string& step)
    {
        const std::vector<std::string> words = wordsOf(step);
        const std::string before = words.at(0) + " " + words.at(1) + " ";
        return step.size() > before.size() ? step.substr(before.size()) : "";
    }

    // A click, or an accessible press or toggle, on a control in reach.
    static void use(QWidget* widget, const std::string& how)
    {
        if (!reachable(widget))
            return;
        if (how == "click") {
            press(widget, Path::Mouse);
            return;
        }
        const QString action = how == "press" ? QAccessibleActionInterface::pressAction()
                                              : QAccessibleActionInterface::toggleAction();
        if (accessibleActions(widget).contains(action))
            doAccessibleAction(widget, action);
    }

    // A key where the keyboard is.
    void keyWhereTheFocusIs(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget* window = this->form->widget();
        QWidget* focused = window->focusWidget();
        QTest::keyClick(focused ? focused : window, key, modifiers);
    }

    // Handlers watched ----------------------------------------------------

    // Runs each call of the handler through the wrapper, which checks what
    // the handler did. A handler that another runs (Go unticks Read Inputs)
    // sees the calls and lines since it began, the outer one all of its
    // own. The program may replace the handler while it runs (Fennow's
    // button): what comes after is kept on the stack, and the token, if
    // any, goes with the replaced handler.
    using Around = std::function<void(const forms::TNotifyEvent&, forms::TObject*)>;
    void around(forms::TNotifyEvent& event, Around wrapper, std::shared_ptr<bool> token = {})
    {
        event = [original = event, wrapper = std::move(wrapper), self = this,
                 token = std::move(token)](forms::TObject* sender) {
            RandomOperatorTest* const test = self;
            const Around check = wrapper;
            const forms::TNotifyEvent handler = original;
            if (test->handlersRunning_ == 0)
                test->noCallOutsideAHandler();
            const auto outer = std::pair(test->callsMark_, test->linesMark_);
            test->callsMark_ = test->bench->callLog().size();
            test->linesMark_ = test->logLines();
            ++test->handlersRunning_;
            const auto leave = [&] {
                --test->handlersRunning_;
                std::tie(test->callsMark_, test->linesMark_) = outer;
                if (test->handlersRunning_ == 0)
                    test->bench->clearCallLog();
                test->afterHandler();
            };
            try {
                check(handler, sender);
            } catch (...) {
                leave();
                throw;
            }
            leave();
        };
    }
    // After each handler, outer or inner.
    virtual void afterHandler() {}

    // The calls of the handler running, and where its lines begin.
    std::vector<simulator::Call> handlerCalls() const
    {
        std::vector<simulator::Call> log = this->bench->callLog();
        log.erase(log.begin(),
                  log.begin() + static_cast<std::ptrdiff_t>(std::min(callsMark_, log.size())));
        return log;
    }
    std::size_t handlerLinesBegin() const { return linesMark_; }

    // The operator trusts the board was driven as the program's rules say,
    // on the ports they named, in their order.
    void theCallsWere(const std::vector<std::string>& expected, const std::string& handler)
    {
        std::vector<std::string> seen;
        for (const simulator::Call& call : handlerCalls())
            seen.push_back(simulator::describe(call));
        if (seen != expected)
            fail(handler + " made the calls " + listed(seen) + ", not " + listed(expected));
    }

    // A call outside every handler would be the program driving the board
    // behind the operator's back, or after it has ended.
    void noCallOutsideAHandler()
    {
        const std::vector<std::string> seen = this->bench->describedCalls();
        this->bench->clearCallLog();
        if (!seen.empty())
            fail("calls outside any handler: " + listed(seen));
        betweenHandlers();
    }

    // Ports ------------------------------------------------------------------

    std::optional<Uart> uartNamed(const std::string& name) const
    {
        const auto number = platform::parseComPortPath("\\\\.\\" + name);
        const auto ports = this->bench->config().ports;
        for (int i = 0; number && i < simulator::UartCount; ++i) {
            if (ports[i] == *number)
                return static_cast<Uart>(i);
        }
        return std::nullopt;
    }

    PlannedOpens planOpens(const std::string& nameC, const std::string& nameD) const
    {
        const simulator::Faults f = this->bench->faults();
        PlannedOpens plan;
        const auto open = [&](const std::string& name, std::optional<Uart> taken,
                              std::optional<Uart>& uart, win::DWORD& error) {
            uart = uartNamed(name);
            if (!uart) {
                error = win::ERROR_FILE_NOT_FOUND;
                return;
            }
            const int i = static_cast<int>(*uart);
            error = f.missing[i]                 ? win::ERROR_FILE_NOT_FOUND
                    : f.held[i] || taken == uart ? win::ERROR_ACCESS_DENIED
                                                 : 0;
            plan.calls.push_back(letterOf(*uart) + " open" +
                                 (error ? " error " + std::to_string(error) : ""));
        };
        open(nameC, std::nullopt, plan.uartC, plan.errorC);
        open(nameD, plan.errorC == 0 ? plan.uartC : std::nullopt, plan.uartD, plan.errorD);
        return plan;
    }

    // A port that the program holds but the bench took away (missingX).
    bool pulled(const std::optional<Uart>& port) const
    {
        return port && !this->bench->isOpen(*port);
    }

    // A handle kept after its close could drive whatever port the system
    // gives that number next; a port open on the bench that the program no
    // longer holds would be lost to it and to every other program.
    void theProgramHoldsItsPortsAndNoOther(win::HANDLE c, win::HANDLE d, std::optional<Uart> portC,
                                           std::optional<Uart> portD)
    {
        for (const auto handle : {c, d}) {
            if (handle != win::INVALID_HANDLE_VALUE && !isLive(handle))
                fail("the program keeps a closed handle");
        }
        for (int i = 0; i < simulator::UartCount; ++i) {
            const auto uart = static_cast<Uart>(i);
            const bool held = (isLive(c) && portC == uart) || (isLive(d) && portD == uart);
            if (this->bench->isOpen(uart) && !held)
                fail("UART " + letterOf(uart) + " is open and the program no longer holds it");
        }
    }

    // The program has ended and the system has closed its handles: every
    // port is closed, so no port was lost behind the program's back.
    void everyPortIsClosedOnceTheProgramHasEnded()
    {
        for (int i = 0; i < simulator::UartCount; ++i) {
            if (this->bench->isOpen(static_cast<Uart>(i)))
                fail("UART " + letterOf(static_cast<Uart>(i)) +
                     " is still open after the program ended");
        }
    }

    // A window that does not come back holds the operator up. The bound is
    // generous, as a timing is no test's business, but ten times over it is
    // a fault.
    void theGuiThreadCameBack(Clock::duration took, std::chrono::milliseconds bound)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took);
        if (ms > 10 * bound)
            fail(std::string(heldTooLong) + std::to_string(ms.count()) +
                 " ms, beyond ten times its bound of " + std::to_string(bound.count()) + " ms");
    }

private:
    // PELLIX_TRACE_STEPS=1: each step printed as it ends, with its time.
    const bool tracing_ = qEnvironmentVariableIsSet("PELLIX_TRACE_STEPS");
    QuietRaise quiet_;
    StepWatch watch_{std::chrono::seconds(60)};
    std::optional<SequenceFault> fault_;
    std::size_t step_ = 0;
    bool ended_ = false;
    int handlersRunning_ = 0;
    std::size_t callsMark_ = 0; // where the calls of the handler running begin
    std::size_t linesMark_ = 0; // and its lines
};

} // namespace testsupport
