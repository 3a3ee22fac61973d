// Fennow driven by random operators on a random board: seeded sequences of
// what an operator does in its window (port names and a period typed, good
// and bad, Start and Stop by mouse, keyboard and assistive technology, ticks
// let pass on time, early and late, the log clicked, copied and written in,
// the window closed) mixed with the bench's faults, cabling and late answers
// switched at random moments. After every handler, tick and step, what must
// always hold is checked against a model of the burn-in's rules, with the
// bench as the witness of every read and line call.
//
// What must hold, and where the burn-in's own rules make an exception:
// - Start resets the counts and the step, reads the period, opens C then D
//   and switches the relay enable on (and lowers the strobe line), or logs
//   each port that failed with its code; a period that is no integer ends
//   Start in the error box, with nothing opened or logged. Exceptions as
//   specified: "-1" and any other negative text is a period of 2^32 less its
//   size ("-1" is 4294967295), "$10" and "0x10" are 16, a decimal beyond the
//   signed 32-bit range is refused, a period of 0 never ticks, and the same
//   port in both edits fails UART D's open with 5.
// - A tick acts only once a period has passed on the performance counter
//   since the last tick that acted (a tick that comes earlier does nothing,
//   nor does one queued before a stop); an acting tick reads UART D, then
//   logs a failed read as one line "Error N from GetCommModemStatus." and
//   drives nothing, or tests the step driven before (a mismatch one line
//   "Expected ..., got ...."), then drives the next step and strobes.
//   Exceptions as specified: the 33rd failed read of a run stops it, and a
//   count at 2147483647 stops the run instead of counting (its mismatch is
//   still logged, so that one failure line is not counted).
// - The counts never go down within a run, and each failure is one line:
//   the failed reads the bench saw are the run's error lines and CtError,
//   its mismatches the "Expected" lines and CtFail.
// - Each count label shows its count as last written: as specified, after a
//   restart it keeps the old number until the new run changes that count.
// - Running: caption Stop, edits disabled, timer on, both ports open; idle:
//   caption Start, edits enabled, timer off, no port held. No handle is kept
//   after its close, and every port open on the bench is the program's.
// - No line of the log is ever shown empty or changed, but by the
//   operator's own note on it.
// - No call reaches the board outside a handler. The window closed, the
//   program has ended at once: no stop line, no line driven; the ports stay
//   open until the process ends (the suite's teardown closes the two
//   handles, as the system would), and then none is open.
// - The GUI thread comes back from every step within ten times a bound made
//   of the prescribed waits and the bench's late answers; a step that does
//   not come back in a minute ends the run as a hang, its step named.
//
// The poll timer is driven by hand: a tick "at P%" comes P% of the period
// after the one before, "ticks N" are N ticks each a period apart; the
// counter's last acting value is set back by the time the sequence says has
// passed, and the relays' clock moves as much. Ticks that the message loop
// delivers while a step waits are not run, so that a sequence always does
// the same.
#include "burnin_fixture.h"
#include "log_view.h"
#include "operator_input.h"
#include "random_board.h"
#include "random_sequence.h"

#include "boardio/boardio.h"
#include "handles.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace burnin;
using simulator::Uart;
using ::testsupport::FoundBefore;
using ::testsupport::Sequence;
using ::testsupport::SequenceFault;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t MaxCount = std::numeric_limits<std::int32_t>::max();

// year:month:day::hour:minute:second, two-digit fields padded with a blank.
constexpr const char* Stamp = "[0-9]+:[ 1][0-9]:[ 123][0-9]::[0-9]+:[ 0-5][0-9]:[ 0-5][0-9]";

// The texts an operator types into a port edit.
const std::vector<std::string> otherNames = {
    "COM1", "COM2", "com3", "COM", "COM9", "COM03", "COM256", "\\\\.\\COM4", "COM4 ", "",
    "COM" + std::string(150, '4'), std::string(300, 'x'), "COM\xef\xbc\x93", "\xce\xa9"};

// And into the period: good ones, 0, negative, huge, hexadecimal, blanks,
// and no numbers at all.
const std::vector<std::string> periods = {"17", "1", "5", "30", "100", "250", "1000"};
const std::vector<std::string> otherPeriods = {
    "0",          "-1",          "-5",  "2147483647", "4294967295", "2147483648", "-2147483648",
    "$10",        "0x10",        "0X1f", " 17",       "17 ",        "+20",        "",
    "abc",        "1.5",         "$",    "0x",        "-$10",       "$FFFFFFFF",  "99999999999",
    "\xef\xbc\x91\xef\xbc\x97", "１７x"};

std::string letterOf(Uart uart)
{
    return std::string(1, simulator::uartLetter(uart));
}

bool isLive(win::HANDLE handle)
{
    return handle != win::INVALID_HANDLE_VALUE && platform::lookupObject(handle) != nullptr;
}

// What a period's text gives, by the rules of the framework's conversion of
// a signed 32-bit integer: leading blanks and an optional sign, then decimal
// digits, or hexadecimal digits after "$" or "0x", and nothing after them; a
// decimal beyond the signed 32-bit range is refused. Its 32 bits are then
// read unsigned. Texts outside those forms (a sign before hexadecimal
// digits, "0X", more than eight of them) the conversion may take or refuse.
struct PeriodText {
    enum class Is { Refused, Period, EitherWay } is;
    std::uint32_t period = 0;
};

