#include "MainUnit.h"

#include "boardio/boardio.h"
#include "forms/dialogs.h"
#include "simulator/bench.h"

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
}

void TMainForm::ReadTimeTimer(TObject*)
{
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
