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
#include "random_operator.h"

#include <QCoreApplication>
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
using burnin::testsupport::FennowProgram;
using ::testsupport::FoundBefore;
using ::testsupport::isLive;
using ::testsupport::letterOf;
using ::testsupport::Sequence;

namespace {

using namespace std::chrono_literals;
using simulator::Uart;

constexpr std::int32_t MaxCount = std::numeric_limits<std::int32_t>::max();

// year:month:day::hour:minute:second, two-digit fields padded with a blank.
constexpr const char* Stamp = "[0-9]+:[ 1][0-9]:[ 123][0-9]::[0-9]+:[ 0-5][0-9]:[ 0-5][0-9]";

// The texts an operator types into a port edit.
const std::vector<std::string> otherNames = {"COM1",
                                             "COM2",
                                             "com3",
                                             "COM",
                                             "COM9",
                                             "COM03",
                                             "COM256",
                                             "\\\\.\\COM4",
                                             "COM4 ",
                                             "",
                                             "COM" + std::string(150, '4'),
                                             std::string(300, 'x'),
                                             "COM\xef\xbc\x93",
                                             "\xce\xa9"};

// And into the period: good ones, 0, negative, huge, hexadecimal, blanks,
// and no numbers at all.
const std::vector<std::string> periods = {"17", "1", "5", "30", "100", "250", "1000"};
const std::vector<std::string> otherPeriods = {"0",           "-1",
                                               "-5",          "2147483647",
                                               "4294967295",  "2147483648",
                                               "-2147483648", "$10",
                                               "0x10",        "0X1f",
                                               " 17",         "17 ",
                                               "+20",         "",
                                               "abc",         "1.5",
                                               "$",           "0x",
                                               "-$10",        "$FFFFFFFF",
                                               "99999999999", "\xef\xbc\x91\xef\xbc\x97",
                                               "１７x"};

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
    static constexpr std::pair<win::DWORD, const char*> lines[] = {{win::MS_RLSD_ON, "DCD"},
                                                                   {win::MS_DSR_ON, "DSR"},
                                                                   {win::MS_CTS_ON, "CTS"},
                                                                   {win::MS_RING_ON, "RI"}};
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
    std::optional<Uart> portC, portD;  // the bench's UARTs of the open handles
    std::vector<std::string> logged;   // every line, as the program logged it
    std::vector<std::string> log;      // as shown: the operator's notes in their lines
    std::size_t runStarted = 0;        // the line the run's lines begin after
    std::int64_t sinceActing = 0;      // ms on the sequence's clock since the last acting tick
    std::int64_t failuresUnlogged = 0; // failures counted in weeks that the sequence skipped
    std::size_t errorBoxes = 0;
    std::vector<std::string> errorBoxesDue; // the texts of the boxes refused Starts show
};

