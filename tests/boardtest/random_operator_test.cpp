// PellixTest driven by random operators on a random board: seeded sequences
// of what an operator does in its windows (Go, also while a prompt is open;
// Debug and the relay buttons; a port chosen in a group, also one that
// another UART has; each prompt answered OK or Cancel, or closed with Escape
// or its close box; the log typed into, noted and copied from; the debug
// window or the main window closed in the middle of a run; time passing) and
// of what happens to the board meanwhile (every fault of the bench switched
// on and off between steps, or at a given call on the ports, so also in the
// middle of a relay pass or between two writes; the cabling and the jumper
// changed, the bench following the operator or not; the board's answers
// late). After every step, what must always hold is checked, with the bench
// and the ports under the program as the witnesses (see the invariants
// below, each with the exceptions that the program's own rules make).
//
// A sequence is text, one action a line, so that a failure prints it, shrunk,
// in the form that the fixed cases keep. Time is the test's: the run's timer
// ticks when a step says so, each tick once the bytes on the lines have
// reached the program (as they do within the pause after sending), so a
// sequence does the same on every run.
//
// The actions: "start " and a text of PELLIX_SIM (first, for the bench the
// program starts on); "go", "debug", "relay 0" or "relay 1" (the debug
// window's buttons, when it is shown), "close debug", "close main", "port B
// COM3" (a click in a UART's group), "ticks N"; "prompt ok", "prompt
// cancel", "prompt escape", "prompt closebox" (the answer to the prompt that
// a tick opened: the steps before it are taken while it is open); "log key
// Up|Down|Home|End|F2", "log type TEXT", "log enter|escape|copy|all"; "fault
// on|off NAME [at N]" (at the nth call on the ports from then on), "fault
// status-error[=CODE] [at N]", "fault noise-bytes=HEX|corrupt-mask=HEX [at
// N]" (what the noise brings, the bits corruption flips), "fault
// jumper[=232|422|485]", "fixture NAME",
// "jumper 232|422|485", "follow on|off", "delay status|lines|reads MS".
//
// PELLIX_RANDOM_RUNS and PELLIX_RANDOM_SEED run more sequences
// (random_runs.h); PELLIX_REPLAY=file runs the sequence of a file, one action
// a line; PELLIX_TRACE_OPERATOR=1 prints each step and the lines it logged.
#include "board_test_fixture.h"
#include "log_view.h"
#include "random_board.h"
#include "random_runs.h"
#include "wait.h"

#include "platform/backend.h"
#include "platform/port_engine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace boardtest;
using boardtest::testsupport::MainWindowTest;
using boardtest::testsupport::PellixTestProgram;
using forms::IDCANCEL;
using forms::IDOK;
using forms::LineSelection;
using forms::LogView;
using forms::testhooks::MessageBoxCall;
using Sequence = std::vector<std::string>;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::vector<std::string> wordsOf(const std::string& action)
{
    std::istringstream in(action);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

int number(const std::string& text)
{
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return 0;
    }
}

char letter(int uart)
{
    return static_cast<char>('A' + uart);
}

// --- The ports under the program ---------------------------------------------
//
// Every call of the program on a port of the bench passes here first: the test
// sees each call and what it met (also those that the bench refuses without a
// record, on a port pulled out), can make the board's answers late, and can
// change a fault at a given call, in the middle of a step that holds the GUI
// thread (a relay pass, the writes of a send step).

struct PortCall {
    enum class Kind { Open, Escape, Status, Write };
    Kind kind;
    int uart = -1; // the bench's UART, 0 to 3; -1 for a name the bench has not
    platform::Status status = win::ERROR_SUCCESS;
    unsigned inputs = 0; // Status: inputs 0 to 3 as read
};

class Witness {
public:
    explicit Witness(std::shared_ptr<simulator::Bench> bench) : bench_(std::move(bench)) {}

