// PellixTest's main window: the port choice, Go, the prompts and the log.
#pragma once

#include "cabling.h"

#include "forms/controls.h"
#include "forms/form.h"
#include "forms/timer.h"
#include "intercom/InterCOMs.h"

#include "platform/win.h"

#include <array>
#include <string>

namespace boardtest {

using win::DWORD;

class TMainForm : public forms::TForm {
public:
    TMainForm();

    forms::TPanel* Panel1;
    forms::TRadioGroup* ComRadiosA;
    forms::TRadioGroup* ComRadiosB;
    forms::TRadioGroup* ComRadiosC;
    forms::TRadioGroup* ComRadiosD;
    forms::TButton* GoButton;
    forms::TButton* DebugButton;
    forms::TPanel* LogPanel;
    forms::TMemo* LogMemo;
    forms::TTimer* ReadTime;

    void FormCreate(forms::TObject* Sender);
    void GoButtonClick(forms::TObject* Sender);
    void DebugButtonClick(forms::TObject* Sender);
    void ReadTimeTimer(forms::TObject* Sender);

    // A modal prompt owned by the application's window, so the main window
    // stays usable while it is open. Returns IDOK or IDCANCEL.
    int AskUser(const std::string& text, const std::string& caption, unsigned flags);
    void Log(const std::string& line);

    // One pass of the relay and input test: a = the inputs relay 0 powers,
    // b = those relay 1 powers. True if any comparison failed.
    bool RunRelayInputPass(DWORD a, DWORD b);

    // Shows the inputs as last read and the relays as last latched in the
    // debug window, if there is one.
    void RefreshDebugWindow();
    // Switches one relay by hand: its line, then the latch pulse.
    void SwitchRelay(int Relay, bool On);

    // The radio group of each UART, A to D.
    std::array<forms::TRadioGroup*, 4> PortRadios{};

    // The serial port component of each UART, A to D, for the loopback
    // sections: made by step 5, released by step 24 (or with the window).
    std::array<std::unique_ptr<intercom::TInterCOM>, 4> Ports;

    // Received data of each UART, bound to its component.
    void ReceiveA(const std::string& Data);
    void ReceiveB(const std::string& Data);
    void ReceiveC(const std::string& Data);
    void ReceiveD(const std::string& Data);

    // Logs a mismatch in three lines and sets OverallFail; true on a mismatch.
    bool CheckReception(char Uart, const std::string& Received, const std::string& FromNames,
                        const std::string& Expected);

private:
    // A cabling prompt. Restarted: the operator pressed Go while it was open,
    // so the answer belongs to a run that has been abandoned.
    enum class TAnswer { Ok, Cancel, Restarted };
    TAnswer AskCabling(const std::string& text, Cabling cabling);

    // The action of one sequencer step; may replace next with a jump.
    void RunStep(int step, int& next);
    // The end of a run: timer off, the overall verdict, the components freed.
    void FinishRun();

    // The loopback sections, steps 5 to 23.
    void MakePorts();
    void SerialStep(int step, int& next);

    std::unique_ptr<forms::TTimer> readTime_;
};

// The base-2 digits of value, most significant first, padded with "0" to at
// least minDigits digits.
std::string BinStr(DWORD value, DWORD minDigits);

// The 128-byte test pattern that a UART sends: Start up to 0x7F, then 0x00 up
// to Start - 1. Every byte fits 7 data bits.
std::string MakePattern(char Start);
// The uppercase hexadecimal digit of the low four bits.
char HexDigit(unsigned char Value);
// Every byte as two hexadecimal digits and a blank.
std::string HexDump(const std::string& Data);

extern TMainForm* MainForm;

// The sequencer's state, shared by the handlers of this window.
extern int TestStep;
extern bool StepBusy;
extern bool OverallFail;
extern bool IiroFail1;
extern bool IiroFail2;
extern bool Rs232Fail;
extern bool Rs422Fail;
extern bool Rs485Fail;
// Set by a Go that starts a new run while a step (a prompt) is running.
extern bool RunRestarted;

// Bytes each UART has received and that have not been examined yet.
extern std::array<std::string, 4> RxBuffers;

inline constexpr char UartLetters[] = "ABCD";

// Back to the state at program start (for tests that run many windows).
void ResetUnitState();

// The windows of the program, in the order of its start: the main window
// first, so that it is the one whose closing ends the program, then the debug
// window, hidden until Debug shows it.
void CreateForms();

} // namespace boardtest
