// Dorrik's window: the technician opens UART C and UART D by name, switches
// relay 0 and relay 1 by hand and watches the four inputs.
#pragma once

#include "forms/controls.h"
#include "forms/form.h"
#include "forms/timer.h"

#include "platform/win.h"

#include <memory>

namespace relayswitch {

class TMainForm : public forms::TForm {
public:
    TMainForm();

    forms::TPanel* Panel1;
    forms::TPanel* MainPanel;
    forms::TTimer* ReadTime;
    forms::TCheckBox* ReadCheck;
    forms::TLabel* Label1;
    forms::TEdit* UARTEditC;
    forms::TLabel* Label2;
    forms::TEdit* UARTEditD;
    forms::TLabel* InLabel0;
    forms::TLabel* Label4;
    forms::TLabel* InLabel1;
    forms::TLabel* Label3;
    forms::TLabel* InLabel2;
    forms::TLabel* Label5;
    forms::TLabel* InLabel3;
    forms::TLabel* Label6;
    forms::TSpeedButton* OutButton0;
    forms::TLabel* Label8;
    forms::TSpeedButton* OutButton1;
    forms::TLabel* Label9;
    forms::TSpeedButton* OutButton2;
    forms::TLabel* Label10;
    forms::TSpeedButton* OutButton3;
    forms::TLabel* Label11;
    forms::TButton* GoButton;

    void FormCreate(forms::TObject* Sender);
    void ReadCheckClick(forms::TObject* Sender);
    void GoButtonClick(forms::TObject* Sender);
    void OutButton0Click(forms::TObject* Sender);
    void OutButton1Click(forms::TObject* Sender);
    void OutButton2Click(forms::TObject* Sender);
    void OutButton3Click(forms::TObject* Sender);
    void ReadTimeTimer(forms::TObject* Sender);

private:
    std::unique_ptr<forms::TTimer> readTime_;
};

extern TMainForm* MainForm;

// UART C carries relay 0 (DTR) and relay 1 (RTS); UART D the relay enable
// (DTR), the relay write strobe (RTS) and the four inputs. Both open or both
// INVALID_HANDLE_VALUE once Go has returned.
extern win::HANDLE HandleC;
extern win::HANDLE HandleD;

// The relay latch pulse on UART D: the relays take the UART C lines as RTS
// goes from cleared to set.
void StrobeLatch();

// Back to the state at program start (for tests that run many windows). The
// handles are forgotten, not closed: the caller closes what it opened.
void ResetUnitState();

} // namespace relayswitch