    std::vector<PortCall> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t callCount() const
    {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    std::vector<std::string> violations() const
    {
        std::lock_guard lock(mutex_);
        return violations_;
    }
    void violation(std::string what)
    {
        std::lock_guard lock(mutex_);
        violations_.push_back(std::move(what));
    }

    // The board answers late: a status read by this long after the lines were
    // read, a line change by this long before it reaches the board, the bytes
    // received by this long before a read of the program's takes them.
    enum class Delay { Status, Lines, Reads };
    void setDelay(Delay delay, int ms) { delays_[static_cast<std::size_t>(delay)] = ms; }
    int delay(Delay delay) const { return delays_[static_cast<std::size_t>(delay)]; }
    void wait(Delay delay) const { std::this_thread::sleep_for(milliseconds(this->delay(delay))); }

    // Changes the faults as the nth call from now (opens, line changes,
    // status reads and writes; all made on the GUI thread) reaches its port.
    void arm(long nth, std::function<void(simulator::Faults&)> change)
    {
        std::lock_guard lock(mutex_);
        armed_.push_back({counted_ + nth, std::move(change)});
    }

    // Before a counted call goes on to the bench.
    void beforeCall()
    {
        std::vector<std::function<void(simulator::Faults&)>> due;
        {
            std::lock_guard lock(mutex_);
            ++counted_;
            for (auto it = armed_.begin(); it != armed_.end();) {
                if (it->at <= counted_) {
                    due.push_back(std::move(it->change));
                    it = armed_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& change : due)
            bench_->changeFaults(change);
        fired_ += static_cast<long>(due.size());
    }
    // How many armed changes have reached the board.
    long fired() const { return fired_; }

    void record(const PortCall& call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }

    int uartOf(std::string_view path) const
    {
        const auto com = platform::parseComPortPath(path);
        const auto ports = bench_->config().ports;
        for (int uart = 0; com && uart < 4; ++uart) {
            if (ports[static_cast<std::size_t>(uart)] == *com)
                return uart;
        }
        return -1;
    }

private:
    struct Armed {
        long at;
        std::function<void(simulator::Faults&)> change;
    };
    std::shared_ptr<simulator::Bench> bench_;
    mutable std::mutex mutex_;
    std::vector<PortCall> calls_;
    std::vector<std::string> violations_;
    std::vector<Armed> armed_;
    long counted_ = 0;
    std::atomic<long> fired_{0};
    std::array<std::atomic<int>, 3> delays_{};
};

class WitnessDevice final : public platform::SerialDevice {
public:
    WitnessDevice(std::unique_ptr<platform::SerialDevice> inner, std::shared_ptr<Witness> witness,
                  int uart)
        : inner_(std::move(inner)), witness_(std::move(witness)), uart_(uart)
    {
    }

    platform::Status escape(DWORD function) override
    {
        witness_->beforeCall();
        witness_->wait(Witness::Delay::Lines);
        reached("a line set");
        // Only the relay and input test sets lines, on the ports it opened
        // for itself; a loopback section's port is never one of them.
        if (overlappedIo)
            witness_->violation(std::string("UART ") + letter(uart_) +
                                ": a line set on the port of a loopback section");
        const platform::Status status = inner_->escape(function);
        witness_->record({PortCall::Kind::Escape, uart_, status, 0});
        return status;
    }

    platform::ModemStatusRead modemStatus() override
    {
        witness_->beforeCall();
        reached("the inputs read");
        const platform::ModemStatusRead read = inner_->modemStatus();
        witness_->wait(Witness::Delay::Status);
        PortCall call{PortCall::Kind::Status, uart_, win::ERROR_SUCCESS, 0};
        if (read.bits) {
            for (std::size_t input = 0; input < boardio::InputStatusBits.size(); ++input) {
                if (*read.bits & boardio::InputStatusBits[input])
                    call.inputs |= 1u << input;
            }
        } else {
            call.status =
                read.error == win::ERROR_SUCCESS ? platform::failedWithoutCode : read.error;
        }
        witness_->record(call);
        return read;
    }

    platform::Status setupComm(DWORD inQueue, DWORD outQueue) override
    {
        return inner_->setupComm(inQueue, outQueue);
    }
    platform::Status getTimeouts(win::COMMTIMEOUTS& timeouts) override
    {
        return inner_->getTimeouts(timeouts);
    }
    platform::Status setTimeouts(const win::COMMTIMEOUTS& timeouts) override
    {
        return inner_->setTimeouts(timeouts);
    }
    platform::Status getState(win::DCB& dcb) override { return inner_->getState(dcb); }
    platform::Status setState(const win::DCB& dcb) override { return inner_->setState(dcb); }

    platform::Status start(std::shared_ptr<platform::IoRequest> request) override
    {
        // Reads start on the readers' threads whenever they like: they are
        // not counted, so that a sequence does the same on every run.
        const bool write = request->kind() == platform::IoRequest::Kind::Write;
        if (write) {
            witness_->beforeCall();
            reached("bytes sent");
        } else {
            witness_->wait(Witness::Delay::Reads);
        }
        const platform::Status status = inner_->start(std::move(request));
        if (write)
            witness_->record({PortCall::Kind::Write, uart_, status, 0});
        return status;
    }

    void cancel(std::thread::id issuer) override { inner_->cancel(issuer); }

    void handleClosed() override
    {
        closed_ = true;
        inner_->handleClosed();
    }

private:
    void reached(const char* what)
    {
        if (closed_)
            witness_->violation(std::string("UART ") + letter(uart_) + ": " + what +
                                " after the program closed its port");
    }

    std::unique_ptr<platform::SerialDevice> inner_;
    std::shared_ptr<Witness> witness_;
    int uart_;
    std::atomic<bool> closed_{false};
};

class WitnessBackend final : public platform::Backend {
public:
    WitnessBackend(std::shared_ptr<platform::Backend> inner, std::shared_ptr<Witness> witness)
        : inner_(std::move(inner)), witness_(std::move(witness))
    {
    }

    std::unique_ptr<platform::SerialDevice> openPort(const platform::OpenRequest& request,
                                                     platform::Status& error) override
    {
        witness_->beforeCall();
        auto device = inner_->openPort(request, error);
        const int uart = witness_->uartOf(request.path);
        witness_->record({PortCall::Kind::Open, uart, device ? win::ERROR_SUCCESS : error, 0});
        if (!device)
            return nullptr;
        return std::make_unique<WitnessDevice>(std::move(device), witness_, uart);
    }

private:
    std::shared_ptr<platform::Backend> inner_;
    std::shared_ptr<Witness> witness_;
};

// --- What each section looked at, run by run -----------------------------------

// The sections' table: what UART A, B and C must receive in each loopback
// section, in sending order.
constexpr std::array<std::array<const char*, 3>, 3> SectionSenders{{
    {"B", "A", "C"},
    {"BC", "A", "A"},
    {"BC", "AC", "AB"},
}};
constexpr std::array<const char*, 3> SectionNames{"232", "422", "485"};

std::string expectedData(int section, int uart)
{
    std::string data;
    for (const char* sender =
             SectionSenders[static_cast<std::size_t>(section)][static_cast<std::size_t>(uart)];
         *sender; ++sender)
        data += MakePattern(*sender);
    return data;
}

// The inputs that a good board gives in iteration i of a relay pass whose
// cabling powers a through relay 0 and b through relay 1.
unsigned expectedInputs(unsigned i, unsigned a, unsigned b)
{
    const bool relay0 = ((i & 1) ^ ((i >> 1) & 1)) != 0;
    const bool relay1 = (i & 4) != 0;
    return (relay0 ? a : 0) | (relay1 ? b : 0);
}

struct Look {
    bool happened = false;
    bool clean = false;
    std::string fault; // what the section met, when not clean
};

struct Section {
    bool cancelled = false;
    std::array<int, 4> uartOf{-1, -1, -1, -1}; // the bench's UART each component opened
    bool opened = false;                       // all four
    SteadyClock::time_point openedAt{};
    Look look; // open, spurious data and verify together
};

struct BoardRun {
    std::size_t firstLine = 0; // the memo's lines when Go started it
    bool relayCancelled = false;
    std::array<Look, 2> passes;
    std::array<Section, 3> sections;
    std::vector<std::string> notAsAsked; // why this run is not a good board run as asked
    bool ended = false;
};

// One step of the sequencer, as a tick of the test ran it.
struct StepSeen {
    int step = 0;
    std::size_t run = 0;
    std::size_t linesBefore = 0;
    std::size_t callsBefore = 0;
    SteadyClock::time_point startedAt{};
    std::optional<int> answer; // the prompt's, when the step showed one
};

// What the sequences of a long run reached, said at its end (nothing is
// asserted on it): a run whose sequences never reach a verdict checks little.
struct Reached {
    long sequences = 0, runsEnded = 0, overallPass = 0, goodRunsChecked = 0, sectionsLooked = 0,
         passesLooked = 0, realPrompts = 0, closedMidRun = 0;
    double heldAtMost = 0; // the longest hold of the GUI thread, in tenths of its bound
};
Reached reached;

struct Failure {
    std::size_t step; // 1 from the first; 0 after the last
    std::string what;
};

// The step a crash happened in, for the sanitizers' report.
std::string runningStep;

#if defined(__SANITIZE_ADDRESS__)
void sayRunningStep()
{
    std::fprintf(stderr, "\nPellixTest's random operator stopped in: %s\n", runningStep.c_str());
}
#endif

bool tracing()
{
    static const bool on = qEnvironmentVariableIsSet("PELLIX_TRACE_OPERATOR");
    return on;
}

bool isAnswer(const std::string& step)
{
    return step.rfind("prompt ", 0) == 0;
}

// --- The operator and the board ------------------------------------------------

class RandomOperator : public MainWindowTest {
protected:
    static void SetUpTestSuite()
    {
        // The offscreen platform's word on raising a window is no news here.
        previousHandler = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                if (!message.contains(QLatin1String("does not support raise()")))
                    previousHandler(type, context, message);
            });
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(sayRunningStep);
#endif
    }

    static void TearDownTestSuite()
    {
        qInstallMessageHandler(previousHandler);
    }
    static inline QtMessageHandler previousHandler = nullptr;

    // Runs one sequence; the first step after which something that must hold
    // did not.
    std::optional<Failure> play(const Sequence& steps, const std::string& name);

    // Runs a sequence; on a failure, shrinks it and says what to keep.
    void expectHolds(const Sequence& steps, const std::string& name);

private:
    void begin(const Sequence& steps);
    void end();
    void act(const std::string& step);
    int prompt(const MessageBoxCall& call);
    int promptInARealBox(const MessageBoxCall& call, const std::string& answer);
    int answerSteps(const std::function<void(const std::string&)>& onAnswer);
    void tick();
    void waitForTheBytes();
    void followComponents(const std::array<std::size_t, 4>& receivedBefore);
    void go();
    void closeMain();
    void logAction(const std::vector<std::string>& words);
    void changeBoard(const std::vector<std::string>& words);
    void stepDone(const StepSeen& seen);
    void finish();
    void fail(const std::string& what);
    bool over() const
    {
        return failure_.has_value() || ended_;
    }
    void check();

    // The invariants.
    void noPortDrivenAfterItsProgramClosedIt();
    void logLinesStayAsLogged();
    void noErrorBoxButTheEmptyGroups();
    void verdictEarned(const StepSeen& seen, const std::vector<std::string>& lines);
    void goodBoardRunPasses(const BoardRun& run);
    void guiThreadCameBack(const std::string& step, SteadyClock::duration took);
    void everyPortClosedWithTheWindow();

    Look relayPass(const StepSeen& seen, unsigned a, unsigned b);
    Look loopbackSection(int section, const Section& opened, SteadyClock::time_point verifyAt);
    BoardRun* currentRun()
    {
        return runs_.empty() ? nullptr : &runs_.back();
    }
    void notAsAsked(const std::string& why)
    {
        if (BoardRun* run = currentRun(); run && !run->ended)
            run->notAsAsked.push_back(why);
    }
    LogView& view() const
    {
        return *static_cast<LogView*>(form->LogMemo->widget());
    }
    std::string memoLine(std::size_t index) const
    {
        return form->LogMemo->Lines[static_cast<int>(index)];
    }

    const Sequence* steps_ = nullptr;
    std::string name_;
    std::size_t next_ = 0;
    std::optional<Failure> failure_;
    bool ended_ = false;
    std::shared_ptr<Witness> witness_;
    bool testTick_ = false;
    bool realBox_ = false;
    int promptDepth_ = 0;
    SteadyClock::duration excluded_{};
    std::optional<int> promptAnswer_;
    // The program's lines as it logged them, and what the operator's notes
    // may have made of some.
    std::vector<std::string> logged_;
    std::map<std::size_t, std::set<std::string>> noted_;
    std::size_t benchCallsChecked_ = 0;
    std::array<bool, 4> benchOpen_{};
    std::vector<BoardRun> runs_;
    // The components whose bytes the test follows: where each delivers, how
    // many bytes it handed on, and the bench's count on its UART when it opened.
    struct Followed {
        const intercom::TInterCOM* component = nullptr;
        std::shared_ptr<std::size_t> delivered;
        bool open = false;
        int uart = -1;
        std::size_t receivedAtOpen = 0;
    };
    std::array<Followed, 4> followed_{};
    std::size_t benchCallsAtClose_ = 0;
    std::size_t callsAtClose_ = 0;
    long faultsFired_ = 0;
};

// --- Running a sequence --------------------------------------------------------

std::optional<Failure> RandomOperator::play(const Sequence& steps, const std::string& name)
{
    steps_ = &steps;
    name_ = name;
    if (tracing())
        std::fprintf(stderr, "%s: %s\n", name.c_str(), steps.empty() ? "" : steps[0].c_str());
    ++reached.sequences;
    const auto playStarted = SteadyClock::now();
    begin(steps);
    while (!over() && next_ < steps.size()) {
        const std::string& step = steps[next_++];
        if (step.rfind("start", 0) == 0 || isAnswer(step))
            continue; // no prompt is open: the operator has nothing to answer
        act(step);
    }
    if (!over())
        finish();
    end();
    if (tracing())
        std::fprintf(stderr, "%s: %lld ms\n", name.c_str(),
                     static_cast<long long>(
                         std::chrono::duration_cast<milliseconds>(SteadyClock::now() - playStarted)
                             .count()));
    steps_ = nullptr;
    runningStep.clear();
    return failure_;
}

void RandomOperator::begin(const Sequence& steps)
{
    failure_.reset();
    ended_ = false;
    next_ = 0;
    promptDepth_ = 0;
    excluded_ = {};
    logged_.clear();
    noted_.clear();
    benchCallsChecked_ = 0;
    benchOpen_ = {};
    runs_.clear();
    followed_ = {};
    faultsFired_ = 0;

    simulator::Config config;
    if (!steps.empty() && steps[0].rfind("start", 0) == 0) {
        std::string error;
        const auto parsed =
            simulator::parseConfig(steps[0].substr(5), simulator::Fixture::None, error);
        if (!parsed) {
            fail("the bench refuses " + steps[0] + ": " + error);
            return;
        }
        config = *parsed;
    }
    config.window = false;

    // As the program starts, with the ports under it watched from the first.
    stop();
    forms::testhooks::ResetDialogs();
    forms::testhooks::CaptureErrorBoxes(true);
    bench = simulator::installBench(config);
    witness_ = std::make_shared<Witness>(bench);
    platform::installBackend(std::make_shared<WitnessBackend>(bench->backend(), witness_));
    forms::Application().Initialize();
    forms::Application().SetTitle(PellixTestProgram::Title);
    PellixTestProgram::onBench(*bench);
    form = PellixTestProgram::create();
    form->Show();
    forms::testhooks::SetMessageBoxScript(
        [this](const MessageBoxCall& call) { return prompt(call); });
    // The run's timer ticks when the sequence says so (and inside a real
    // prompt's loop, where its ticks find a step busy).
    auto handler = form->ReadTime->OnTimer;
    form->ReadTime->OnTimer = [this, handler](forms::TObject* sender) {
        if (testTick_ || realBox_)
            handler(sender);
    };
    bench->clearCallLog();
    bench->clearLineLog();
    check();
}

void RandomOperator::end()
{
    if (form && !ended_) {
        // A failure stopped the sequence: the program goes as the fixture
        // takes it down.
        forms::testhooks::SetMessageBoxScript([](const MessageBoxCall&) { return IDCANCEL; });
    }
    stop();
    forms::testhooks::ResetDialogs();
    witness_.reset();
    bench.reset();
}

void RandomOperator::fail(const std::string& what)
{
    if (!failure_)
        failure_ = Failure{next_, what};
}

// One action of the operator or the board. Its time on the GUI thread, less
// the test's own waits and what runs inside a prompt it opened (the
// operator's time), is checked against its bound.
void RandomOperator::act(const std::string& step)
{
    if (over())
        return;
    runningStep = name_ + ", step " + std::to_string(next_) + ": " + step;
    if (tracing())
        std::fprintf(stderr, "%*s%s\n", 2 * promptDepth_ + 2, "", step.c_str());
    const auto started = SteadyClock::now();
    const auto excludedBefore = excluded_;
    const std::vector<std::string> words = wordsOf(step);
    const std::string verb = words.empty() ? "" : words[0];
    if (verb == "go") {
        go();
    } else if (verb == "debug") {
        static_cast<QAbstractButton*>(form->DebugButton->widget())->click();
    } else if (verb == "relay" && words.size() == 2) {
        // Only a window on the screen has buttons to click.
        if (DebugForm && DebugForm->Visible()) {
            auto* relay = number(words[1]) == 0 ? DebugForm->RelayButton0 : DebugForm->RelayButton1;
            static_cast<QAbstractButton*>(relay->widget())->click();
        }
    } else if (step == "close debug") {
        if (DebugForm && DebugForm->Visible())
            DebugForm->Close();
    } else if (step == "close main") {
        closeMain();
    } else if (verb == "port" && words.size() == 3) {
        // A click on a port in a UART's group, taken or not.
        const int uart = words[1].empty() ? 0 : words[1][0] - 'A';
        if (uart >= 0 && uart < 4) {
            for (QRadioButton* radio : form->PortRadios[static_cast<std::size_t>(uart)]
                                           ->widget()
                                           ->findChildren<QRadioButton*>()) {
                if (radio->text().toStdString() == words[2]) {
                    radio->click();
                    if (BoardRun* run = currentRun(); run && !run->ended)
                        notAsAsked("a port was chosen during the run");
                }
            }
        }
    } else if (verb == "ticks" && words.size() == 2) {
        for (int i = 0; i < number(words[1]) && !over(); ++i)
            tick();
    } else if (verb == "log") {
        logAction(words);
    } else if (verb == "fault" || verb == "fixture" || verb == "jumper" || verb == "follow" ||
               verb == "delay") {
        changeBoard(words);
    } else {
        fail("no such action: " + step);
    }
    // Between two actions of the operator the message loop runs (also a
    // prompt's): what the ports posted reaches the program.
    if (!ended_ && !over())
        waitForTheBytes();
    const auto total = SteadyClock::now() - started;
    guiThreadCameBack(step, total - (excluded_ - excludedBefore));
    excluded_ = excludedBefore + total;
    if (!ended_)
        check();
}

void RandomOperator::go()
{
    const std::size_t callsBefore = witness_->callCount();
    const std::size_t errorBoxesBefore = forms::testhooks::ErrorBoxes().size();
    static_cast<QAbstractButton*>(form->GoButton->widget())->click();
    // Whatever Go does, a run under way is no longer one the operator ran as
    // asked.
    notAsAsked("Go was pressed during the run");
    const auto calls = witness_->calls();
    int opened = 0;
    for (std::size_t i = callsBefore; i < calls.size(); ++i)
        opened += calls[i].kind == PortCall::Kind::Open && calls[i].status == win::ERROR_SUCCESS;
    if (opened != 4 || forms::testhooks::ErrorBoxes().size() != errorBoxesBefore)
        return;
    if (!form->ReadTime->Enabled() || TestStep != -1) {
        fail("Go opened all four ports but started no run");
        return;
    }
    // A new run starts from here.
    BoardRun run;
    run.firstLine = logged_.size();
    const simulator::Config config = bench->config();
    if (!(config.faults == simulator::Faults{}))
        run.notAsAsked.push_back("a fault was set at Go: " + simulator::faultsText(config.faults));
    if (!config.follow)
        run.notAsAsked.push_back("the bench did not follow the operator at Go");
    if (witness_->delay(Witness::Delay::Reads) > 0)
        run.notAsAsked.push_back("the board's bytes came late");
    for (int uart = 0; uart < 4; ++uart) {
        const auto* group = form->PortRadios[static_cast<std::size_t>(uart)];
        if (group->ItemIndex() < 0 ||
            group->Items[group->ItemIndex()] !=
                "COM" + std::to_string(config.ports[static_cast<std::size_t>(uart)]))
            run.notAsAsked.push_back(std::string("UART ") + letter(uart) +
                                     " was given another port");
    }
    runs_.push_back(std::move(run));
}

// The close box of the main window ends the program: its message loop ends
// (and with it a prompt that is open, as Cancel), and the windows go.
void RandomOperator::closeMain()
{
    benchCallsAtClose_ = bench->callLog().size();
    callsAtClose_ = witness_->callCount();
    form->Close();
    ended_ = true;
    if (form->ReadTime->Enabled())
        ++reached.closedMidRun;
    if (promptDepth_ > 0)
        return; // the rest when the prompt's step has returned
    everyPortClosedWithTheWindow();
}

// Runs the steps that the operator takes while a prompt is open, up to the
// one that answers it.
int RandomOperator::answerSteps(const std::function<void(const std::string&)>& onAnswer)
{
    while (!over()) {
        if (next_ >= steps_->size()) {
            // The sequence is over with a prompt open: the operator answers
            // it as asked.
            onAnswer("prompt ok");
            return IDOK;
        }
        const std::string& step = (*steps_)[next_++];
        if (isAnswer(step)) {
            onAnswer(step);
            return step == "prompt ok" ? IDOK : IDCANCEL;
        }
        if (step.rfind("start", 0) != 0)
            act(step);
    }
    // The window closed (its loop ended the prompt) or the sequence failed.
    onAnswer("prompt cancel");
    return IDCANCEL;
}

int RandomOperator::prompt(const MessageBoxCall& call)
{
    if (over())
        return IDCANCEL;
    // Escape and the close box are given to a real box, whose own loop then
    // runs while the operator does what comes before.
    std::string answer;
    for (std::size_t i = next_; i < steps_->size(); ++i) {
        if (isAnswer((*steps_)[i])) {
            answer = (*steps_)[i];
            break;
        }
    }
    if (tracing())
        std::fprintf(stderr, "%*s[prompt %s]\n", 2 * promptDepth_ + 4, "", call.caption.c_str());
    ++promptDepth_;
    int result = 0;
    if (answer == "prompt escape" || answer == "prompt closebox") {
        result = promptInARealBox(call, answer);
    } else {
        result = answerSteps([](const std::string&) {});
    }
    --promptDepth_;
    if (result != IDOK)
        notAsAsked("a prompt was not answered OK: " + call.caption);
    promptAnswer_ = result;
    return result;
}

int RandomOperator::promptInARealBox(const MessageBoxCall& call, const std::string& answer)
{
    // The box's loop may be gone before the operator's turn comes.
    struct Turn {
        bool boxGone = false;
        bool answered = false;
    };
    const auto turn = std::make_shared<Turn>();
    QTimer::singleShot(0, qApp, [this, turn] {
        if (turn->boxGone)
            return;
        answerSteps([this, turn](const std::string& how) {
            turn->answered = true;
            if (ended_)
                return; // the loop that showed the box has ended already
            QWidget* box = QApplication::activeModalWidget();
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (!qobject_cast<QMessageBox*>(box) && qobject_cast<QMessageBox*>(window) &&
                    window->isVisible())
                    box = window;
            }
            if (!qobject_cast<QMessageBox*>(box)) {
                fail("the prompt is not the window in front");
                return;
            }
            if (how == "prompt escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else if (how == "prompt closebox")
                box->close();
            else if (how == "prompt ok")
                static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
            else
                static_cast<QMessageBox*>(box)->button(QMessageBox::Cancel)->click();
            if (box->isVisible()) {
                fail("the prompt stayed open after " + how);
                static_cast<QMessageBox*>(box)->done(QMessageBox::Cancel);
            }
        });
    });
    forms::testhooks::SetMessageBoxScript(nullptr);
    ++reached.realPrompts;
    realBox_ = true;
    const int result =
        forms::MessageBoxA(forms::Application().Handle(), call.text, call.caption, call.type);
    realBox_ = false;
    turn->boxGone = true;
    forms::testhooks::SetMessageBoxScript(
        [this](const MessageBoxCall& next) { return prompt(next); });
    if (!turn->answered && !over())
        fail("the prompt ended before the operator answered it");
    if (result != IDCANCEL && answer != "prompt ok")
        fail("the prompt gave " + std::to_string(result) + " after " + answer);
    return result;
}

// --- Time ---------------------------------------------------------------------

// The bytes on the lines have arrived and the program has them: the readers
// have handed on to the GUI thread what each UART received since its port
// opened. As the pause after sending lets them, before the next tick.
void RandomOperator::waitForTheBytes()
{
    const auto started = SteadyClock::now();
    const bool delivered = ::testsupport::waitUntil(
        [this] {
            const simulator::BenchView seen = bench->view(0);
            if (seen.settling)
                return false;
            // The board's bytes come late: the timer does not wait for them.
            if (witness_->delay(Witness::Delay::Reads) > 0)
                return true;
            for (const Followed& f : followed_) {
                if (!f.open || f.uart < 0 || !seen.ports[static_cast<std::size_t>(f.uart)].open)
                    continue;
                const auto received = seen.ports[static_cast<std::size_t>(f.uart)].received;
                if (received - f.receivedAtOpen != *f.delivered)
                    return false;
            }
            return true;
        },
        std::chrono::seconds(5));
    if (!delivered)
        notAsAsked("bytes on the lines did not reach the program within 5 s");
    excluded_ += SteadyClock::now() - started;
}

// Counts what a component hands on to the program.
struct Counting {
    intercom::TReadComProc inner;
    std::shared_ptr<std::size_t> delivered;
    void operator()(const std::string& data) const
    {
        *delivered += data.size();
        if (inner)
            inner(data);
    }
};

// The components made by a step, and those a step opened: the test counts
// what each hands on from the bytes that reach its port from then on.
void RandomOperator::followComponents(const std::array<std::size_t, 4>& receivedBefore)
{
    for (std::size_t i = 0; i < 4; ++i) {
        intercom::TInterCOM* component = form->Ports[i].get();
        Followed& f = followed_[i];
        if (!component) {
            f = Followed{};
            continue;
        }
        // A new component (which may have the address of one freed before).
        const Counting* counting = component->OnReadCOM.target<Counting>();
        if (component != f.component || !counting) {
            f = Followed{};
            f.component = component;
            if (!counting) {
                component->OnReadCOM =
                    Counting{component->OnReadCOM, std::make_shared<std::size_t>(0)};
                counting = component->OnReadCOM.target<Counting>();
            }
            f.delivered = counting->delivered;
        }
        if (component->bActive() && !f.open) {
            const auto* group = form->PortRadios[i];
            f.uart = witness_->uartOf("\\\\.\\" + group->Items[group->ItemIndex()]);
            f.receivedAtOpen = f.uart < 0 ? 0 : receivedBefore[static_cast<std::size_t>(f.uart)];
            *f.delivered = 0;
        }
        f.open = component->bActive();
    }
}

// One tick of the run's timer, as the message loop gives it.
void RandomOperator::tick()
{
    waitForTheBytes();
    const simulator::BenchView before = bench->view(0);
    std::array<std::size_t, 4> received{};
    for (std::size_t u = 0; u < 4; ++u)
        received[u] = before.ports[u].received;
    StepSeen seen;
    const bool runs = form->ReadTime->Enabled() && !StepBusy;
    seen.step = TestStep;
    seen.run = runs_.empty() ? 0 : runs_.size() - 1;
    seen.linesBefore = logged_.size();
    seen.callsBefore = witness_->callCount();
    seen.startedAt = SteadyClock::now();
    promptAnswer_.reset();
    const bool outer = promptDepth_ == 0;
    if (tracing() && runs)
        std::fprintf(stderr, "%*s(step %d)\n", 2 * promptDepth_ + 4, "", TestStep);
    testTick_ = true;
    form->ReadTime->Tick();
    testTick_ = false;
    if (!outer) {
        // Inside a prompt: the step that shows it is busy, so the tick did
        // nothing.
        return;
    }
    seen.answer = promptAnswer_;
    followComponents(received);
    if (ended_) {
        everyPortClosedWithTheWindow();
        return;
    }
    check();
    if (runs && !over())
        stepDone(seen);
}

// After the sequence: the operator answers every prompt as asked until the
// run is over, then closes the window.
void RandomOperator::finish()
{
    next_ = 0; // what fails now fails after the last step
    forms::testhooks::SetMessageBoxScript([this](const MessageBoxCall&) {
        promptAnswer_ = IDOK;
        return IDOK;
    });
    // A run is at most 26 steps; ticks that find it idle do nothing.
    for (int i = 0; i < 60 && form->ReadTime->Enabled() && !over(); ++i)
        act("ticks 1");
    if (!over() && form->ReadTime->Enabled())
        fail("the run did not end: after 60 ticks the sequencer is at step " +
             std::to_string(TestStep));
    if (!over())
        closeMain();
}

// --- The board ------------------------------------------------------------------

void RandomOperator::changeBoard(const std::vector<std::string>& words)
{
    const std::string& what = words[0];
    const std::string value = words.size() > 1 ? words[1] : "";
    std::function<void(simulator::Faults&)> change;
    bool changed = true;
    if (what == "fault" && words.size() >= 3 && (value == "on" || value == "off")) {
        const std::string name = words[2];
        const bool on = value == "on";
        change = [name, on](simulator::Faults& faults) {
            simulator::setFaultFlag(faults, name, on);
            // As the bench window does: the fault that contradicts it goes.
            if (on && !simulator::contradictingFault(name).empty())
                simulator::setFaultFlag(faults, simulator::contradictingFault(name), false);
        };
    } else if (what == "fault" && value.rfind("status-error", 0) == 0) {
        std::optional<DWORD> code;
        if (value.size() > 13)
            code = static_cast<DWORD>(std::stoul(value.substr(13)));
        change = [code](simulator::Faults& faults) { faults.statusError = code; };
    } else if (what == "fault" && ::testsupport::isContentsOfDataFaults(value)) {
        // What the noise brings and the bits corruption flips: a noisy or
        // corrupting UART stays one that each section sees.
        change = [value](simulator::Faults& faults) {
            ::testsupport::setContentsOfDataFaults(faults, value);
        };
    } else if (what == "fault" && value.rfind("jumper", 0) == 0) {
        std::optional<simulator::Jumper> stuck;
        for (const auto jumper :
             {simulator::Jumper::Rs232, simulator::Jumper::Rs422, simulator::Jumper::Rs485}) {
            if (value == "jumper=" + std::string(simulator::jumperName(jumper)))
                stuck = jumper;
        }
        change = [stuck](simulator::Faults& faults) { faults.jumperStuck = stuck; };
    } else if (what == "fixture") {
        for (const auto fixture : {simulator::Fixture::None, simulator::Fixture::Cabling0011,
                                   simulator::Fixture::Cabling0101, simulator::Fixture::Burnin,
                                   simulator::Fixture::Rs232, simulator::Fixture::Rs422,
                                   simulator::Fixture::Rs485, simulator::Fixture::NullModem}) {
            if (value == simulator::fixtureName(fixture))
                bench->setFixture(fixture);
        }
        notAsAsked("the cabling was changed during the run");
    } else if (what == "jumper") {
        for (const auto jumper :
             {simulator::Jumper::Rs232, simulator::Jumper::Rs422, simulator::Jumper::Rs485}) {
            if (value == simulator::jumperName(jumper))
                bench->setJumper(jumper);
        }
        notAsAsked("the jumper was changed during the run");
    } else if (what == "follow") {
        bench->setFollow(value == "on");
        if (value != "on")
            notAsAsked("the bench stopped following the operator");
    } else if (what == "delay" && words.size() == 3) {
        const int ms = std::min(number(words[2]), 300);
        if (value == "status")
            witness_->setDelay(Witness::Delay::Status, ms);
        else if (value == "lines")
            witness_->setDelay(Witness::Delay::Lines, ms);
        else
            witness_->setDelay(Witness::Delay::Reads, ms);
        if (value == "reads" && ms > 0)
            notAsAsked("the board's bytes came late");
    } else {
        changed = false;
    }
    if (!change) {
        if (!changed)
            fail("no such change of the board: " + what + " " + value);
        return;
    }
    // "at N": as the nth call on the ports from now reaches its port.
    const auto at = std::find(words.begin(), words.end(), "at");
    if (at != words.end() && at + 1 != words.end()) {
        witness_->arm(number(*(at + 1)), change);
        notAsAsked("a fault was armed during the run");
    } else {
        bench->changeFaults(change);
        notAsAsked("a fault was changed during the run");
    }
}

// --- The log --------------------------------------------------------------------

void RandomOperator::logAction(const std::vector<std::string>& words)
{
    LogView& shown = view();
    const auto keyboard = [&shown]() -> QWidget* {
        const QList<QLineEdit*> editors = shown.viewport()->findChildren<QLineEdit*>();
        for (QLineEdit* editor : editors) {
            if (editor->isVisible())
                return editor;
        }
        return &shown;
    };
    // The operator works in the log: its window in front, the keyboard in
    // the log or in the note open there.
    QWidget* window = form->widget()->window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window, 1000);
    }
    if (!shown.isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != &shown)
        shown.setFocus(Qt::OtherFocusReason);
    const std::string how = words.size() > 1 ? words[1] : "";
    if (how == "key" && words.size() == 3) {
        const std::map<std::string, Qt::Key> keys{
            {"Up", Qt::Key_Up},   {"Down", Qt::Key_Down}, {"Home", Qt::Key_Home},
            {"End", Qt::Key_End}, {"F2", Qt::Key_F2},     {"PageUp", Qt::Key_PageUp}};
        if (const auto key = keys.find(words[2]); key != keys.end())
            QTest::keyClick(keyboard(), key->second);
    } else if (how == "type" && words.size() == 3) {
        for (const char c : words[2])
            QTest::keyClick(keyboard(), c);
    } else if (how == "enter") {
        QTest::keyClick(keyboard(), Qt::Key_Return);
    } else if (how == "escape") {
        QTest::keyClick(keyboard(), Qt::Key_Escape);
    } else if (how == "all") {
        QTest::keyClick(keyboard(), Qt::Key_A, Qt::ControlModifier);
    } else if (how == "copy") {
        QApplication::clipboard()->clear();
        QWidget* target = keyboard();
        // With a note open the keys are the note's: it copies its own text.
        std::string expected;
        if (auto* editor = qobject_cast<QLineEdit*>(target)) {
            expected = editor->selectedText().toStdString();
        } else {
            // What the operator pastes elsewhere: the lines selected, as
            // shown.
            bool first = true;
            for (const LineSelection::Range& range : shown.selection().ranges()) {
                for (int line = range.first; line <= range.last; ++line) {
                    expected += (first ? "" : "\n") +
                                memoLine(shown.firstLine() + static_cast<std::size_t>(line));
                    first = false;
                }
            }
        }
        QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
        const std::string copied = QApplication::clipboard()->text().toStdString();
        if (copied != expected)
            fail("copied from the log: \"" + copied + "\", what was selected: \"" + expected +
                 "\"");
    } else {
        fail("no such action on the log: " + words[1]);
    }
    // A note open: the operator may make its line whatever the editor holds.
    if (shown.editedLine() >= 0) {
        const std::size_t index = shown.firstLine() + static_cast<std::size_t>(shown.editedLine());
        if (const auto* editor = dynamic_cast<QLineEdit*>(keyboard()))
            noted_[index].insert(editor->text().toStdString());
    }
}