PeriodText periodOf(const std::string& text)
{
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        return {PeriodText::Is::Refused};
    bool negative = false, signedText = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        signedText = true;
        ++i;
    }
    const auto hexAfter = [&](std::size_t from, bool eitherWay) -> PeriodText {
        const std::string digits = text.substr(from);
        if (digits.empty() ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return {PeriodText::Is::Refused};
        if (eitherWay || digits.size() > 8)
            return {PeriodText::Is::EitherWay};
        return {PeriodText::Is::Period,
                static_cast<std::uint32_t>(std::stoull(digits, nullptr, 16))};
    };
    if (text.compare(i, 1, "$") == 0)
        return hexAfter(i + 1, signedText);
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0)
        return hexAfter(i + 2, signedText || text[i + 1] == 'X');
    const std::string digits = text.substr(i);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return {PeriodText::Is::Refused};
    std::int64_t magnitude = 0;
    for (const char digit : digits) {
        magnitude = magnitude * 10 + (digit - '0');
        if (magnitude > (std::int64_t{1} << 32))
            return {PeriodText::Is::Refused};
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return {PeriodText::Is::Refused};
    return {PeriodText::Is::Period, static_cast<std::uint32_t>(value)};
}

// The eight steps: the levels of DTR and RTS of UART C, and the inputs the
// burn-in fixture then shows.
constexpr unsigned PatternTable[8] = {0b01, 0b11, 0b10, 0b00, 0b10, 0b11, 0b01, 0b00};

win::DWORD expectedStatus(int step)
{
    const unsigned bits = PatternTable[step];
    return ((bits & 1) ? win::MS_DSR_ON : win::MS_RLSD_ON) |
           ((bits & 2) ? win::MS_RING_ON : win::MS_CTS_ON);
}

std::string namesOf(win::DWORD status)
{
    static constexpr std::pair<win::DWORD, const char*> lines[] = {
        {win::MS_RLSD_ON, "DCD"}, {win::MS_DSR_ON, "DSR"}, {win::MS_CTS_ON, "CTS"}, {win::MS_RING_ON, "RI"}};
    std::string text;
    for (const auto& [bit, name] : lines) {
        if (status & bit)
            text += (text.empty() ? "" : " ") + std::string(name);
    }
    return text;
}

// The burn-in as its rules have it, kept beside the program.
struct Model {
    bool running = false;
    int step = -1;
    std::int64_t passes = 0, failures = 0, errors = 0;
    std::string passLabel, failLabel;
    std::optional<Uart> portC, portD; // the bench's UARTs of the open handles
    std::vector<std::string> logged; // every line, as the program logged it
    std::vector<std::string> log;    // as shown: the operator's notes in their lines
    std::size_t runStarted = 0;       // the line the run's lines begin after
    std::int64_t sinceActing = 0;     // ms on the sequence's clock since the last acting tick
    std::int64_t failuresUnlogged = 0; // failures counted in weeks that the sequence skipped
    std::size_t errorBoxes = 0;
    std::vector<std::string> errorBoxesDue; // the texts of the boxes refused Starts show
};

class RandomOperator : public burnin::testsupport::BurninTest {
protected:
    std::optional<SequenceFault> run(const Sequence& steps, const std::string& name)
    {
        fault_.reset();
        start();
        form->Show();
        ::testsupport::showActive(form->widget());
        view_ = dynamic_cast<forms::LogView*>(form->LogMemo->widget());
        model_ = Model{};
        model_.errorBoxes = forms::testhooks::ErrorBoxes().size();
        lastPass_ = lastFail_ = lastError_ = 0;
        ended_ = false;
        watchHandlers();
        bench->clearCallLog();
        for (std::size_t i = 0; i < steps.size() && !fault_ && !ended_; ++i) {
            step_ = i;
            watch_.begin(name + ", step " + std::to_string(i + 1) + ": " + steps[i]);
            const auto bound = boundOf(steps[i]);
            notedLines_.clear();
            noteSeen();
            const auto began = Clock::now();
            act(steps[i]);
            const auto took = Clock::now() - began;
            watch_.end();
            QApplication::processEvents(); // the log shows what came
            rewrapStartStop();
            theGuiThreadCameBack(took, std::max(bound, boundOf(steps[i])));
            noCallOutsideAHandler();
            theOperatorsNotes();
            anErrorBoxOnlyForAPeriodRefused();
            checkAlways();
        }
        stop();
        everyPortIsClosedOnceTheProgramHasEnded();
        return fault_;
    }

    ::testsupport::SequenceRun runner()
    {
        return [this](const Sequence& steps, const std::string& name) { return run(steps, name); };
    }

private:
    void fail(const std::string& what)
    {
        if (!fault_)
            fault_ = SequenceFault{step_, what};
    }

    // Actions -----------------------------------------------------------

    QWidget* control(const std::string& name) const
    {
        const std::map<std::string, forms::TControl*> controls = {
            {"Start", form->StartStopButton}, {"C", form->ComCEdit},     {"D", form->ComDEdit},
            {"delay", form->DelayEdit},       {"log", form->LogMemo},
        };
        const auto found = controls.find(name);
        return found == controls.end() ? nullptr : found->second->widget();
    }

    static bool reachable(const QWidget* widget)
    {
        return widget && widget->isVisible() && widget->isEnabled();
    }

