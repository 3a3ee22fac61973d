#include "MainUnit.h"

#include "DebugUnit.h"

#include "boardio/boardio.h"
#include "forms/dialogs.h"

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
bool RunRestarted = false;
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
        *groups[i] =
            Panel1->Add<TRadioGroup>(std::string("ComRadios") + UartLetters[i], captions[i]);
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
    boardio::ClosePortHandles();

    std::array<DWORD, 4> openErrors{};
    std::array<bool, 4> failed{};
    for (int i = 0; i < 4; ++i) {
        std::string name;
        try {
            name = PortRadios[i]->Items[PortRadios[i]->ItemIndex()];
        } catch (const EStringListError&) {
            // A group without a port: what this click opened is closed again
            // before the error box tells the operator.
            boardio::ClosePortHandles();
            throw;
        }
        PortHandles[i] = boardio::OpenComPort(name);
        openErrors[i] = win::GetLastError();
        failed[i] = PortHandles[i] == INVALID_HANDLE_VALUE;
    }

    if (std::find(failed.begin(), failed.end(), true) == failed.end()) {
        // Only a Go that starts a run may touch what a run keeps: bytes that
        // arrived at a section's open must still be reported as spurious
        // after a Go that failed.
        for (std::string& buffer : RxBuffers)
            buffer.clear();
        boardio::EnableRelays(true);
        TestStep = -1;
        OverallFail = IiroFail1 = IiroFail2 = false;
        Rs232Fail = Rs422Fail = Rs485Fail = false;
        // A step that is showing a prompt belongs to the run this Go has
        // abandoned: once it returns, nothing of that run goes on.
        RunRestarted = StepBusy;
        ReadTime->SetEnabled(true);
        return;
    }

    for (int i = 0; i < 4; ++i) {
        win::CloseHandle(PortHandles[i]);
        if (failed[i])
            Log(boardio::OpenError(openErrors[i], UartLetters[i]));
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
// StepBusy makes those do nothing. A Go pressed during a prompt has set
// TestStep back to the first prompt, and the step must not store its own next
// step over that: the abandoned run would go on with the new run's clean
// flags and could end in a pass that no check earned.
void TMainForm::ReadTimeTimer(TObject*)
{
    if (!ReadTime->Enabled() || StepBusy)
        return;
    StepBusy = true;
    RunRestarted = false;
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
    if (!RunRestarted)
        TestStep = next;
    RunRestarted = false;
    StepBusy = false;
}

TMainForm::TAnswer TMainForm::AskCabling(const std::string& text, Cabling cabling)
{
    const int answer =
        AskUser(text, std::string(CablingCaption(cabling)), MB_ICONQUESTION | MB_OKCANCEL);
    if (RunRestarted)
        return TAnswer::Restarted;
    return answer == IDCANCEL ? TAnswer::Cancel : TAnswer::Ok;
}

void TMainForm::RunStep(int step, int& next)
{
    switch (step) {
    case -1:
        if (AskCabling("Please connect inputs 0 and 1 through relay 0 to power, and inputs 2 and "
                       "3 through relay 1 to power.",
                       Cabling::Relays0011) == TAnswer::Cancel) {
            Log("II/RO test cancelled by user.");
            next = 4;
        }
        break;
    case 0:
        IiroFail1 = RunRelayInputPass(3, 12);
        break;
    case 1:
        if (AskCabling("Please connect inputs 0 and 2 through relay 0 to power, and inputs 1 and "
                       "3 through relay 1 to power.",
                       Cabling::Relays0101) == TAnswer::Cancel) {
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
        boardio::ClosePortHandles();
        break;
    case 5:
        MakePorts();
        break;
    case 24:
        FinishRun();
        break;
    default:
        if (step >= 6 && step <= 23)
            SerialStep(step, next);
        // Anything outside the table runs no action.
        break;
    }
}

void TMainForm::FinishRun()
{
    ReadTime->SetEnabled(false);
    Log(OverallFail ? "Overall: FAIL" : "Overall: pass");
    for (auto& port : Ports)
        port.reset(); // a component still open closes its port
}

// --- The serial loopback sections ------------------------------------------

namespace {

struct SerialSection {
    const char* name; // in the verdict and open-failure lines: "232"
    bool& failed;
    const char* prompt;
    Cabling cabling;
    // The senders whose patterns UART A, B and C must receive, in sending order.
    std::array<const char*, 3> senders;
    bool pauseAfterEachWrite;
};

// Each section is six steps: prompt, open, spurious data, send, verify, verdict.
constexpr int FirstSerialStep = 6;
constexpr int StepsPerSection = 6;
enum SectionStep { Prompt, Open, Spurious, Send, Verify, Verdict };

const std::array<SerialSection, 3>& serialSections()
{
    static const std::array<SerialSection, 3> sections{{
        {"232",
         Rs232Fail,
         "Please jumper the device for RS-232, and connect the RS-232 null modem/loopback "
         "cables(A to B and C to itself).",
         Cabling::Rs232,
         {"B", "A", "C"},
         false},
        {"422",
         Rs422Fail,
         "Please jumper the device for RS-422, and connect the RS-422 \"null modem\" "
         "cables(A to B and A to C).",
         Cabling::Rs422,
         {"BC", "A", "A"},
         true},
        {"485",
         Rs485Fail,
         "Please jumper the device for RS-485, and connect the RS-485 \"null modem\" "
         "cables(A to B to C, party line).",
         Cabling::Rs485,
         {"BC", "AC", "AB"},
         true},
    }};
    return sections;
}

// "B & C" for the senders "BC".
std::string fromNames(const std::string& senders)
{
    std::string names;
    for (const char sender : senders)
        names += (names.empty() ? "" : " & ") + std::string(1, sender);
    return names;
}

std::string expectedData(const std::string& senders)
{
    std::string data;
    for (const char sender : senders)
        data += MakePattern(sender);
    return data;
}

} // namespace

void TMainForm::MakePorts()
{
    // A run that Go restarted after this step left its components here:
    // they go before the new ones come.
    for (auto& port : Ports)
        port.reset();
    for (auto& port : Ports) {
        port = std::make_unique<intercom::TInterCOM>(this);
        port->LineMode = false;
    }
    Ports[0]->OnReadCOM = [this](const std::string& data) { ReceiveA(data); };
    Ports[1]->OnReadCOM = [this](const std::string& data) { ReceiveB(data); };
    Ports[2]->OnReadCOM = [this](const std::string& data) { ReceiveC(data); };
    Ports[3]->OnReadCOM = [this](const std::string& data) { ReceiveD(data); };
}

void TMainForm::ReceiveA(const std::string& Data)
{
    RxBuffers[0] += Data;
}

void TMainForm::ReceiveB(const std::string& Data)
{
    RxBuffers[1] += Data;
}

void TMainForm::ReceiveC(const std::string& Data)
{
    RxBuffers[2] += Data;
}

void TMainForm::ReceiveD(const std::string& Data)
{
    RxBuffers[3] += Data;
}

void TMainForm::SerialStep(int step, int& next)
{
    const int index = (step - FirstSerialStep) / StepsPerSection;
    const SerialSection& section = serialSections()[static_cast<std::size_t>(index)];
    const int base = FirstSerialStep + index * StepsPerSection;
    const std::string name = section.name;
    auto fail = [&section] {
        section.failed = true;
        OverallFail = true;
    };

    switch (static_cast<SectionStep>(step - base)) {
    case Prompt:
        if (AskCabling(section.prompt, section.cabling) == TAnswer::Cancel) {
            Log(name + " test cancelled by user.");
            fail();
            next = base + StepsPerSection; // the next section's prompt, or the end
        }
        break;
    case Open:
        for (int i = 0; i < 4; ++i) {
            // The port chosen in the group now, which may differ from Go's.
            const std::string item = PortRadios[i]->Items[PortRadios[i]->ItemIndex()];
            const int number = StrToInt(item.substr(std::min<std::size_t>(3, item.size())));
            if (!Ports[i]->Open(number, 115200)) {
                Log(std::string("Failed to open UART ") + UartLetters[i] + " in " + name + ".");
                fail();
            }
        }
        if (section.failed)
            next = base + Verdict; // nothing is sent or compared
        break;
    case Spurious:
        for (int i = 0; i < 4; ++i) {
            if (!RxBuffers[i].empty()) {
                Log(std::string("UART ") + UartLetters[i] + " got spurious data on open: \"" +
                    HexDump(RxBuffers[i]) + "\".");
                fail();
                RxBuffers[i].clear();
            }
        }
        break;
    case Send:
        // RS-232 has one sender per line, so all four go at once; on RS-422
        // and RS-485 a receiver hears two senders, who must take turns.
        for (int i = 0; i < 4; ++i) {
            Ports[i]->Write(MakePattern(UartLetters[i]));
            if (section.pauseAfterEachWrite)
                win::Sleep(32);
        }
        if (!section.pauseAfterEachWrite)
            win::Sleep(32);
        break;
    case Verify:
        for (int i = 0; i < 3; ++i) {
            const std::string senders = section.senders[static_cast<std::size_t>(i)];
            if (CheckReception(UartLetters[i], RxBuffers[i], fromNames(senders),
                               expectedData(senders)))
                section.failed = true;
        }
        // UART D is cabled to nothing: whatever it hears is a fault.
        if (!RxBuffers[3].empty()) {
            fail();
            Log("UART D got spurious data. Looped back to itself?");
            Log("Got " + std::to_string(RxBuffers[3].size()) + " Bytes: " + HexDump(RxBuffers[3]));
        }
        for (std::string& buffer : RxBuffers)
            buffer.clear();
        break;
    case Verdict:
        Log(name + (section.failed ? " Test: FAIL" : " Test: pass"));
        for (auto& port : Ports)
            port->Close();
        break;
    }
}

bool TMainForm::CheckReception(char Uart, const std::string& Received, const std::string& FromNames,
                               const std::string& Expected)
{
    if (Received == Expected)
        return false;
    OverallFail = true;
    Log(std::string("UART ") + Uart + " did not get expected data from UART " + FromNames + ".");
    Log("Expected " + std::to_string(Expected.size()) + " Bytes: " + HexDump(Expected));
    Log("Got " + std::to_string(Received.size()) + " Bytes: " + HexDump(Received));
    return true;
}

std::string MakePattern(char Start)
{
    std::string pattern;
    unsigned char c = static_cast<unsigned char>(Start);
    do {
        pattern += static_cast<char>(c);
        c = (c + 1) & 0x7F;
    } while (c != static_cast<unsigned char>(Start));
    return pattern;
}

char HexDigit(unsigned char Value)
{
    const unsigned digit = Value & 0x0F;
    return static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
}

std::string HexDump(const std::string& Data)
{
    std::string text(Data.size() * 3, ' ');
    for (std::size_t i = 0; i < Data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(Data[i]);
        text[3 * i] = HexDigit(byte >> 4);
        text[3 * i + 1] = HexDigit(byte);
    }
    return text;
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
    RunRestarted = false;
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

} // namespace boardtest