// --- What must always hold --------------------------------------------------------

void RandomOperator::check()
{
    if (over() || !form)
        return;
    // A fault armed before the run may reach the board during it.
    if (witness_->fired() != faultsFired_ || !(bench->faults() == simulator::Faults{}))
        notAsAsked("a fault reached the board during the run");
    faultsFired_ = witness_->fired();
    noPortDrivenAfterItsProgramClosedIt();
    logLinesStayAsLogged();
    noErrorBoxButTheEmptyGroups();
}

// A port that the program has closed is the board's or another program's
// again: a line set or bytes sent through it would switch a relay or garble a
// transfer that is no longer the program's. Neither a call through a closed
// handle reaches a port, nor does the bench see a line set or read on a UART
// whose port nobody has open.
void RandomOperator::noPortDrivenAfterItsProgramClosedIt()
{
    for (const std::string& violation : witness_->violations()) {
        fail(violation);
        return;
    }
    const std::vector<simulator::Call> calls = bench->callLog();
    for (; benchCallsChecked_ < calls.size(); ++benchCallsChecked_) {
        const simulator::Call& call = calls[benchCallsChecked_];
        const auto uart = static_cast<std::size_t>(call.uart);
        switch (call.kind) {
        case simulator::Call::Kind::Open:
            benchOpen_[uart] = benchOpen_[uart] || !call.failed;
            break;
        case simulator::Call::Kind::Close:
            benchOpen_[uart] = false;
            break;
        case simulator::Call::Kind::Escape:
        case simulator::Call::Kind::ModemStatus:
            if (!benchOpen_[uart]) {
                fail("the bench saw " + simulator::describe(call) + " on a closed port");
                return;
            }
            break;
        }
    }
}

