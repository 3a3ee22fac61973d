#include "MainUnit.h"

#include "boardio/boardio.h"

#include <array>
#include <string>

namespace relayswitch {

using namespace forms;
using win::DWORD;
using win::INVALID_HANDLE_VALUE;

TMainForm* MainForm = nullptr;

win::HANDLE HandleC = INVALID_HANDLE_VALUE;
win::HANDLE HandleD = INVALID_HANDLE_VALUE;

namespace {

constexpr char Title[] = "Dorrik";

std::string openError(DWORD code, char uart)
{
    return ", error " + std::to_string(code) + " opening UART " + uart;
}

// The caption beside an indicator or a button, its text centred on it vertically.
TLabel* addCaption(TWinControl* parent, const char* name, const char* caption, int left, int top,
                   int width, int height)
{
    TLabel* label = parent->Add<TLabel>(name, caption);
    label->SetBounds(left, top, width, height);
    label->SetLayout(TTextLayout::tlCenter);
    return label;
}

} // namespace

TMainForm::TMainForm() : TForm("MainForm")
{
    SetCaption(Title);
    SetOuterSize(313 + FrameWidth, 201 + FrameHeight);
    SetPosition(TPosition::poScreenCenter);
    SetColor(clBtnFace);

    Panel1 = Add<TPanel>("Panel1");
    Panel1->SetBounds(0, 0, ClientWidth(), 61);
    Panel1->SetAlign(TAlign::alTop);

    MainPanel = Add<TPanel>("MainPanel");
    MainPanel->SetAlign(TAlign::alClient);
    MainPanel->SetVisible(false); // until Go has opened both ports

    readTime_ = std::make_unique<TTimer>("ReadTime");
    ReadTime = readTime_.get();
    ReadTime->SetEnabled(false);
    ReadTime->SetInterval(100);
    ReadTime->OnTimer = [this](TObject* sender) { ReadTimeTimer(sender); };

    ReadCheck = MainPanel->Add<TCheckBox>("ReadCheck", "Read Inputs");
    ReadCheck->SetBounds(8, 8, 105, 20);
    ReadCheck->OnClick = [this](TObject* sender) { ReadCheckClick(sender); };

    // The technician types the port number behind "COM".
    Label1 = Panel1->Add<TLabel>("Label1", "UART C");
    Label1->SetBounds(8, 8, 100, 16);
    Label1->SetAlignment(TAlignment::taCenter);
    UARTEditC = Panel1->Add<TEdit>("UARTEditC", "COM");
    UARTEditC->SetBounds(8, 28, 100, 24);
    UARTEditC->AutoSelect = false;
    UARTEditC->SetAccessibleName("UART C");

    Label2 = Panel1->Add<TLabel>("Label2", "UART D");
    Label2->SetBounds(120, 8, 100, 16);
    Label2->SetAlignment(TAlignment::taCenter);
    UARTEditD = Panel1->Add<TEdit>("UARTEditD", "COM");
    UARTEditD->SetBounds(120, 28, 100, 24);
    UARTEditD->AutoSelect = false;
    UARTEditD->SetAccessibleName("UART D");

    // The inputs: opaque squares without text, coloured by each reading.
    const struct {
        TLabel** indicator;
        const char* indicatorName;
        TLabel** caption;
        const char* captionName;
        const char* text;
    } inputs[] = {
        {&InLabel0, "InLabel0", &Label4, "Label4", "0 (DCD)"},
        {&InLabel1, "InLabel1", &Label3, "Label3", "1 (DSR)"},
        {&InLabel2, "InLabel2", &Label5, "Label5", "2 (CTS)"},
        {&InLabel3, "InLabel3", &Label6, "Label6", "3 (RI)"},
    };
    int top = 36;
    for (const auto& input : inputs) {
        TLabel* indicator = MainPanel->Add<TLabel>(input.indicatorName);
        indicator->SetBounds(12, top, 16, 16);
        indicator->SetTransparent(false);
        indicator->SetAccessibleName(std::string("Input ") + input.text);
        *input.indicator = indicator;
        *input.caption = addCaption(MainPanel, input.captionName, input.text, 34, top - 2, 70, 20);
        top += 24;
    }

    // The relay lines, each button alone in its group so that a click toggles
    // it. The relay enable and write lines are kept off the panel: the
    // technician has no use for them.
    const struct {
        TSpeedButton** button;
        const char* buttonName;
        int groupIndex;
        bool shown; // down and visible at start, else up and hidden
        TLabel** caption;
        const char* captionName;
        const char* text;
        void (TMainForm::*onClick)(TObject*);
    } outputs[] = {
        {&OutButton0, "OutButton0", 1, true, &Label8, "Label8", "Relay 0 (DTR C)",
         &TMainForm::OutButton0Click},
        {&OutButton1, "OutButton1", 2, true, &Label9, "Label9", "Relay 1 (RTS C)",
         &TMainForm::OutButton1Click},
        {&OutButton2, "OutButton2", 3, false, &Label10, "Label10", "Relay Enable (DTR D)",
         &TMainForm::OutButton2Click},
        {&OutButton3, "OutButton3", 4, false, &Label11, "Label11", "Relay Write (RTS D)",
         &TMainForm::OutButton3Click},
    };
    top = 8;
    for (const auto& output : outputs) {
        TSpeedButton* button = MainPanel->Add<TSpeedButton>(output.buttonName);
        button->SetBounds(160, top, 25, 25);
        button->GroupIndex = output.groupIndex;
        button->AllowAllUp = true;
        // Down as the relay lines stand once a port has opened: set.
        button->SetDown(output.shown);
        button->SetAccessibleName(output.text);
        button->OnClick = [this, handler = output.onClick](TObject* sender) {
            (this->*handler)(sender);
        };
        button->SetVisible(output.shown);
        TLabel* caption = addCaption(MainPanel, output.captionName, output.text, 191, top, 114, 25);
        caption->SetVisible(output.shown);
        *output.button = button;
        *output.caption = caption;
        top += 32;
    }

    GoButton = Panel1->Add<TButton>("GoButton", "Go");
    GoButton->SetBounds(264, 10, 41, 41);
    GoButton->OnClick = [this](TObject* sender) { GoButtonClick(sender); };

    OnCreate = [this](TObject* sender) { FormCreate(sender); };
}

void TMainForm::FormCreate(TObject*)
{
    UARTEditC->SetSelStart(3);
    UARTEditD->SetSelStart(3);
}

void TMainForm::GoButtonClick(TObject*)
{
    win::CloseHandle(HandleC);
    win::CloseHandle(HandleD);
    // Forgotten as they are closed, so that nothing is ever closed twice.
    HandleC = HandleD = INVALID_HANDLE_VALUE;

    // Its OnClick stops the poll before the ports go.
    ReadCheck->SetChecked(false);
    MainPanel->SetVisible(false);
    SetCaption(Title);

    HandleC = boardio::OpenComPort(UARTEditC->Text());
    const DWORD errorC = win::GetLastError();
    HandleD = boardio::OpenComPort(UARTEditD->Text());
    const DWORD errorD = win::GetLastError();

    if (HandleC != INVALID_HANDLE_VALUE && HandleD != INVALID_HANDLE_VALUE) {
        win::EscapeCommFunction(HandleD, win::SETDTR);
        OutButton2->SetDown(true);
        // The opens have just set both UART C lines, and the relay write line
        // rising as UART D opened has latched them: the relay buttons must
        // show them so, whatever the technician or the poll left them at.
        OutButton0->SetDown(true);
        OutButton1->SetDown(true);
        MainPanel->SetVisible(true);
        return;
    }

    // No half-open state: the port that did open is closed again.
    win::CloseHandle(HandleC);
    win::CloseHandle(HandleD);
    std::string caption = Title;
    if (HandleC == INVALID_HANDLE_VALUE)
        caption += openError(errorC, 'C');
    if (HandleD == INVALID_HANDLE_VALUE)
        caption += openError(errorD, 'D');
    SetCaption(caption);
    HandleC = HandleD = INVALID_HANDLE_VALUE;
}

// In Dorrik a button that is down sets its line; a relay is on while its
// UART C line is cleared.
void TMainForm::OutButton0Click(TObject*)
{
    win::EscapeCommFunction(HandleC, OutButton0->Down() ? win::SETDTR : win::CLRDTR);
    StrobeLatch();
}

void TMainForm::OutButton1Click(TObject*)
{
    win::EscapeCommFunction(HandleC, OutButton1->Down() ? win::SETRTS : win::CLRRTS);
    StrobeLatch();
}

void TMainForm::OutButton2Click(TObject*)
{
    win::EscapeCommFunction(HandleD, OutButton2->Down() ? win::SETDTR : win::CLRDTR);
}

void TMainForm::OutButton3Click(TObject*)
{
    win::EscapeCommFunction(HandleD, OutButton3->Down() ? win::SETRTS : win::CLRRTS);
}

void TMainForm::ReadCheckClick(TObject*)
{
    ReadTime->SetEnabled(ReadCheck->Checked());
}

void TMainForm::ReadTimeTimer(TObject*)
{
    const std::array<TLabel*, 4> indicators{InLabel0, InLabel1, InLabel2, InLabel3};
    DWORD status = 0;
    if (win::GetCommModemStatus(HandleD, &status)) {
        for (std::size_t i = 0; i < indicators.size(); ++i)
            ShowInputOn(*indicators[i], (status & boardio::InputStatusBits[i]) != 0);
    } else {
        const std::string error = boardio::StatusReadError(win::GetLastError());
        for (TLabel* indicator : indicators)
            ShowInputError(*indicator, error);
    }

    // Relay 1 toggles at every poll, so its inputs can be watched following it.
    OutButton1->SetDown(!OutButton1->Down());
    OutButton1Click(this);
}

void StrobeLatch()
{
    boardio::PulseRelayWrite(HandleD);
}

void ResetUnitState()
{
    HandleC = HandleD = INVALID_HANDLE_VALUE;
}

} // namespace relayswitch
