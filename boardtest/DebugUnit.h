// PellixTest's debug window: the four inputs as the relay and input test last
// read them, the relays as last latched, and a button to switch each relay by
// hand. It keeps no state of its own and never refreshes by itself.
#pragma once

#include "forms/controls.h"
#include "forms/form.h"

#include "platform/win.h"

#include <array>

namespace boardtest {

class TDebugForm : public forms::TForm {
public:
    TDebugForm();

    forms::TLabel* InLabel0;
    forms::TLabel* Label4;
    forms::TLabel* InLabel1;
    forms::TLabel* Label3;
    forms::TLabel* InLabel2;
    forms::TLabel* Label5;
    forms::TLabel* InLabel3;
    forms::TLabel* Label6;
    forms::TSpeedButton* RelayButton0;
    forms::TLabel* Label8;
    forms::TSpeedButton* RelayButton1;
    forms::TLabel* Label9;

    void FormCreate(forms::TObject* Sender);
    void RelayButtonClick(forms::TObject* Sender);
    void FormClose(forms::TObject* Sender, forms::TCloseAction& Action);

    // One input reading and one relay state, as the main window hands them.
    void ShowState(win::DWORD InputError, win::DWORD InputBits, win::DWORD Relays);

private:
    std::array<forms::TLabel*, 4> InLabels{};
    std::array<forms::TSpeedButton*, 2> RelayButtons{};
};

// The debug window while one exists; cleared when it closes.
extern TDebugForm* DebugForm;

} // namespace boardtest