// The log is the operator's record of the board: a line shown empty or
// changed after the fact misleads whoever reads it (a "pass" that was a
// "FAIL"). Every line the program logged stays as it logged it, in the memo
// and on the screen, and none is empty.
// Exception: a line the operator opened a note on holds what the note's
// editor held; that is the operator's change, not the program's.
void RandomOperator::logLinesStayAsLogged()
{
    const auto count = static_cast<std::size_t>(form->LogMemo->Lines.Count());
    if (count < logged_.size()) {
        fail("the log lost lines: " + std::to_string(count) + " after " +
             std::to_string(logged_.size()));
        return;
    }
    for (std::size_t i = 0; i < logged_.size(); ++i) {
        const std::string line = memoLine(i);
        if (line == logged_[i])
            continue;
        const auto note = noted_.find(i);
        if (note == noted_.end() || !note->second.count(line)) {
            fail("log line " + std::to_string(i + 1) + " was \"" + logged_[i] + "\" and is \"" +
                 line + "\"");
            return;
        }
    }
    for (std::size_t i = logged_.size(); i < count; ++i) {
        logged_.push_back(memoLine(i));
        if (tracing())
            std::fprintf(stderr, "    | %s\n", logged_.back().substr(0, 100).c_str());
        if (logged_.back().empty()) {
            fail("the program logged an empty line, line " + std::to_string(i + 1));
            return;
        }
    }
    const LogView& shown = view();
    for (int line = 0; line < shown.shownCount(); ++line) {
        const std::size_t index = shown.firstLine() + static_cast<std::size_t>(line);
        const std::string text = shown.lineText(line).toStdString();
        if (index >= count || text != memoLine(index) || text.empty()) {
            fail("the log shows \"" + text + "\" as line " + std::to_string(index + 1) +
                 ", which holds \"" + (index < count ? memoLine(index) : "") + "\"");
            return;
        }
    }
}