    void act(const std::string& step)
    {
        if (::testsupport::applyBoardAction(*bench, step))
            return;
        const std::vector<std::string> words = ::testsupport::wordsOf(step);
        const std::string& verb = words.at(0);
        if (verb == "type") {
            const std::string prefix = "type " + words.at(1) + " ";
            type(control(words[1]), step.size() > prefix.size() ? step.substr(prefix.size()) : "");
        } else if (verb == "click" && words.at(1) == "log") {
            mouseOnLine(std::stoi(words.at(2)), false);
        } else if (verb == "double") {
            mouseOnLine(std::stoi(words.at(2)), true);
        } else if (verb == "click") {
            if (QWidget* widget = control(words.at(1)); reachable(widget))
                ::testsupport::press(widget, ::testsupport::Path::Mouse);
        } else if (verb == "press") {
            QWidget* widget = control(words.at(1));
            const QString press = QAccessibleActionInterface::pressAction();
            if (reachable(widget) && ::testsupport::accessibleActions(widget).contains(press))
                ::testsupport::doAccessibleAction(widget, press);
        } else if (verb == "key") {
            key(words);
        } else if (verb == "text") {
            // Each key where the keyboard is then: the first may open a note.
            for (const QChar c : QString::fromStdString(step.substr(5))) {
                QWidget* window = form->widget();
                QWidget* focused = window->focusWidget();
                ::testsupport::typeText(focused ? focused : window, QString(c).toStdString());
                noteSeen();
            }
        } else if (verb == "ticks") {
            for (int i = std::stoi(words.at(1)); i > 0 && !fault_; --i)
                tick(100);
        } else if (verb == "tick" && words.at(1) == "at") {
            tick(std::stoi(words.at(2)));
        } else if (verb == "tick" && words.at(1) == "late") {
            // A tick queued before the stop, which the timer brings after it.
            if (!form->PollTime->Enabled())
                runTick();
        } else if (verb == "weeks") {
            weeksPass(std::stoi(words.at(2)), std::stoi(words.at(3)));
        } else if (verb == "close") {
            form->widget()->close(); // the close box
            ended_ = true;
        } else {
            fail("no such action: " + step);
        }
    }