class RandomOperator : public ::testsupport::RandomOperatorTest<FennowProgram> {
protected:
    void onStart() override
    {
        view_ = dynamic_cast<forms::LogView*>(form->LogMemo->widget());
        model_ = Model{};
        model_.errorBoxes = forms::testhooks::ErrorBoxes().size();
        lastPass_ = lastFail_ = lastError_ = 0;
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

    // Actions -----------------------------------------------------------

    std::map<std::string, forms::TControl*> controls() const override
    {
        return {{"Start", form->StartStopButton},
                {"C", form->ComCEdit},
                {"D", form->ComDEdit},
                {"delay", form->DelayEdit}};
    }

    void act(const std::string& step) override
    {
        notedLines_.clear();
        noteSeen();
        const std::vector<std::string> words = ::testsupport::wordsOf(step);
        const std::string& verb = words.at(0);
        if (verb == "type") {
            typeOver(control(words.at(1)), typedText(step));
        } else if ((verb == "click" || verb == "double") && words.at(1) == "log") {
            mouseOnLine(std::stoi(words.at(2)), verb == "double");
        } else if (verb == "click") {
            use(control(words.at(1)), verb);
        } else if (verb == "press") {
            // An accessible press shows the button down for a while, which
            // the test waits out in the message loop: Qt on Windows never
            // leaves it while a timer of a period of a few milliseconds is
            // always due, so such a press waits for a longer period, here
            // as under Wine.
            if (!form->PollTime->Enabled() || form->PollTime->Interval() > 3)
                use(control(words.at(1)), verb);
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
            for (int i = std::stoi(words.at(1)); i > 0 && !failed(); --i)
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
            closeTheWindow();
        } else {
            fail("no such action: " + step);
        }
    }

    // A key where the keyboard is: "key C ctrl" copies in the log.
    void key(const std::vector<std::string>& words)
    {
        const std::map<std::string, Qt::Key> keys = {{"Space", Qt::Key_Space},
                                                     {"Tab", Qt::Key_Tab},
                                                     {"Backtab", Qt::Key_Backtab},
                                                     {"Return", Qt::Key_Return},
                                                     {"Escape", Qt::Key_Escape},
                                                     {"F2", Qt::Key_F2},
                                                     {"Up", Qt::Key_Up},
                                                     {"End", Qt::Key_End},
                                                     {"A", Qt::Key_A},
                                                     {"C", Qt::Key_C}};
        const bool ctrl = words.size() > 2 && words[2] == "ctrl";
        keyWhereTheFocusIs(keys.at(words.at(1)), ctrl ? Qt::ControlModifier : Qt::NoModifier);
        noteSeen();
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
        noteSeen();
    }

    // A tick of the poll timer, percent of the period after the one before;
    // none comes while the timer is off or its period is 0.
    void tick(int percent)
    {
        const std::uint32_t period = form->PollTime->Interval();
        const std::int64_t passed = std::max<std::int64_t>(1, std::int64_t{period} * percent / 100);
        // The relays have long settled after an hour.
        advance(std::chrono::milliseconds(std::min<std::int64_t>(passed, 3'600'000)));
        model_.sinceActing =
            std::min<std::int64_t>(model_.sinceActing + passed, std::int64_t{1} << 40);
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
        LastPollCount =
            burnin::testsupport::counterNow() - model_.sinceActing * (CounterFrequency / 1000);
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

    // The bench's late answers for each call the step may make, and the
    // time an accessible press shows the button down.
    std::chrono::milliseconds boundOf(const std::string& step) const override
    {
        const simulator::Faults f = bench->faults();
        const auto words = ::testsupport::wordsOf(step);
        const int ticks = words.size() == 2 && words[0] == "ticks" ? std::stoi(words[1]) : 1;
        const auto perTick = 20ms + f.statusDelay + 4 * f.lineDelay;
        return 300ms + ticks * perTick + 2 * f.openDelay + 2 * f.lineDelay;
    }

    void afterStep() override
    {
        // A note closed goes. Nothing else of the message loop runs here:
        // with a period of a few milliseconds the timer is always due, and
        // Qt on Windows goes on with it, posted anew each time, for ever.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        theOperatorsNotes();
        anErrorBoxOnlyForAPeriodRefused();
    }

    // Handlers watched -----------------------------------------------------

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
                if (form->StartStopButton->Caption() != "Start") {
                    click(s);
                    afterStop();
                    return;
                }
                const StartPlan plan = planStart();
                try {
                    click(s);
                } catch (...) {
                    afterStart(plan, true);
                    throw;
                }
                afterStart(plan, false);
            },
            token);
    }

    // The next press may come within the same step (a Space typed).
    void afterHandler() override { rewrapStartStop(); }

    std::size_t logLines() const override
    {
        return static_cast<std::size_t>(form->LogMemo->Lines.Count());
    }

    void betweenHandlers() override
    {
        if (logLines() != model_.log.size())
            fail("lines logged outside any handler");
    }

    // The lines the handler running logged.
    std::vector<std::string> handlerLines() const
    {
        std::vector<std::string> lines;
        for (std::size_t i = handlerLinesBegin(); i < logLines(); ++i)
            lines.push_back(form->LogMemo->Lines[static_cast<int>(i)]);
        return lines;
    }

    // Start and Stop --------------------------------------------------------

    struct StartPlan {
        PeriodText period;
        std::string periodText;
        std::uint32_t periodBefore = 0;
        ::testsupport::PlannedOpens opens;
        std::vector<std::string> lines; // patterns; a start line lacks its period yet
    };

    StartPlan planStart() const
    {
        StartPlan plan;
        plan.periodText = form->DelayEdit->Text();
        plan.period = periodOf(plan.periodText);
        plan.periodBefore = form->PollTime->Interval();
        if (plan.period.is == PeriodText::Is::Refused)
            return plan;
        plan.opens = planOpens(form->ComCEdit->Text(), form->ComDEdit->Text());
        if (plan.opens.bothOpen()) {
            plan.opens.calls.push_back(letterOf(*plan.opens.uartD) + " SETDTR");
            plan.opens.calls.push_back(letterOf(*plan.opens.uartD) + " CLRRTS");
            plan.lines.push_back(std::string("ms burnin started at ") + Stamp + "\\.");
            return plan;
        }
        plan.opens.closeWhatOpened();
        if (plan.opens.errorC != 0)
            plan.lines.push_back("Error " + std::to_string(plan.opens.errorC) +
                                 " opening UART C\\.");
        if (plan.opens.errorD != 0)
            plan.lines.push_back("Error " + std::to_string(plan.opens.errorD) +
                                 " opening UART D\\.");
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
        model_.runStarted = model_.logged.size();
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
        theCallsWere(plan.opens.calls, "Start");
        if (plan.opens.bothOpen())
            plan.lines.front() = std::to_string(plan.period.period) + plan.lines.front();
        theLinesWere(plan.lines, "Start");
        if (form->PollTime->Interval() != plan.period.period)
            fail("\"" + plan.periodText + "\" gave a period of " +
                 std::to_string(form->PollTime->Interval()) + ", not " +
                 std::to_string(plan.period.period));
        model_.running = plan.opens.bothOpen();
        if (model_.running) {
            model_.portC = plan.opens.uartC;
            model_.portD = plan.opens.uartD;
        }
        // The counter one second back: the run's first tick acts at once.
        model_.sinceActing = 1000;
    }

    void afterStop()
    {
        std::vector<std::string> calls;
        for (const auto& port : {model_.portC, model_.portD})
            if (port)
                calls.push_back(letterOf(*port) + " close");
        theCallsWere(calls, "Stop");
        theLinesWere({std::string("Burnin stopped at ") + Stamp + "\\."}, "Stop");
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
        return {form->PollTime->Enabled(),  LastPollCount,
                form->PollTime->Interval(), model_.sinceActing >= form->PollTime->Interval(),
                pulled(model_.portC),       pulled(model_.portD)};
    }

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
            fail("a tick acted " + std::to_string(waited) +
                 " ms after the last step, before the "
                 "period of " +
                 std::to_string(plan.period) + " ms");
        model_.sinceActing = 0;

        const std::vector<simulator::Call> log = handlerCalls();
        std::vector<std::string> calls, lines;
        std::optional<win::DWORD> bits;
        win::DWORD error = win::ERROR_DEVICE_NOT_CONNECTED;
        if (!plan.pulledD) {
            if (log.empty() || log[0].kind != simulator::Call::Kind::ModemStatus || !model_.portD ||
                log[0].uart != *model_.portD) {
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
            fail("the counts are " + std::to_string(CtPass) + " passes, " + std::to_string(CtFail) +
                 " failures, " + std::to_string(CtError) + " errors, not " +
                 std::to_string(model_.passes) + ", " + std::to_string(model_.failures) + ", " +
                 std::to_string(model_.errors));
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
        const bool editsOn =
            form->ComCEdit->Enabled() && form->ComDEdit->Enabled() && form->DelayEdit->Enabled();
        const bool editsOff =
            !form->ComCEdit->Enabled() && !form->ComDEdit->Enabled() && !form->DelayEdit->Enabled();
        if (running ? !editsOff : !editsOn)
            fail("the edits are not " + std::string(running ? "disabled" : "enabled") + " while " +
                 (running ? "running" : "idle"));
        if (form->PollTime->Enabled() != running)
            fail("the timer is " + std::string(running ? "off" : "on") + " while " +
                 (running ? "running" : "idle"));
        if ((isLive(HandleC) && isLive(HandleD)) != model_.running ||
            (!model_.running && (isLive(HandleC) || isLive(HandleD))))
            fail(std::string("the ports are ") + (isLive(HandleC) ? "open" : "closed") + " while " +
                 (model_.running ? "running" : "idle"));
        theProgramHoldsItsPortsAndNoOther(HandleC, HandleD, model_.portC, model_.portD);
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

    void checkAlways() override
    {
        if (model_.step != PatternStep)
            fail("the step is " + std::to_string(PatternStep) + ", not " +
                 std::to_string(model_.step));
        theCountsHoldWithTheLog();
        theLogIsNeverRewritten();
        runningOrIdle();
    }

    Model model_;
    forms::LogView* view_ = nullptr;
    std::vector<std::size_t> notedLines_; // lines with a note open during the step
    std::weak_ptr<bool> startStop_;
    std::int64_t lastPass_ = 0, lastFail_ = 0, lastError_ = 0;
    bool ticking_ = false;
};

// A random operator's sequence on a random board.
Sequence randomSequence(std::uint64_t seed)
{
    ::testsupport::Random random(seed);
    const ::testsupport::BoardLeaning leaning{::testsupport::relayAndInputFaults(),
                                              simulator::Fixture::Burnin, 8};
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
            steps.push_back(random.pick(std::vector<std::string>{
                "key Space", "key Tab", "key Backtab", "key Return", "key Escape"}));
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
            steps.push_back("text " + random.pick(std::vector<std::string>{"x", "note", "7",
                                                                           "bad relay \xc3\xa9"}));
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
}

TEST_F(RandomOperator, RandomOperatorsOnARandomBoard)
{
    ::testsupport::expectRandomRunsClean(1, 30, randomSequence, runner());
}

} // namespace