// A handler that fails shows the standard error box and the operator is left
// with a half-done click. The only one the program may show is Go's, for a
// group without a port (fewer than four ports found).
void RandomOperator::noErrorBoxButTheEmptyGroups()
{
    for (const forms::ErrorBoxRecord& box : forms::testhooks::ErrorBoxes()) {
        if (box.text != "List index out of bounds (-1).") {
            fail("an error box: " + box.text);
            return;
        }
    }
}

// The GUI thread is the operator's: a step that holds it far beyond what its
// prescribed waits take (5 ms after each of the 33 strobes of a relay pass,
// 32 ms after each write of a send step, and what the board's late answers
// add) freezes the windows. The bound is ten times those waits and a tick's
// period of ordinary work per tick; the check fails only far beyond it, and
// only when a replay of the sequence holds it too long again.
void RandomOperator::guiThreadCameBack(const std::string& step, SteadyClock::duration took)
{
    const auto words = wordsOf(step);
    const int ticks = !words.empty() && words[0] == "ticks" && words.size() == 2
                          ? std::max(1, number(words[1]))
                          : 1;
    // The longest step: a relay pass, 33 strobes of four line changes and a
    // status read each.
    // Closing a component waits for its reader, which may wait out a late
    // read.
    const int stepMs = 33 * (5 + 4 * witness_->delay(Witness::Delay::Lines) +
                             witness_->delay(Witness::Delay::Status)) +
                       4 * witness_->delay(Witness::Delay::Reads);
    const auto bound = milliseconds(10 * ticks * (std::max(stepMs, 4 * 32) + 100));
    reached.heldAtMost =
        std::max(reached.heldAtMost, 10.0 * std::chrono::duration<double>(took).count() /
                                         std::chrono::duration<double>(bound).count());
    if (took > bound)
        fail(std::string(::testsupport::heldTooLong) +
             std::to_string(std::chrono::duration_cast<milliseconds>(took).count()) + " ms by \"" +
             step + "\", bound " + std::to_string(bound.count()) + " ms");
}