    void type(QWidget* edit, const std::string& text)
    {
        if (!reachable(edit))
            return;
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        if (text.empty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        ::testsupport::typeText(edit, text);
    }

    // A key where the keyboard is: "key C ctrl" copies in the log.
    void key(const std::vector<std::string>& words)
    {
        const std::map<std::string, Qt::Key> keys = {
            {"Space", Qt::Key_Space}, {"Tab", Qt::Key_Tab},       {"Backtab", Qt::Key_Backtab},
            {"Return", Qt::Key_Return}, {"Escape", Qt::Key_Escape}, {"F2", Qt::Key_F2},
            {"Up", Qt::Key_Up},       {"End", Qt::Key_End},       {"A", Qt::Key_A},
            {"C", Qt::Key_C}};
        QWidget* window = form->widget();
        QWidget* focused = window->focusWidget();
        const bool ctrl = words.size() > 2 && words[2] == "ctrl";
        QTest::keyClick(focused ? focused : window, keys.at(words.at(1)),
                        ctrl ? Qt::ControlModifier : Qt::NoModifier);
    }

    // A click or a double-click on a line of the log, or below its last.
    void mouseOnLine(int line, bool twice)
    {
        QWidget* viewport = view_->viewport();
        const QRect rect = view_->lineRect(std::min(line, std::max(0, view_->shownCount() - 1)));
        QPoint at = view_->shownCount() > 0 ? rect.center() : QPoint(20, 10);
        if (!viewport->rect().contains(at))
            at = QPoint(20, viewport->height() / 2);
        if (twice)
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    }

    // A tick of the poll timer, percent of the period after the one before;
    // none comes while the timer is off or its period is 0.
    void tick(int percent)
    {
        const std::uint32_t period = form->PollTime->Interval();
        const std::int64_t passed =
            std::max<std::int64_t>(1, std::int64_t{period} * percent / 100);
        // The relays have long settled after an hour.
        advance(std::chrono::milliseconds(std::min<std::int64_t>(passed, 3'600'000)));
        model_.sinceActing = std::min<std::int64_t>(model_.sinceActing + passed, std::int64_t{1} << 40);
        if (!form->PollTime->Enabled() || period == 0)
            return;
        // Whatever is just short of the period counts as the period: the way
        // into the handler takes real time of its own.
        if (model_.sinceActing < period && model_.sinceActing + 3 >= period)
            model_.sinceActing = period;
        runTick();
    }

    void runTick()
    {
        LastPollCount = burnin::testsupport::counterNow() - model_.sinceActing * (CounterFrequency / 1000);
        ticking_ = true;
        form->PollTime->Tick();
        ticking_ = false;
        checkAlways();
    }

    // A burn-in weeks long: the counts near their limits.
    void weeksPass(int passesShort, int failuresShort)
    {
        if (!model_.running)
            return;
        // Time only adds to the counts.
        CtPass = std::max(CtPass, MaxCount - passesShort);
        const std::int32_t failures = std::max(CtFail, MaxCount - failuresShort);
        model_.failuresUnlogged += failures - CtFail;
        CtFail = failures;
        model_.passes = CtPass;
        model_.failures = CtFail;
    }

    // How long a step may take at most: the bench's late answers for each
    // call it may make, and the time an accessible press shows the button
    // down.
    std::chrono::milliseconds boundOf(const std::string& step) const
    {
        const simulator::Faults f = bench->faults();
        const auto words = ::testsupport::wordsOf(step);
        const int ticks = words.size() == 2 && words[0] == "ticks" ? std::stoi(words[1]) : 1;
        const auto perTick = 20ms + f.statusDelay + 4 * f.lineDelay;
        return 300ms + ticks * perTick + 2 * f.openDelay + 2 * f.lineDelay;
    }

    // Handlers watched -----------------------------------------------------

    void watchHandlers()
    {
        startStop_.reset();
        rewrapStartStop();
        around(form->PollTime->OnTimer, [this](const forms::TNotifyEvent& tick, forms::TObject* s) {
            // A tick of the real timer while a step waits: time that the
            // sequence does not count.
            if (!ticking_)
                return;
            const TickPlan plan = planTick();
            tick(s);
            afterTick(plan);
        });
    }

    // The program gives the button the handler of its caption as it starts
    // and stops: each time, the new one is watched too. The watch's token
    // goes with the handler the program replaces.
    void rewrapStartStop()
    {
        if (startStop_.lock())
            return;
        auto token = std::make_shared<bool>(true);
        startStop_ = token;
        around(
            form->StartStopButton->OnClick,
            [this](const forms::TNotifyEvent& click, forms::TObject* s) {
                if (form->StartStopButton->Caption() == "Start") {
                    const StartPlan plan = planStart();
                    try {
                        click(s);
                    } catch (...) {
                        afterStart(plan, true);
                        throw;
                    }
                    afterStart(plan, false);
                } else {
                    click(s);
                    afterStop("Stop");
                }
            },
            token);
    }

    using Around = std::function<void(const forms::TNotifyEvent&, forms::TObject*)>;
    void around(forms::TNotifyEvent& event, Around wrapper, std::shared_ptr<bool> token = {})
    {
        event = [original = event, wrapper = std::move(wrapper), this,
                 token = std::move(token)](forms::TObject* sender) {
            // The program may replace this very handler while it runs: what
            // comes after is kept here.
            RandomOperator* self = this;
            const Around around = wrapper;
            const forms::TNotifyEvent handler = original;
            if (self->handlersRunning_ == 0)
                self->noCallOutsideAHandler();
            const std::size_t outerMark = self->callsMark_;
            self->callsMark_ = self->bench->callLog().size();
            const std::size_t outerLines = self->linesMark_;
            self->linesMark_ = static_cast<std::size_t>(self->form->LogMemo->Lines.Count());
            ++self->handlersRunning_;
            try {
                around(handler, sender);
            } catch (...) {
                self->leaveHandler(outerMark, outerLines);
                throw;
            }
            self->leaveHandler(outerMark, outerLines);
        };
    }

    void leaveHandler(std::size_t outerMark, std::size_t outerLines)
    {
        --handlersRunning_;
        callsMark_ = outerMark;
        linesMark_ = outerLines;
        if (handlersRunning_ == 0)
            bench->clearCallLog();
        // The next press may come within the same step (a Space typed).
        rewrapStartStop();
    }

    // The calls and the log lines of the handler running.
    std::vector<simulator::Call> handlerCalls() const
    {
        std::vector<simulator::Call> log = bench->callLog();
        log.erase(log.begin(),
                  log.begin() + static_cast<std::ptrdiff_t>(std::min(callsMark_, log.size())));
        return log;
    }
    std::vector<std::string> handlerLines() const
    {
        std::vector<std::string> lines;
        for (int i = static_cast<int>(linesMark_); i < form->LogMemo->Lines.Count(); ++i)
            lines.push_back(form->LogMemo->Lines[i]);
        return lines;
    }

    // Start and Stop --------------------------------------------------------

    struct StartPlan {
        PeriodText period;
        std::string periodText;
        std::vector<std::string> calls;
        std::vector<std::string> lines; // with the stamp as a pattern
        bool opens = false;
        std::optional<Uart> portC, portD;
        std::uint32_t periodBefore = 0;
    };

    std::optional<Uart> uartNamed(const std::string& name) const
    {
        const auto number = platform::parseComPortPath("\\\\.\\" + name);
        const auto ports = bench->config().ports;
        for (int i = 0; number && i < simulator::UartCount; ++i) {
            if (ports[i] == *number)
                return static_cast<Uart>(i);
        }
        return std::nullopt;
    }

    StartPlan planStart() const
    {
        StartPlan plan;
        plan.periodText = form->DelayEdit->Text();
        plan.period = periodOf(plan.periodText);
        plan.periodBefore = form->PollTime->Interval();
        if (plan.period.is == PeriodText::Is::Refused)
            return plan;
        const simulator::Faults f = bench->faults();
        const auto open = [&](const std::string& name, std::optional<Uart> taken)
            -> std::pair<std::optional<Uart>, win::DWORD> {
            const auto uart = uartNamed(name);
            if (!uart)
                return {std::nullopt, win::ERROR_FILE_NOT_FOUND};
            const int i = static_cast<int>(*uart);
            const win::DWORD code = f.missing[i]                      ? win::ERROR_FILE_NOT_FOUND
                                    : f.held[i] || taken == uart ? win::ERROR_ACCESS_DENIED
                                                                 : 0;
            return {uart, code};
        };
        const auto opened = [&](std::optional<Uart> uart, win::DWORD error) {
            if (uart)
                plan.calls.push_back(letterOf(*uart) + " open" +
                                     (error ? " error " + std::to_string(error) : ""));
        };
        const auto [uartC, errorC] = open(form->ComCEdit->Text(), std::nullopt);
        opened(uartC, errorC);
        const auto [uartD, errorD] = open(form->ComDEdit->Text(), errorC == 0 ? uartC : std::nullopt);
        opened(uartD, errorD);
        plan.opens = errorC == 0 && errorD == 0;
        if (plan.opens) {
            plan.calls.push_back(letterOf(*uartD) + " SETDTR");
            plan.calls.push_back(letterOf(*uartD) + " CLRRTS");
            plan.lines.push_back(std::string("ms burnin started at ") + Stamp + "\\.");
            plan.portC = uartC;
            plan.portD = uartD;
            return plan;
        }
        if (errorC == 0)
            plan.calls.push_back(letterOf(*uartC) + " close");
        if (errorD == 0)
            plan.calls.push_back(letterOf(*uartD) + " close");
        if (errorC != 0)
            plan.lines.push_back("Error " + std::to_string(errorC) + " opening UART C\\.");
        if (errorD != 0)
            plan.lines.push_back("Error " + std::to_string(errorD) + " opening UART D\\.");
        return plan;
    }

    void afterStart(StartPlan plan, bool threw)
    {
        // A text that the conversion may take or refuse: as it did.
        if (plan.period.is == PeriodText::Is::EitherWay)
            plan.period = threw ? PeriodText{PeriodText::Is::Refused}
                                : PeriodText{PeriodText::Is::Period, form->PollTime->Interval()};
        // Every Start resets the run's counts and step, whatever follows.
        model_.step = -1;
        model_.passes = model_.failures = model_.errors = 0;
        model_.runStarted = model_.log.size();
        model_.failuresUnlogged = 0;
        lastPass_ = lastFail_ = lastError_ = 0;
        if (plan.period.is == PeriodText::Is::Refused) {
            // The box comes once the handler has given up.
            if (!threw)
                fail("a period of \"" + plan.periodText + "\" did not end Start");
            model_.errorBoxesDue.push_back("'" + plan.periodText +
                                           "' is not a valid integer value.");
            theCallsWere({}, "a Start refused");
            theLinesWere({}, "a Start refused");
            if (form->PollTime->Interval() != plan.periodBefore)
                fail("a Start refused changed the period");
            return;
        }
        if (threw)
            fail("a period of \"" + plan.periodText + "\" was refused");
        std::vector<std::string> calls;
        for (const simulator::Call& call : handlerCalls())
            calls.push_back(simulator::describe(call));
        if (calls != plan.calls)
            fail("Start made the calls " + ::testsupport::listed(calls) + ", not " +
                 ::testsupport::listed(plan.calls));
        if (plan.opens)
            plan.lines.front() = std::to_string(plan.period.period) + plan.lines.front();
        theLinesWere(plan.lines, "Start");
        if (form->PollTime->Interval() != plan.period.period)
            fail("\"" + plan.periodText + "\" gave a period of " +
                 std::to_string(form->PollTime->Interval()) + ", not " +
                 std::to_string(plan.period.period));
        model_.running = plan.opens;
        model_.portC = plan.portC;
        model_.portD = plan.portD;
        // The counter one second back: the run's first tick acts at once.
        model_.sinceActing = 1000;
    }

    void afterStop(const std::string& why)
    {
        std::vector<std::string> calls;
        for (const auto& port : {model_.portC, model_.portD})
            if (port)
                calls.push_back(letterOf(*port) + " close");
        std::vector<std::string> seen;
        for (const simulator::Call& call : handlerCalls())
            seen.push_back(simulator::describe(call));
        if (seen != calls)
            fail(why + " made the calls " + ::testsupport::listed(seen) + ", not " +
                 ::testsupport::listed(calls));
        theLinesWere({std::string("Burnin stopped at ") + Stamp + "\\."}, why);
        model_.running = false;
        model_.portC.reset();
        model_.portD.reset();
    }

    // Ticks ----------------------------------------------------------------

    struct TickPlan {
        bool enabled;
        std::int64_t setBack; // the counter value the tick is judged from
        std::uint32_t period;
        bool wasDue;
        bool pulledC, pulledD; // taken away before the tick, so before a stop closes them
    };

    TickPlan planTick() const
    {
        return {form->PollTime->Enabled(),
                LastPollCount,
                form->PollTime->Interval(),
                model_.sinceActing >= form->PollTime->Interval(),
                pulled(model_.portC),
                pulled(model_.portD)};
    }

    // A port that the program holds but the bench took away (missingX).
    bool pulled(const std::optional<Uart>& port) const { return port && !bench->isOpen(*port); }

    void afterTick(const TickPlan& plan)
    {
        const bool acted = LastPollCount != plan.setBack;
        if (!plan.enabled || !acted) {
            if (plan.enabled && plan.wasDue)
                fail("a tick a period after the last step did not act");
            if (!plan.enabled && acted)
                fail("a tick after the stop acted");
            theCallsWere({}, "a tick that does not act");
            theLinesWere({}, "a tick that does not act");
            return;
        }
        // Judged on the program's own counter read: a tick held up on a busy
        // machine may have waited its period after all.
        const DWORD waited = ElapsedMilliseconds(LastPollCount - plan.setBack, CounterFrequency);
        if (waited < plan.period)
            fail("a tick acted " + std::to_string(waited) + " ms after the last step, before the "
                 "period of " + std::to_string(plan.period) + " ms");
        model_.sinceActing = 0;

        std::vector<simulator::Call> log = handlerCalls();
        std::vector<std::string> calls, lines;
        std::optional<win::DWORD> bits;
        win::DWORD error = win::ERROR_DEVICE_NOT_CONNECTED;
        if (!plan.pulledD) {
            if (log.empty() || log[0].kind != simulator::Call::Kind::ModemStatus ||
                !model_.portD || log[0].uart != *model_.portD) {
                theCallsWere({model_.portD ? letterOf(*model_.portD) + " status" : "no read"},
                             "the tick");
                return;
            }
            calls.push_back(simulator::describe(log[0]));
            if (log[0].failed)
                error = log[0].error;
            else
                bits = log[0].status;
        }
        const auto stop = [&](const char* why) {
            lines.push_back(why);
            lines.push_back(std::string("Burnin stopped at ") + Stamp + "\\.");
            for (const auto& port : {model_.portC, model_.portD})
                calls.push_back(letterOf(*port) + " close");
            model_.running = false;
        };
        const auto done = [&] {
            theCallsWere(calls, "the tick");
            theLinesWere(lines, "the tick");
            if (!model_.running) {
                model_.portC.reset();
                model_.portD.reset();
            }
        };
        if (!bits) {
            lines.push_back("Error " + std::to_string(error) + " from GetCommModemStatus\\.");
            if (++model_.errors > 32)
                stop("Too many errors, stopping\\.\\.\\.");
            return done();
        }
        const win::DWORD status = *bits & 0xF0;
        if (model_.step >= 0) {
            const win::DWORD expected = expectedStatus(model_.step);
            if (status == expected) {
                if (model_.passes == MaxCount) {
                    stop("Too many passes to count, stopping\\.\\.\\.");
                    return done();
                }
                model_.passLabel = std::to_string(++model_.passes);
            } else {
                lines.push_back("Expected " + namesOf(expected) + ", got " + namesOf(status) +
                                "\\.");
                if (model_.failures == MaxCount) {
                    stop("Too many failures to count, stopping\\.\\.\\.");
                    return done();
                }
                model_.failLabel = std::to_string(++model_.failures);
            }
        }
        model_.step = (model_.step + 1) % 8;
        const unsigned pattern = PatternTable[model_.step];
        if (!plan.pulledC) {
            calls.push_back(letterOf(*model_.portC) + ((pattern & 1) ? " SETDTR" : " CLRDTR"));
            calls.push_back(letterOf(*model_.portC) + ((pattern & 2) ? " SETRTS" : " CLRRTS"));
        }
        if (!plan.pulledD) {
            calls.push_back(letterOf(*model_.portD) + " SETRTS");
            calls.push_back(letterOf(*model_.portD) + " CLRRTS");
        }
        done();
    }

    // Invariants -----------------------------------------------------------

    // The operator trusts the board was driven as the rules say, on the
    // ports they named.
    void theCallsWere(const std::vector<std::string>& expected, const std::string& handler)
    {
        std::vector<std::string> seen;
        for (const simulator::Call& call : handlerCalls())
            seen.push_back(simulator::describe(call));
        if (seen != expected)
            fail(handler + " made the calls " + ::testsupport::listed(seen) + ", not " +
                 ::testsupport::listed(expected));
    }

    // Each failure one line, each line as its rule words it: a line lost or
    // doubled is a failure miscounted over a weekend's burn-in.
    void theLinesWere(const std::vector<std::string>& patterns, const std::string& handler)
    {
        const std::vector<std::string> lines = handlerLines();
        bool alike = lines.size() == patterns.size();
        for (std::size_t i = 0; alike && i < lines.size(); ++i)
            alike = std::regex_match(lines[i], std::regex(patterns[i]));
        if (!alike)
            fail(handler + " logged " + ::testsupport::listed(lines) + ", not " +
                 ::testsupport::listed(patterns));
        model_.log.insert(model_.log.end(), lines.begin(), lines.end());
        model_.logged.insert(model_.logged.end(), lines.begin(), lines.end());
    }

    void noCallOutsideAHandler()
    {
        const std::vector<std::string> seen = bench->describedCalls();
        bench->clearCallLog();
        if (!seen.empty())
            fail("calls outside any handler: " + ::testsupport::listed(seen));
        if (form->LogMemo->Lines.Count() != static_cast<int>(model_.log.size()) && !ended_)
            fail("lines logged outside any handler");
    }

    // A line with the operator's note open.
    void noteSeen()
    {
        if (const int line = view_->editedLine(); line >= 0)
            notedLines_.push_back(view_->firstLine() + static_cast<std::size_t>(line));
    }

    // The operator's note may change the line it was opened on, and only
    // that one, once it is done.
    void theOperatorsNotes()
    {
        for (const std::size_t line : notedLines_) {
            if (line < model_.log.size())
                model_.log[line] = form->LogMemo->Lines[static_cast<int>(line)];
        }
    }

    // A line shown empty or changed is a record of the burn-in lost.
    void theLogIsNeverRewritten()
    {
        const int count = form->LogMemo->Lines.Count();
        if (count != static_cast<int>(model_.log.size())) {
            fail("the log holds " + std::to_string(count) + " lines, not " +
                 std::to_string(model_.log.size()));
            return;
        }
        for (int i = 0; i < count; ++i) {
            const std::string& logged = model_.log[static_cast<std::size_t>(i)];
            const int shownAt = i - static_cast<int>(view_->firstLine());
            const std::string shown = view_->lineText(shownAt).toStdString();
            if (logged.empty() || form->LogMemo->Lines[i] != logged || shown != logged) {
                fail("line " + std::to_string(i + 1) + " shows \"" + shown + "\", logged as \"" +
                     logged + "\"");
                return;
            }
        }
    }

    // The counts of a run only grow, each failure its line, and each label
    // shows its count as last written.
    void theCountsHoldWithTheLog()
    {
        if (CtPass != model_.passes || CtFail != model_.failures || CtError != model_.errors)
            fail("the counts are " + std::to_string(CtPass) + " passes, " +
                 std::to_string(CtFail) + " failures, " + std::to_string(CtError) +
                 " errors, not " + std::to_string(model_.passes) + ", " +
                 std::to_string(model_.failures) + ", " + std::to_string(model_.errors));
        if (CtPass < lastPass_ || CtFail < lastFail_ || CtError < lastError_)
            fail("a count went down within a run");
        lastPass_ = CtPass;
        lastFail_ = CtFail;
        lastError_ = CtError;
        std::int64_t errorLines = 0, mismatchLines = 0;
        bool failLimit = false;
        for (std::size_t i = model_.runStarted; i < model_.logged.size(); ++i) {
            const std::string& line = model_.logged[i];
            errorLines += line.starts_with("Error ") && line.ends_with(" from GetCommModemStatus.");
            mismatchLines += line.starts_with("Expected ");
            failLimit = failLimit || line == "Too many failures to count, stopping...";
        }
        if (errorLines != CtError)
            fail(std::to_string(errorLines) + " failed reads logged in the run, " +
                 std::to_string(CtError) + " counted");
        // Exception: at the limit the mismatch is logged but not counted.
        if (mismatchLines + model_.failuresUnlogged != std::int64_t{CtFail} + (failLimit ? 1 : 0))
            fail(std::to_string(mismatchLines) + " mismatches logged in the run, " +
                 std::to_string(CtFail) + " counted");
        if (form->CtPassLabel->Caption() != model_.passLabel ||
            form->CtFailLabel->Caption() != model_.failLabel)
            fail("the labels show " + form->CtPassLabel->Caption() + " and " +
                 form->CtFailLabel->Caption() + ", not " + model_.passLabel + " and " +
                 model_.failLabel);
    }

    // Running or idle, never between: an operator who sees Stop takes the
    // board as under test.
    void runningOrIdle()
    {
        const bool running = form->StartStopButton->Caption() == "Stop";
        if (running != model_.running)
            fail(std::string("the window shows the burn-in ") + (running ? "running" : "idle"));
        const bool editsOn = form->ComCEdit->Enabled() && form->ComDEdit->Enabled() &&
                             form->DelayEdit->Enabled();
        const bool editsOff = !form->ComCEdit->Enabled() && !form->ComDEdit->Enabled() &&
                              !form->DelayEdit->Enabled();
        if (running ? !editsOff : !editsOn)
            fail("the edits are not " + std::string(running ? "disabled" : "enabled") +
                 " while " + (running ? "running" : "idle"));
        if (form->PollTime->Enabled() != running)
            fail("the timer is " + std::string(running ? "off" : "on") + " while " +
                 (running ? "running" : "idle"));
    }

    // A handle kept after its close could drive whatever port the system
    // gives that number next; a port open on the bench that the program no
    // longer holds would be lost to it and to every other program.
    void theHandlesAreOpenOrNone()
    {
        for (const auto handle : {HandleC, HandleD}) {
            if (handle != win::INVALID_HANDLE_VALUE && !isLive(handle))
                fail("the program keeps a closed handle");
        }
        if ((isLive(HandleC) && isLive(HandleD)) != model_.running ||
            (!model_.running && (isLive(HandleC) || isLive(HandleD))))
            fail(std::string("the ports are ") + (isLive(HandleC) ? "open" : "closed") +
                 " while " + (model_.running ? "running" : "idle"));
        for (int i = 0; i < simulator::UartCount; ++i) {
            const auto uart = static_cast<Uart>(i);
            const bool held = model_.running && (model_.portC == uart || model_.portD == uart);
            if (bench->isOpen(uart) && !held)
                fail("UART " + letterOf(uart) + " is open and the program no longer holds it");
        }
    }

    void theGuiThreadCameBack(Clock::duration took, std::chrono::milliseconds bound)
    {
        if (took > 10 * bound)
            fail("the step took " +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                 " ms, beyond ten times its bound of " + std::to_string(bound.count()) + " ms");
    }

    // The error box is the answer to a period that is no integer, and to
    // nothing else.
    void anErrorBoxOnlyForAPeriodRefused()
    {
        const auto& boxes = forms::testhooks::ErrorBoxes();
        const std::vector<std::string>& due = model_.errorBoxesDue;
        if (boxes.size() != model_.errorBoxes + due.size()) {
            fail(std::to_string(boxes.size() - model_.errorBoxes) + " error boxes, not " +
                 std::to_string(due.size()));
        } else {
            for (std::size_t i = 0; i < due.size(); ++i) {
                const auto& box = boxes[model_.errorBoxes + i];
                if (box.text != due[i] || box.caption != "Fennow")
                    fail("the error box says \"" + box.text + "\", not \"" + due[i] + "\"");
            }
        }
        model_.errorBoxes = boxes.size();
        model_.errorBoxesDue.clear();
    }

    void everyPortIsClosedOnceTheProgramHasEnded()
    {
        for (int i = 0; i < simulator::UartCount; ++i) {
            if (bench->isOpen(static_cast<Uart>(i)))
                fail("UART " + letterOf(static_cast<Uart>(i)) +
                     " is still open after the program ended");
        }
    }

    void checkAlways()
    {
        if (model_.step != PatternStep && !fault_)
            fail("the step is " + std::to_string(PatternStep) + ", not " +
                 std::to_string(model_.step));
        theCountsHoldWithTheLog();
        theLogIsNeverRewritten();
        if (ended_)
            return;
        runningOrIdle();
        theHandlesAreOpenOrNone();
    }

    ::testsupport::QuietRaise quiet_;
    ::testsupport::StepWatch watch_{std::chrono::seconds(60)};
    std::optional<SequenceFault> fault_;
    std::size_t step_ = 0;
    Model model_;
    forms::LogView* view_ = nullptr;
    std::vector<std::size_t> notedLines_; // lines with a note open during the step
    std::weak_ptr<bool> startStop_;
    std::int64_t lastPass_ = 0, lastFail_ = 0, lastError_ = 0;
    bool ticking_ = false;
    bool ended_ = false;
    int handlersRunning_ = 0;
    std::size_t callsMark_ = 0; // where the calls of the handler running begin
    std::size_t linesMark_ = 0; // and its log lines
};

// A random operator's sequence on a random board.
Sequence randomSequence(std::uint64_t seed)
{
    ::testsupport::Random random(seed);
    const ::testsupport::BoardLeaning leaning{
        {"heldC", "heldD", "missingC", "missingD", "input0-off", "input1-on", "input2-off",
         "input3-on", "relay0-stuck", "relay1-stuck", "relay0-slow", "relay1-slow",
         "enable-dead"},
        simulator::Fixture::Burnin,
        8};
    const auto portName = [&](const char* good) {
        return random.chance(75) ? std::string(good) : random.pick(otherNames);
    };
    const auto period = [&] {
        return random.chance(70) ? random.pick(periods) : random.pick(otherPeriods);
    };
    Sequence steps;
    if (random.chance(80)) {
        steps.push_back("type C " + portName("COM3"));
        steps.push_back("type D " + portName("COM4"));
        steps.push_back("type delay " + period());
        steps.push_back("click Start");
    }
    const int length = random.between(10, 45);
    for (int i = 0; i < length; ++i) {
        switch (random.weighted({3, 3, 4, 7, 2, 18, 6, 1, 1, 3, 2, 2, 3, 2, 3, 12})) {
        case 0:
            steps.push_back("type C " + portName("COM3"));
            break;
        case 1:
            steps.push_back("type D " + portName("COM4"));
            break;
        case 2:
            steps.push_back("type delay " + period());
            break;
        case 3:
            steps.push_back("click Start");
            break;
        case 4:
            steps.push_back("press Start");
            break;
        case 5:
            // Now and then a long while, as a weekend's burn-in has.
            steps.push_back("ticks " + std::to_string(random.chance(80) ? random.between(1, 12)
                                                                        : random.between(20, 45)));
            break;
        case 6:
            steps.push_back("tick at " + random.pick(std::vector<std::string>{
                                             "0", "30", "60", "97", "100", "150", "400"}));
            break;
        case 7:
            steps.push_back("tick late");
            break;
        case 8:
            steps.push_back("weeks pass " + std::to_string(random.below(3)) + " " +
                            std::to_string(random.below(3)));
            break;
        case 9:
            steps.push_back(
                random.pick(std::vector<std::string>{"key Space", "key Tab", "key Backtab",
                                                     "key Return", "key Escape"}));
            break;
        case 10:
            steps.push_back("click log " + std::to_string(random.below(30)));
            break;
        case 11:
            steps.push_back("double log " + std::to_string(random.below(30)));
            break;
        case 12:
            steps.push_back(random.pick(std::vector<std::string>{"key A ctrl", "key C ctrl",
                                                                 "key F2", "key Up", "key End"}));
            break;
        case 13:
            steps.push_back("text " + random.pick(std::vector<std::string>{
                                          "x", "note", "7", "bad relay \xc3\xa9"}));
            break;
        case 14:
            steps.push_back("click log " + std::to_string(random.below(3)));
            break;
        default:
            steps.push_back(::testsupport::randomBoardAction(random, leaning));
            break;
        }
    }
    if (random.chance(30))
        steps.push_back("close");
    return steps;
}

// Sequences that once found a fault, each as it was shrunk.
const std::vector<FoundBefore> foundBefore = {
    {"the bench took the status-error code 4294967295, which the OS layer keeps for a read "
     "that failed without a code: the program met 0 where the bench's call log said 4294967295",
     {"type C COM3", "type D COM4", "status-error 4294967295", "press Start", "ticks 3"}},
};

TEST_F(RandomOperator, SequencesThatFoundFaults)
{
    ::testsupport::expectFixed(foundBefore, runner());
    if (const auto replayed = ::testsupport::replayedSequence())
        ::testsupport::expectNoFault(*replayed, "PELLIX_REPLAY", runner());
}

TEST_F(RandomOperator, RandomOperatorsOnARandomBoard)
{
    ::testsupport::expectRandomRunsClean(1, 6, randomSequence, runner());
}

} // namespace
