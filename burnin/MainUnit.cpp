#include "MainUnit.h"

#include "boardio/boardio.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace burnin {

using namespace forms;
using win::INVALID_HANDLE_VALUE;

TForm1* Form1 = nullptr;

HANDLE HandleC = INVALID_HANDLE_VALUE;
HANDLE HandleD = INVALID_HANDLE_VALUE;
std::int32_t PatternStep = -1;
std::int32_t CtPass = 0;
std::int32_t CtFail = 0;
std::int32_t CtError = 0;
std::int64_t CounterFrequency = 0;
std::int64_t LastPollCount = 0;

namespace {

// Pattern bits of steps 0 to 7. From one step to the next, 7 back to 0
// included, exactly one line changes, and each of the four pairs of levels is
// driven twice a cycle.
constexpr unsigned PatternTable[8] = {0b01, 0b11, 0b10, 0b00, 0b10, 0b11, 0b01, 0b00};

// Only the four input lines count in a modem status.
constexpr DWORD InputStatusMask = 0xF0;

// The 33rd failed status read of a run ends it.
constexpr std::int32_t MaxErrors = 32;

constexpr std::int32_t MaxCount = std::numeric_limits<std::int32_t>::max();

std::int64_t PerformanceCounter()
{
    win::LARGE_INTEGER now{};
    win::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

} // namespace

unsigned PatternBits()
{
    return PatternTable[PatternStep];
}

DWORD ExpectedStatus(unsigned patternBits)
{
    // Asserting DTR of UART C moves power from DCD to DSR, asserting RTS of
    // UART C moves it from CTS to RI.
    return ((patternBits & 1) ? win::MS_DSR_ON : win::MS_RLSD_ON) |
           ((patternBits & 2) ? win::MS_RING_ON : win::MS_CTS_ON);
}

std::string StatusNames(DWORD status)
{
    static constexpr const char* lineNames[] = {"DCD", "DSR", "CTS", "RI"}; // inputs 0 to 3
    std::string text;
    for (std::size_t input = 0; input < boardio::InputStatusBits.size(); ++input) {
        if (!(status & boardio::InputStatusBits[input]))
            continue;
        if (!text.empty())
            text += ' ';
        text += lineNames[input];
    }
    return text;
}

std::string FormatTimeStamp(const win::SYSTEMTIME& time)
{
    // Two-digit fields are padded with a blank, not a zero, as the logs of
    // this program have always shown them.
    char text[64];
    std::snprintf(text, sizeof text, "%d:%2d:%2d::%d:%2d:%2d", time.wYear, time.wMonth, time.wDay,
                  time.wHour, time.wMinute, time.wSecond);
    return text;
}

std::string TimeStamp()
{
    win::SYSTEMTIME time{};
    win::GetLocalTime(&time);
    return FormatTimeStamp(time);
}

DWORD ElapsedMilliseconds(std::int64_t counts, std::int64_t frequency)
{
    constexpr DWORD longest = std::numeric_limits<DWORD>::max();
    const double milliseconds =
        std::nearbyint(1000.0 / static_cast<double>(frequency) * static_cast<double>(counts));
    // A span too long for 32 bits (or a counter without a frequency) counts
    // as the longest: a late tick still acts, and none acts too early.
    if (std::isnan(milliseconds) || milliseconds >= static_cast<double>(longest))
        return longest;
    if (milliseconds <= 0.0)
        return 0;
    return static_cast<DWORD>(milliseconds);
}

void ResetUnitState()
{
    HandleC = HandleD = INVALID_HANDLE_VALUE;
    PatternStep = -1;
    CtPass = CtFail = CtError = 0;
    CounterFrequency = 0;
    LastPollCount = 0;
}

TForm1::TForm1() : TForm("Form1")
{
    SetCaption("Fennow");
    SetOuterSize(265, 540);
    SetPosition(TPosition::poScreenCenter);

    // Made in tab order: the edits, the button, then the log.
    Panel1 = Add<TPanel>("Panel1");
    Panel1->SetBounds(0, 0, ClientWidth(), 105);
    Panel1->SetAlign(TAlign::alTop);

    const auto addLabel = [this](const std::string& name, const std::string& caption,
                                 TAlignment alignment, int left, int top, int width) {
        auto* label = Panel1->Add<TLabel>(name, caption);
        label->SetBounds(left, top, width, 17);
        label->SetAlignment(alignment);
        label->SetLayout(TTextLayout::tlCenter);
        return label;
    };
    const auto addEdit = [this](const std::string& name, const std::string& text, int left) {
        auto* edit = Panel1->Add<TEdit>(name, text);
        edit->SetBounds(left, 22, 75, 24);
        edit->AutoSelect = false;
        return edit;
    };

    Label1 = addLabel("Label1", "UART C", TAlignment::taCenter, 8, 4, 75);
    Label2 = addLabel("Label2", "UART D", TAlignment::taCenter, 87, 4, 75);
    Label5 = addLabel("Label5", "Delay(ms)", TAlignment::taCenter, 166, 4, 75);
    ComCEdit = addEdit("ComCEdit", "COM", 8);
    ComDEdit = addEdit("ComDEdit", "COM", 87);
    DelayEdit = addEdit("DelayEdit", "17", 166);

    StartStopButton = Panel1->Add<TButton>("StartStopButton", "Start");
    StartStopButton->SetBounds(8, 52, 233, 25);
    StartStopButton->OnClick = [this](TObject* sender) { StartButtonClick(sender); };

    Label3 = addLabel("Label3", "Pass:", TAlignment::taRightJustify, 8, 83, 40);
    CtPassLabel = addLabel("CtPassLabel", "", TAlignment::taLeftJustify, 52, 83, 71);
    Label4 = addLabel("Label4", "Fail:", TAlignment::taRightJustify, 127, 83, 40);
    CtFailLabel = addLabel("CtFailLabel", "", TAlignment::taLeftJustify, 171, 83, 70);

    LogMemo = Add<TMemo>("LogMemo");
    LogMemo->SetAlign(TAlign::alClient);
    LogMemo->SetScrollBars(TMemo::TScrollStyle::ssBoth);
    LogMemo->SetAccessibleName("Log");

    pollTime_ = std::make_unique<TTimer>("PollTime");
    PollTime = pollTime_.get();
    PollTime->SetEnabled(false);
    PollTime->SetInterval(17);
    PollTime->OnTimer = [this](TObject* sender) { PollTimeTimer(sender); };

    OnCreate = [this](TObject* sender) { FormCreate(sender); };
}

void TForm1::Log(const std::string& line)
{
    LogMemo->Lines.Add(line);
}

void TForm1::FormCreate(TObject*)
{
    win::LARGE_INTEGER frequency{};
    win::QueryPerformanceFrequency(&frequency);
    CounterFrequency = frequency.QuadPart;
    // The operator types only the port number, behind "COM".
    ComCEdit->SetSelStart(3);
    ComDEdit->SetSelStart(3);
}

void TForm1::StartButtonClick(TObject*)
{
    PatternStep = -1;
    CtError = CtPass = CtFail = 0;
    // One second back, so that the run's first tick acts at once.
    LastPollCount = PerformanceCounter() - CounterFrequency;
    // A text that is no number ends the click here, in the error box.
    PollTime->SetInterval(static_cast<std::uint32_t>(StrToInt(DelayEdit->Text())));

    HandleC = boardio::OpenComPort(ComCEdit->Text());
    const DWORD errorC = win::GetLastError();
    HandleD = boardio::OpenComPort(ComDEdit->Text());
    const DWORD errorD = win::GetLastError();

    if (HandleC != INVALID_HANDLE_VALUE && HandleD != INVALID_HANDLE_VALUE) {
        win::EscapeCommFunction(HandleD, win::SETDTR); // relay enable on
        // The relays latch as the strobe line rises, and opening UART D has
        // raised it already: lowered here, the first tick's strobe latches
        // step 0 as every later one latches its step, and a good board does
        // not start each run with a failure.
        win::EscapeCommFunction(HandleD, win::CLRRTS);
        PollTime->SetEnabled(true);
        ComCEdit->SetEnabled(false);
        ComDEdit->SetEnabled(false);
        DelayEdit->SetEnabled(false);
        Log(std::to_string(PollTime->Interval()) + "ms burnin started at " + TimeStamp() + ".");
        StartStopButton->SetCaption("Stop");
        StartStopButton->OnClick = [this](TObject* sender) { StopButtonClick(sender); };
        return;
    }

    win::CloseHandle(HandleC);
    win::CloseHandle(HandleD);
    if (HandleC == INVALID_HANDLE_VALUE)
        Log(boardio::OpenError(errorC, 'C'));
    if (HandleD == INVALID_HANDLE_VALUE)
        Log(boardio::OpenError(errorD, 'D'));
    HandleC = HandleD = INVALID_HANDLE_VALUE;
}

void TForm1::StopButtonClick(TObject*)
{
    ComCEdit->SetEnabled(true);
    ComDEdit->SetEnabled(true);
    DelayEdit->SetEnabled(true);
    PollTime->SetEnabled(false);
    win::CloseHandle(HandleC);
    win::CloseHandle(HandleD);
    // Forgotten as they are closed: a handle number is never reused, but a
    // closed one kept here would still read as a port that is open.
    HandleC = HandleD = INVALID_HANDLE_VALUE;
    Log("Burnin stopped at " + TimeStamp() + ".");
    StartStopButton->SetCaption("Start");
    StartStopButton->OnClick = [this](TObject* sender) { StartButtonClick(sender); };
}

void TForm1::PollTimeTimer(TObject*)
{
    // A tick that was queued before the run stopped.
    if (!PollTime->Enabled())
        return;

    // The timer only paces; the counter decides whether a period has passed
    // since the step was driven.
    const std::int64_t now = PerformanceCounter();
    if (ElapsedMilliseconds(now - LastPollCount, CounterFrequency) < PollTime->Interval())
        return;
    LastPollCount = now;

    DWORD status = 0;
    if (!win::GetCommModemStatus(HandleD, &status)) {
        Log(boardio::StatusReadError(win::GetLastError()));
        if (++CtError > MaxErrors) {
            Log("Too many errors, stopping...");
            StopButtonClick(StartStopButton);
        }
        return; // the same step is tested again at the next good read
    }
    status &= InputStatusMask;

    if (PatternStep >= 0) {
        const DWORD expected = ExpectedStatus(PatternBits());
        if (status == expected) {
            if (CtPass == MaxCount) {
                Log("Too many passes to count, stopping...");
                StopButtonClick(StartStopButton);
                return;
            }
            CtPassLabel->SetCaption(std::to_string(++CtPass));
        } else {
            Log("Expected " + StatusNames(expected) + ", got " + StatusNames(status) + ".");
            if (CtFail == MaxCount) {
                Log("Too many failures to count, stopping...");
                StopButtonClick(StartStopButton);
                return;
            }
            CtFailLabel->SetCaption(std::to_string(++CtFail));
        }
    }

    PatternStep = (PatternStep + 1) % 8;
    const unsigned bits = PatternBits();
    win::EscapeCommFunction(HandleC, (bits & 1) ? win::SETDTR : win::CLRDTR);
    win::EscapeCommFunction(HandleC, (bits & 2) ? win::SETRTS : win::CLRRTS);
    // The relay write strobe; the line rests cleared between ticks.
    win::EscapeCommFunction(HandleD, win::SETRTS);
    win::EscapeCommFunction(HandleD, win::CLRRTS);
}

} // namespace burnin