// A relay pass looks at the inputs 33 times. What it met: the inputs that the
// board gave at each read, against those that the prompted cabling gives
// with the relays of that iteration.
// Exception (as the pass is specified): a failed status read leaves the
// previous reading, which the pass compares; a read that failed while the
// previous reading happened to be what was expected is not seen.
Look RandomOperator::relayPass(const StepSeen& seen, unsigned a, unsigned b)
{
    Look look;
    look.happened = true;
    const auto calls = witness_->calls();
    // The last good reading before the pass, as the program keeps it.
    unsigned held = 0;
    for (std::size_t i = 0; i < seen.callsBefore; ++i) {
        if (calls[i].kind == PortCall::Kind::Status && calls[i].status == win::ERROR_SUCCESS)
            held = calls[i].inputs;
    }
    std::vector<PortCall> reads;
    for (std::size_t i = seen.callsBefore; i < calls.size(); ++i) {
        if (calls[i].kind == PortCall::Kind::Status)
            reads.push_back(calls[i]);
    }
    // The handle of UART D is not open (a Go that failed, a port pulled
    // out): no read reaches the board and every comparison meets the
    // reading held.
    if (reads.empty())
        reads.assign(33, PortCall{PortCall::Kind::Status, -1, win::ERROR_INVALID_HANDLE, 0});
    if (reads.size() != 33) {
        look.fault = "the pass read the inputs " + std::to_string(reads.size()) + " times";
        return look;
    }
    for (unsigned i = 0; i < 33; ++i) {
        const PortCall& read = reads[i];
        if (read.status == win::ERROR_SUCCESS)
            held = read.inputs;
        const unsigned expected = expectedInputs(i, a, b);
        if (held != expected) {
            look.fault =
                "iteration " + std::to_string(i) + " expected " + BinStr(expected, 4) +
                ", the board gave " + BinStr(held, 4) +
                (read.status == win::ERROR_SUCCESS ? std::string()
                                                   : " (held from before: the read failed with " +
                                                         std::to_string(read.status) + ")");
            return look;
        }
    }
    look.clean = true;
    return look;
}

// A loopback section looks at what each UART received from its opening to
// the verify step, as the bench's lines delivered it to the port each
// component opened.
Look RandomOperator::loopbackSection(int section, const Section& opened,
                                     SteadyClock::time_point verifyAt)
{
    Look look;
    look.happened = true;
    const auto traffic = bench->lineLog();
    for (int component = 0; component < 4; ++component) {
        std::string received;
        const int uart = opened.uartOf[static_cast<std::size_t>(component)];
        for (const simulator::LineTraffic& entry : traffic) {
            if (static_cast<int>(entry.uart) == uart &&
                entry.direction == simulator::LineTraffic::Direction::Received &&
                entry.time >= opened.openedAt && entry.time < verifyAt)
                received += entry.bytes;
        }
        const std::string expected = component < 3 ? expectedData(section, component) : "";
        if (received != expected) {
            look.fault = std::string("UART ") + letter(component) + " received " +
                         std::to_string(received.size()) + " bytes, " +
                         (received.size() == expected.size() ? "other than " : "not ") + "the " +
                         std::to_string(expected.size()) + " it must";
            return look;
        }
    }
    look.clean = true;
    return look;
}

