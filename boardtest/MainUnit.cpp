#include "MainUnit.h"

#include "DebugUnit.h"

#include "boardio/boardio.h"
#include "forms/dialogs.h"
#include "simulator/bench.h"

#include <algorithm>

namespace boardtest {

using namespace forms;
using boardio::PortHandles;
using win::INVALID_HANDLE_VALUE;

TMainForm* MainForm = nullptr;

int TestStep = 0;
bool StepBusy = false;
bool OverallFail = false;
bool IiroFail1 = false;
bool IiroFail2 = false;
bool Rs232Fail = false;
bool Rs422Fail = false;
bool Rs485Fail = false;
std::array<std::string, 4> RxBuffers;

TMainForm::TMainForm() : TForm("MainForm")
{
    SetCaption("PellixTest");
    SetOuterSize(429, 428);
    SetPosition(TPosition::poScreenCenter);

    Panel1 = Add<TPanel>("Panel1");
    Panel1->SetBounds(0, 0, ClientWidth(), 89);
    Panel1->SetAlign(TAlign::alTop);

    const char* captions[] = {"UART A", "UART B", "UART C", "UART D"};
    TRadioGroup** groups[] = {&ComRadiosA, &ComRadiosB, &ComRadiosC, &ComRadiosD};
    for (int i = 0; i < 4; ++i) {
        *groups[i] = Panel1->Add<TRadioGroup>(std::string("ComRadios") + UartLetters[i],
                                              captions[i]);
        (*groups[i])->SetBounds(i * 80, 0, 80, 89);
    }

    GoButton = Panel1->Add<TButton>("GoButton", "Go");
    GoButton->SetBounds(330, 12, 75, 25);
    GoButton->SetDefault(true);
    GoButton->OnClick = [this](TObject* sender) { GoButtonClick(sender); };

    DebugButton = Panel1->Add<TButton>("DebugButton", "Debug");
    DebugButton->SetBounds(330, 50, 75, 25);
    DebugButton->OnClick = [this](TObject* sender) { DebugButtonClick(sender); };

    LogPanel = Add<TPanel>("LogPanel");
    LogPanel->SetAlign(TAlign::alClient);

    LogMemo = LogPanel->Add<TMemo>("LogMemo");
    LogMemo->SetBounds(0, 0, LogPanel->ClientWidth(), LogPanel->ClientHeight());
    LogMemo->SetAnchors(akLeft | akTop | akRight | akBottom);
    LogMemo->SetScrollBars(TMemo::TScrollStyle::ssBoth);
    LogMemo->SetAccessibleName("Log");

    readTime_ = std::make_unique<TTimer>("ReadTime");
    ReadTime = readTime_.get();
    ReadTime->SetEnabled(false);
    ReadTime->SetInterval(100);
    ReadTime->OnTimer = [this](TObject* sender) { ReadTimeTimer(sender); };

    OnCreate = [this](TObject* sender) { FormCreate(sender); };
}

int TMainForm::AskUser(const std::string& text, const std::string& caption, unsigned flags)
{
    return MessageBoxA(Application().Handle(), text, caption, flags);
}

void TMainForm::Log(const std::string& line)
{
    LogMemo->Lines.Add(line);
}

void TMainForm::FormCreate(TObject*)
{
    PortRadios = {ComRadiosA, ComRadiosB, ComRadiosC, ComRadiosD};

    // A port counts as present unless its open says it does not exist: one
    // that another program holds is offered all the same.
    std::string ports;
    for (int n = 1; n <= 255; ++n) {
        const std::string name = "COM" + std::to_string(n);
        const win::HANDLE handle = boardio::OpenComPort(name);
        const DWORD error = win::GetLastError();
        if (error != win::ERROR_FILE_NOT_FOUND)
            ports += name + "\r\n";
        if (handle != INVALID_HANDLE_VALUE)
            win::CloseHandle(handle);
    }

    for (int i = 0; i < 4; ++i) {
        PortRadios[i]->Items.SetText(ports);
        if (PortRadios[i]->Items.Count() > i)
            PortRadios[i]->SetItemIndex(i);
    }
}

void TMainForm::GoButtonClick(TObject*)
{
    // Every entry is invalidated as it is closed, so nothing is ever closed
    // twice, whatever ends this click.
    for (win::HANDLE& handle : PortHandles) {
        win::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }

    std::array<DWORD, 4> openErrors{};
    std::array<bool, 4> failed{};
    for (int i = 0; i < 4; ++i) {
        RxBuffers[i].clear();
        std::string name;
        try {
            name = PortRadios[i]->Items[PortRadios[i]->ItemIndex()];
        } catch (const EStringListError&) {
            // A group without a port: what this click opened is closed again
            // before the error box tells the operator.
            for (win::HANDLE& handle : PortHandles) {
                win::CloseHandle(handle);
                handle = INVALID_HANDLE_VALUE;
            }
            throw;
        }
        PortHandles[i] = boardio::OpenComPort(name);
        openErrors[i] = win::GetLastError();
        failed[i] = PortHandles[i] == INVALID_HANDLE_VALUE;
    }

    if (std::find(failed.begin(), failed.end(), true) == failed.end()) {
        boardio::EnableRelays(true);
        TestStep = -1;
        OverallFail = IiroFail1 = IiroFail2 = false;
        Rs232Fail = Rs422Fail = Rs485Fail = false;
        ReadTime->SetEnabled(true);
        return;
    }

    for (int i = 0; i < 4; ++i) {
        win::CloseHandle(PortHandles[i]);
        if (failed[i])
            Log("Error " + std::to_string(openErrors[i]) + " opening UART " + UartLetters[i] + ".");
        PortHandles[i] = INVALID_HANDLE_VALUE;
    }
}

void TMainForm::DebugButtonClick(TObject*)
{
    if (!DebugForm)
        Application().CreateForm(DebugForm);
    RefreshDebugWindow();
    DebugForm->Show(); // never a second window: the one there is comes to the front
}

void TMainForm::RefreshDebugWindow()
{
    if (DebugForm)
        DebugForm->ShowState(boardio::InputError, boardio::InputBits, boardio::LatchedRelays);
}

void TMainForm::SwitchRelay(int Relay, bool On)
{
    boardio::SetRelay(Relay, On);
    boardio::LatchRelays();
}

// One tick runs one step. A prompt's message loop keeps delivering ticks;
// StepBusy makes those do nothing.
void TMainForm::ReadTimeTimer(TObject*)
{
    if (!ReadTime->Enabled() || StepBusy)
        return;
    StepBusy = true;
    int next = TestStep + 1;
    try {
        RunStep(TestStep, next);
    } catch (...) {
        // A step that fails unexpectedly ends the run: a half-run test must
        // neither hang with its timer on nor read as a pass. The error box
        // tells the operator what went wrong.
        StepBusy = false;
        OverallFail = true;
        FinishRun();
        throw;
    }
    TestStep = next;
    StepBusy = false;
}

namespace {

constexpr unsigned PromptStyle = MB_ICONQUESTION | MB_OKCANCEL;

} // namespace

void TMainForm::RunStep(int step, int& next)
{
    switch (step) {
    case -1:
        if (AskUser("Please connect inputs 0 and 1 through relay 0 to power, and inputs 2 and 3 "
                    "through relay 1 to power.",
                    "0011 II/RO Cables", PromptStyle) == IDCANCEL) {
            Log("II/RO test cancelled by user.");
            next = 4;
        }
        break;
    case 0:
        IiroFail1 = RunRelayInputPass(3, 12);
        break;
    case 1:
        if (AskUser("Please connect inputs 0 and 2 through relay 0 to power, and inputs 1 and 3 "
                    "through relay 1 to power.",
                    "0101 II/RO Cables", PromptStyle) == IDCANCEL) {
            Log("II/RO test cancelled by user.");
            next = 4;
        }
        break;
    case 2:
        IiroFail2 = RunRelayInputPass(5, 10);
        break;
    case 3:
        Log(IiroFail1 || IiroFail2 ? "II/RO Test: FAIL" : "II/RO Test: pass");
        break;
    case 4:
        // The serial sections open the same ports again and need them free.
        for (win::HANDLE& handle : PortHandles) {
            win::CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
        break;
    case 24:
        FinishRun();
        break;
    default:
        // Steps 5 to 23, the serial loopback sections, and anything outside
        // the table: no action.
        break;
    }
}

void TMainForm::FinishRun()
{
    ReadTime->SetEnabled(false);
    Log(OverallFail ? "Overall: FAIL" : "Overall: pass");
}

bool TMainForm::RunRelayInputPass(DWORD a, DWORD b)
{
    using namespace boardio;
    Log("Testing relays and inputs, " + BinStr(b, 4) + "...");
    bool result = false;
    // Relay 0 follows i 0110 0110..., relay 1 follows 0000 1111...: from one
    // setting to the next at most one relay changes, and each setting with a
    // relay on is compared twice. The 33rd setting ends with both off.
    for (DWORD i = 0; i <= 32; ++i) {
        SetRelay(0, ((i & 1) ^ ((i >> 1) & 1)) != 0);
        SetRelay(1, (i & 4) != 0);
        LatchRelays();
        const DWORD expected = ((LatchedRelays & 1) ? a : 0) | ((LatchedRelays & 2) ? b : 0);
        win::Sleep(5); // the inputs' only settling time
        ReadInputs();
        // A failed read leaves the previous InputBits, and that is what is
        // compared.
        if (expected != InputBits) {
            Log("Mismatch: Expected " + BinStr(expected, 4) + ", got " + BinStr(InputBits, 4) +
                ".");
            result = true;
            OverallFail = true;
        }
    }
    return result;
}

std::string BinStr(DWORD value, DWORD minDigits)
{
    std::string result;
    DWORD count = 0;
    do {
        result.insert(result.begin(), (value & 1) ? '1' : '0');
        value >>= 1;
        ++count;
    } while (value != 0 || count < minDigits);
    return result;
}

void ResetUnitState()
{
    boardio::ResetLineState();
    TestStep = 0;
    StepBusy = false;
    OverallFail = IiroFail1 = IiroFail2 = false;
    Rs232Fail = Rs422Fail = Rs485Fail = false;
    for (std::string& buffer : RxBuffers)
        buffer.clear();
}

void CreateForms()
{
    Application().CreateForm(MainForm);
    Application().CreateForm(DebugForm);
}

void FollowPromptsOnBench()
{
    SetMessageBoxObserver([](const std::string&, const std::string& caption, int answer) {
        if (answer == IDOK) {
            if (const auto bench = simulator::currentBench())
                bench->operatorConfirmed(caption);
        }
    });
}

} // namespace boardtest
