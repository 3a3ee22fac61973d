// Fennow's main window: cycles the relays through an eight-step pattern at the
// period the operator sets and tests after every step that the inputs follow.
#pragma once

#include "forms/controls.h"
#include "forms/form.h"
#include "forms/timer.h"

#include "platform/win.h"

#include <cstdint>
#include <memory>
#include <string>

namespace burnin {

using win::DWORD;
using win::HANDLE;

class TForm1 : public forms::TForm {
public:
    TForm1();

    forms::TTimer* PollTime;
    forms::TPanel* Panel1;
    forms::TMemo* LogMemo;
    forms::TLabel* Label1;
    forms::TLabel* Label2;
    forms::TEdit* ComCEdit;
    forms::TEdit* ComDEdit;
    forms::TLabel* Label3;
    forms::TLabel* CtPassLabel;
    forms::TLabel* Label4;
    forms::TLabel* CtFailLabel;
    forms::TLabel* Label5;
    forms::TEdit* DelayEdit;
    forms::TButton* StartStopButton;

    void FormCreate(forms::TObject* Sender);
    void StartButtonClick(forms::TObject* Sender);
    void StopButtonClick(forms::TObject* Sender);
    void PollTimeTimer(forms::TObject* Sender);

private:
    void Log(const std::string& line);
    std::unique_ptr<forms::TTimer> pollTime_;
};

extern TForm1* Form1;

// The run's state, shared by the handlers of the window.
extern HANDLE HandleC;
extern HANDLE HandleD;
extern std::int32_t PatternStep; // step being driven, 0 to 7; -1 before the first
extern std::int32_t CtPass;
extern std::int32_t CtFail;
extern std::int32_t CtError;          // failed status reads of this run
extern std::int64_t CounterFrequency; // performance-counter counts per second
extern std::int64_t LastPollCount;    // counter at the last tick that acted

// The levels of the two relay lines at PatternStep (0 to 7): bit 0 = DTR of
// UART C, bit 1 = RTS of UART C, a set bit asserts the line.
unsigned PatternBits();
// The modem status that the burn-in fixture gives for the pattern bits.
DWORD ExpectedStatus(unsigned patternBits);
// "DCD DSR CTS RI" for the input bits set in a modem status, in that order.
std::string StatusNames(DWORD status);
// The local time as year:month:day::hour:minute:second.
std::string TimeStamp();
std::string FormatTimeStamp(const win::SYSTEMTIME& time);
// Whole milliseconds (halves to even) in a span of counter counts, held at
// the largest 32-bit value rather than wrapped.
DWORD ElapsedMilliseconds(std::int64_t counts, std::int64_t frequency);

// Back to the state at program start (for tests that run many windows). The
// handles are forgotten, not closed.
void ResetUnitState();

} // namespace burnin