// What a step of the sequencer looked at, and the verdict lines it logged.
void RandomOperator::stepDone(const StepSeen& seen)
{
    if (runs_.empty() || seen.run >= runs_.size())
        return;
    BoardRun& run = runs_[seen.run];
    const std::vector<std::string> lines(logged_.begin() + static_cast<long>(seen.linesBefore),
                                         logged_.end());
    const auto cancelled = seen.answer && *seen.answer == IDCANCEL;
    if ((seen.step == -1 || seen.step == 1) && cancelled)
        run.relayCancelled = true;
    if (seen.step == 0)
        run.passes[0] = relayPass(seen, 3, 12);
    if (seen.step == 2)
        run.passes[1] = relayPass(seen, 5, 10);
    if (seen.step >= 6 && seen.step <= 23) {
        const int index = (seen.step - 6) / 6;
        Section& section = run.sections[static_cast<std::size_t>(index)];
        switch ((seen.step - 6) % 6) {
        case 0:
            section.cancelled = cancelled;
            break;
        case 1: {
            const auto calls = witness_->calls();
            int component = 0;
            section.opened = true;
            section.openedAt = seen.startedAt;
            for (std::size_t i = seen.callsBefore; i < calls.size(); ++i) {
                if (calls[i].kind != PortCall::Kind::Open || component >= 4)
                    continue;
                section.uartOf[static_cast<std::size_t>(component++)] = calls[i].uart;
                section.opened = section.opened && calls[i].status == win::ERROR_SUCCESS;
            }
            section.opened = section.opened && component == 4;
            if (!section.opened) {
                section.look.happened = true;
                section.look.fault = "a port of the section did not open";
            }
            break;
        }
        case 4:
            if (section.opened)
                section.look = loopbackSection(index, section, seen.startedAt);
            break;
        default:
            break;
        }
    }
    verdictEarned(seen, lines);
    if (seen.step == 0 || seen.step == 2)
        ++reached.passesLooked;
    if (seen.step == 10 || seen.step == 16 || seen.step == 22)
        ++reached.sectionsLooked;
    if (seen.step == 24) {
        run.ended = true;
        ++reached.runsEnded;
        if (std::find(lines.begin(), lines.end(), "Overall: pass") != lines.end())
            ++reached.overallPass;
        goodBoardRunPasses(run);
    }
}

// A verdict of "pass" tells the operator that the board is good and may be
// shipped. None is logged for a section that met a fault the section could
// see when it looked, and none for a run in which one did, or whose sections
// did not all run.
// Exceptions (as specified): a run whose relay and input section was
// cancelled, at either prompt, may still end in "Overall: pass" (the first
// pass, if it ran, must have been clean); a cancelled loopback section fails
// the run. A Go while a prompt is open starts a new run at once: the step
// that shows the prompt belongs to the run abandoned, which never ends, and
// nothing it looked at counts for the new one.
void RandomOperator::verdictEarned(const StepSeen& seen, const std::vector<std::string>& lines)
{
    const BoardRun& run = runs_[seen.run];
    const auto says = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const auto lookFault = [](const Look& look, const std::string& what) -> std::string {
        if (!look.happened)
            return what + " did not run";
        return look.clean ? std::string() : what + ": " + look.fault;
    };
    std::string why;
    if (seen.step == 3 && says("II/RO Test: pass")) {
        why = lookFault(run.passes[0], "the first relay pass");
        if (why.empty())
            why = lookFault(run.passes[1], "the second relay pass");
    }
    for (int section = 0; section < 3; ++section) {
        if (seen.step == 11 + 6 * section &&
            says(std::string(SectionNames[static_cast<std::size_t>(section)]) + " Test: pass"))
            why = lookFault(run.sections[static_cast<std::size_t>(section)].look,
                            std::string("the ") + SectionNames[static_cast<std::size_t>(section)] +
                                " section");
    }
    if (seen.step == 24 && says("Overall: pass")) {
        for (int pass = 0; pass < 2 && why.empty(); ++pass) {
            const Look& look = run.passes[static_cast<std::size_t>(pass)];
            if (look.happened && !look.clean)
                why = "relay pass " + std::to_string(pass + 1) + ": " + look.fault;
            else if (!look.happened && !run.relayCancelled)
                why = "relay pass " + std::to_string(pass + 1) + " did not run";
        }
        for (std::size_t section = 0; section < 3 && why.empty(); ++section) {
            const Section& s = run.sections[section];
            const std::string name = std::string("the ") + SectionNames[section] + " section";
            if (s.cancelled)
                why = name + " was cancelled";
            else
                why = lookFault(s.look, name);
        }
    }
    if (!why.empty())
        fail("a pass that no check earned (" + why + "), logged at step " +
             std::to_string(seen.step) + " of the run");
}

// A good board cabled as each prompt asks, by an operator who answers OK to
// every prompt and otherwise lets the run be, passes: anything else rejects
// good boards on the line.
void RandomOperator::goodBoardRunPasses(const BoardRun& run)
{
    if (!run.notAsAsked.empty())
        return;
    ++reached.goodRunsChecked;
    const std::vector<std::string> lines(logged_.begin() + static_cast<long>(run.firstLine),
                                         logged_.end());
    if (lines != boardtest::testsupport::GoodRun) {
        std::string text;
        for (const std::string& line : lines)
            text += "\n  " + line.substr(0, 120);
        fail("a good board run as asked did not pass:" + text);
    }
}

// Closing the main window ends the program: every port it had open is
// closed, no line is driven on the way out, and nothing of it runs on.
// Exceptions (as specified): the raw ports of the relay and input test are
// left to the system, which closes them as the process ends; the test closes
// them as the system would, and then the bench must have every port closed.
// The serial components of a run that Go interrupted are not freed by Go:
// they go with the next run's step that makes new ones, or with the window,
// whose closing must close their ports too.
void RandomOperator::everyPortClosedWithTheWindow()
{
    if (!form)
        return;
    const auto took = SteadyClock::now();
    // The program's loop has ended; its windows go.
    forms::ResetApplication();
    MainForm = nullptr;
    DebugForm = nullptr;
    form = nullptr;
    guiThreadCameBack("close main", SteadyClock::now() - took);
    const auto calls = bench->callLog();
    for (std::size_t i = benchCallsAtClose_; i < calls.size(); ++i) {
        if (calls[i].kind != simulator::Call::Kind::Close)
            fail("the bench saw " + simulator::describe(calls[i]) + " after the window was closed");
    }
    const auto portCalls = witness_->calls();
    if (portCalls.size() > callsAtClose_)
        fail("the program went on with its ports after its window was closed");
    boardio::ClosePortHandles(); // as the system does at the process's end
    for (int uart = 0; uart < 4; ++uart) {
        if (bench->isOpen(static_cast<simulator::Uart>(uart)))
            fail(std::string("the port of UART ") + letter(uart) +
                 " is still open after the window closed");
    }
    for (const std::string& violation : witness_->violations())
        fail(violation);
    // Its message loop has been told to end: a fresh one for the next run.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    forms::SetMessageBoxObserver(nullptr);
}

// --- Random sequences -------------------------------------------------------------

