/*
 * Shows the inputs as squares and the relays as buttons, each with a caption beside it. The
 * constructor builds the controls, and FormCreate gathers them into the arrays that ShowState and
 * RelayButtonClick index, so it has to run before either. State comes in through ShowState; a
 * click goes out to MainForm, which drives the lines.
 */
#include "DebugUnit.h"

#include "MainUnit.h"

#include "boardio/boardio.h"

#include <tuple>

namespace boardtest {

using namespace forms;

TDebugForm* DebugForm = nullptr;

namespace {

constexpr int RowHeight = 32;
constexpr int SquareSize = 24;
constexpr int CaptionLeft = 40;
constexpr int CaptionWidth = 120;

} // namespace

TDebugForm::TDebugForm() : TForm("DebugForm")
{
    SetCaption("Debug - PellixTest");
    SetBorderStyle(TFormBorderStyle::bsSizeToolWin);
    SetPosition(TPosition::poOwnerFormCenter);
    SetOuterSize(192, 240);

    // Makes one square with its caption; row 2 puts both at y = 8 + 2 * 32 = 72, just under the
    // two relay rows.
    auto indicator = [this](const char* name, const char* captionName, const char* caption,
                            int row) {
        auto* square = Add<TLabel>(name);
        square->SetBounds(8, 8 + row * RowHeight, SquareSize, SquareSize);
        square->SetTransparent(false);
        square->SetColor(clBlack);
        square->SetAccessibleName(caption);
        auto* label = Add<TLabel>(captionName, caption);
        label->SetBounds(CaptionLeft, 8 + row * RowHeight, CaptionWidth, SquareSize);
        label->SetLayout(TTextLayout::tlCenter);
        return std::pair{square, label};
    };
    // Relays on top, inputs below them.
    std::tie(InLabel0, Label4) = indicator("InLabel0", "Label4", "Input 0 (DCD D)", 2);
    std::tie(InLabel1, Label3) = indicator("InLabel1", "Label3", "Input 1 (DSR D)", 3);
    std::tie(InLabel2, Label5) = indicator("InLabel2", "Label5", "Input 2 (CTS D)", 4);
    std::tie(InLabel3, Label6) = indicator("InLabel3", "Label6", "Input 3 (RI D)", 5);

    auto relayButton = [this](const char* name, const char* captionName, const char* caption,
                              int relay) {
        auto* button = Add<TSpeedButton>(name);
        button->SetBounds(8, 8 + relay * RowHeight, SquareSize, SquareSize);
        // RelayButtonClick reads the relay number back from here.
        button->Tag = relay;
        button->GroupIndex = relay + 1; // a group of its own
        // Each button is alone in its group, so without this a second click could not release it
        // and switch the relay off.
        button->AllowAllUp = true;
        button->SetDown(true);
        button->SetAccessibleName(caption);
        button->OnClick = [this](TObject* sender) { RelayButtonClick(sender); };
        auto* label = Add<TLabel>(captionName, caption);
        label->SetBounds(CaptionLeft, 8 + relay * RowHeight, CaptionWidth, SquareSize);
        label->SetLayout(TTextLayout::tlCenter);
        return std::pair{button, label};
    };
    std::tie(RelayButton0, Label8) = relayButton("RelayButton0", "Label8", "Relay 0 (DTR C)", 0);
    std::tie(RelayButton1, Label9) = relayButton("RelayButton1", "Label9", "Relay 1 (RTS C)", 1);

    OnCreate = [this](TObject* sender) { FormCreate(sender); };
    OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
}

void TDebugForm::FormCreate(TObject*)
{
    // The index is the input number, which ShowState also uses as the bit number in InputBits;
    // changing the order would show inputs on the wrong squares.
    InLabels = {InLabel0, InLabel1, InLabel2, InLabel3};
    RelayButtons = {RelayButton0, RelayButton1};
}

// Bit N stands for input or relay N: InputBits 5 shows inputs 0 and 2 as on, and Relays 2 puts
// only RelayButton1 down.
void TDebugForm::ShowState(win::DWORD InputError, win::DWORD InputBits, win::DWORD Relays)
{
    // After a failed read no input state is known, so all four go blank.
    for (int i = 0; i < 4; ++i) {
        if (InputError != 0)
            ShowInputError(*InLabels[i], boardio::StatusReadError(InputError));
        else
            ShowInputOn(*InLabels[i], (InputBits >> i) & 1);
    }
    // Setting Down from code drives no line.
    for (int i = 0; i < 2; ++i)
        RelayButtons[i]->SetDown((Relays >> i) & 1);
}

void TDebugForm::RelayButtonClick(TObject* Sender)
{
    // The click has already toggled the button: down means the relay is on.
    const int relay = dynamic_cast<TControl&>(*Sender).Tag;
    // SwitchRelay sets the line and strobes at once, so the relay follows the click without a
    // separate latch.
    MainForm->SwitchRelay(relay, RelayButtons[relay]->Down());
}

void TDebugForm::FormClose(TObject*, TCloseAction& Action)
{
    // Cleared because caFree has the form destroyed: RefreshDebugWindow then skips it, and the
    // next click on Debug creates a new one instead of using a dead pointer.
    DebugForm = nullptr;
    Action = TCloseAction::caFree;
}

} // namespace boardtest