Sequence randomSequence(std::uint64_t seed)
{
    ::testsupport::Random random(seed);
    Sequence steps;
    const std::vector<std::string> portSets{"1,2,3,4", "3,4,7,8", "4,3,2,1", "2,5,9,12"};
    const std::string ports = random.pick(portSets);
    std::vector<unsigned> coms;
    std::istringstream portList(ports);
    for (std::string com; std::getline(portList, com, ',');)
        coms.push_back(static_cast<unsigned>(std::stoul(com)));
    // Three kinds of board: a good one, answered as asked but for the odd
    // slip; one with a fault or two that come and go, where a false pass
    // hides best; and one where anything goes.
    const int kind = random.weighted({35, 40, 25});
    const bool goodBoard = kind == 0;
    const std::vector<std::string>& allFlags = simulator::faultFlagNames();
    std::vector<std::string> flags = allFlags;
    if (kind == 1)
        flags = {random.pick(allFlags), random.pick(allFlags)};
    std::string start = "start ports=" + ports;
    if (!goodBoard && random.chance(20))
        start += ";fault=" + random.pick(flags);
    if (kind == 2 && random.chance(10))
        start += ";follow=off";
    steps.push_back(start);
    // Most operators begin with Go.
    if (random.chance(85))
        steps.push_back("go");
    const auto faultName = [&] { return random.pick(flags); };
    const auto uartLetter = [&] {
        return std::string(1, static_cast<char>('A' + random.below(4)));
    };
    const int length = random.between(15, 70);
    // Weights: ticks, OK, Cancel, Escape, close box, Go, Debug, relay, close
    // debug, port, fault, status error, jumper stuck, fixture, jumper,
    // follow, delay, log, close main, the noise's or corruption's contents.
    std::vector<int> weights{60, 28, 6, 2, 2, 5, 6, 6, 2, 3, 20, 4, 2, 4, 2, 2, 2, 10, 1, 4};
    if (goodBoard) {
        for (const int board : {10, 11, 12, 13, 14, 15, 16, 19})
            weights[static_cast<std::size_t>(board)] = 0;
        for (const int slip : {2, 3, 4, 5, 9})
            weights[static_cast<std::size_t>(slip)] = 1;
    }
    if (kind == 1) {
        for (const int board : {11, 12, 13, 14, 15})
            weights[static_cast<std::size_t>(board)] = 0;
    }
    for (int i = 0; i < length; ++i) {
        switch (random.weighted(weights)) {
        case 0:
            // One tick at a time is where steps meet the operator's actions.
            steps.push_back("ticks " + std::to_string(random.chance(50)   ? 1
                                                      : random.chance(60) ? random.between(2, 4)
                                                                          : random.between(8, 30)));
            break;
        case 1:
            steps.push_back("prompt ok");
            break;
        case 2:
            steps.push_back("prompt cancel");
            break;
        case 3:
            steps.push_back("prompt escape");
            break;
        case 4:
            steps.push_back("prompt closebox");
            break;
        case 5:
            steps.push_back("go");
            break;
        case 6:
            steps.push_back("debug");
            break;
        case 7:
            steps.push_back("relay " + std::to_string(random.below(2)));
            break;
        case 8:
            steps.push_back("close debug");
            break;
        case 9:
            steps.push_back("port " + uartLetter() + " COM" +
                            std::to_string(coms[static_cast<std::size_t>(random.below(4))]));
            break;
        case 10: {
            std::string step =
                std::string("fault ") + (random.chance(50) ? "on " : "off ") + faultName();
            if (random.chance(30))
                step += " at " + std::to_string(random.between(1, 200));
            steps.push_back(step);
            break;
        }
        case 11:
            steps.push_back(random.chance(50)
                                ? "fault status-error=" +
                                      random.pick(std::vector<std::string>{"31", "5", "1167", "0"})
                                : "fault status-error");
            if (random.chance(30))
                steps.back() += " at " + std::to_string(random.between(1, 200));
            break;
        case 12:
            steps.push_back("fault jumper" +
                            (random.chance(50)
                                 ? "=" + random.pick(std::vector<std::string>{"232", "422", "485"})
                                 : std::string()));
            break;
        case 13:
            steps.push_back("fixture " + random.pick(std::vector<std::string>{
                                             "none", "0011", "0101", "rs232", "rs422", "rs485",
                                             "burnin", "nullmodem"}));
            break;
        case 14:
            steps.push_back("jumper " + random.pick(std::vector<std::string>{"232", "422", "485"}));
            break;
        case 15:
            steps.push_back(random.chance(50) ? "follow on" : "follow off");
            break;
        case 16: {
            // A relay pass waits out 132 line changes and 33 reads: a few
            // milliseconds each are already seconds.
            const int which = random.below(3);
            const std::vector<std::vector<int>> late{{0, 2, 10}, {0, 1, 3}, {0, 30, 100}};
            steps.push_back(std::string("delay ") +
                            (which == 0   ? "status "
                             : which == 1 ? "lines "
                                          : "reads ") +
                            std::to_string(random.pick(late[static_cast<std::size_t>(which)])));
            break;
        }
        case 17:
            steps.push_back("log " + random.pick(std::vector<std::string>{
                                         "key Up", "key Down", "key End", "key Home", "key F2",
                                         "type note", "type x", "enter", "escape", "copy", "all"}));
            break;
        case 18:
            // The window closed late in a sequence, so that most have seen
            // something by then.
            steps.push_back(2 * i > length ? "close main" : "ticks 1");
            break;
        default:
            steps.push_back("fault " + ::testsupport::randomContentsOfDataFaults(random));
            break;
        }
    }
    return steps;
}

void RandomOperator::expectHolds(const Sequence& steps, const std::string& name)
{
    const std::optional<Failure> found = ::testsupport::confirmedOnReplay(
        play(steps, name), name, [&] { return play(steps, name + " again"); });
    if (!found)
        return;
    const Sequence shortest = ::testsupport::shrink<std::string>(
        steps, [&](const Sequence& s) { return play(s, name + " shrunk").has_value(); }, 120);
    const std::optional<Failure> shrunk = play(shortest, name + " shrunk");
    ADD_FAILURE() << name << ": after step " << found->step << " ("
                  << (found->step > 0 && found->step <= steps.size() ? steps[found->step - 1]
                                                                     : "the end")
                  << "): " << found->what << "\nShrunk to " << shortest.size()
                  << " steps, which fail after step " << (shrunk ? shrunk->step : 0) << ": "
                  << (shrunk ? shrunk->what : "(no longer fails)") << "\nKeep it as a fixed case:\n"
                  << ::testsupport::asFixedCase(shortest);
}

// Sequences that once found something that must hold broken, each as it was
// shrunk, with what was wrong.
struct Found {
    const char* what;
    Sequence steps;
};
const std::vector<Found> FoundBefore = {
    // Found again with the mend of an earlier fault taken out, the fault that
    // operators had met.
    {"Go at the second cabling prompt started the run over, but the prompt's step stored its "
     "own next step over Go's: the new run went on from the second relay pass with clean "
     "flags and said \"II/RO Test: pass\" without its first",
     {"go", "ticks 14", "prompt ok", "go"}},
};

TEST_F(RandomOperator, SequencesThatFoundFaults)
{
    for (const Found& found : FoundBefore)
        expectHolds(found.steps, found.what);
}

TEST_F(RandomOperator, Replay)
{
    const auto steps = ::testsupport::replayedSequence();
    if (!steps)
        GTEST_SKIP() << "set PELLIX_REPLAY to a file of actions";
    expectHolds(*steps, "PELLIX_REPLAY");
}

TEST_F(RandomOperator, RandomOperatorsOnARandomBoard)
{
    const ::testsupport::RandomRuns runs = ::testsupport::randomRuns(1, 16);
    for (int i = 0; i < runs.count; ++i) {
        const std::uint64_t seed = runs.firstSeed + static_cast<std::uint64_t>(i);
        expectHolds(randomSequence(seed), "seed " + std::to_string(seed));
        if (HasFailure())
            break;
        if (runs.count > 100 && (i + 1) % 100 == 0) {
            std::printf("%d sequences from seed %llu\n", i + 1,
                        static_cast<unsigned long long>(runs.firstSeed));
            std::fflush(stdout);
        }
    }
    if (qEnvironmentVariableIsSet("PELLIX_RANDOM_RUNS"))
        std::printf("%ld sequences: %ld runs ended (%ld with \"Overall: pass\", %ld good boards "
                    "run as asked), %ld relay passes and %ld loopback sections looked at, "
                    "%ld real prompts, %ld windows closed in a run; a step held the GUI "
                    "thread at most %.2f times its prescribed waits and a period of the timer\n",
                    reached.sequences, reached.runsEnded, reached.overallPass,
                    reached.goodRunsChecked, reached.passesLooked, reached.sectionsLooked,
                    reached.realPrompts, reached.closedMidRun, reached.heldAtMost);
}

} // namespace
