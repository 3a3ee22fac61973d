// The text of PELLIX_SIM. Operators and scripts type it, so every refusal
// names the part that is wrong and says what would be right.
#include "simulator/bench.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>

namespace simulator {

namespace {

struct FixtureName {
    Fixture fixture;
    std::string_view name;
};

constexpr FixtureName fixtureNames[] = {
    {Fixture::None, "none"},     {Fixture::Cabling0011, "0011"},    {Fixture::Cabling0101, "0101"},
    {Fixture::Burnin, "burnin"}, {Fixture::Rs232, "rs232"},         {Fixture::Rs422, "rs422"},
    {Fixture::Rs485, "rs485"},   {Fixture::NullModem, "nullmodem"},
};

struct JumperName {
    Jumper jumper;
    std::string_view name;
};

constexpr JumperName jumperNames[] = {
    {Jumper::Rs232, "232"},
    {Jumper::Rs422, "422"},
    {Jumper::Rs485, "485"},
};

// What an indexed fault counts: inputN, relayN or the UART letter X.
enum class Index { None, Input, Relay, Uart };

// A fault without a value: "<prefix><N or X><suffix>", or the prefix alone
// for Index::None.
struct FaultForm {
    std::string_view prefix;
    std::string_view suffix;
    Index index;
    void (*set)(Faults&, int);
};

constexpr FaultForm faultForms[] = {
    {"input", "-off", Index::Input, [](Faults& f, int n) { f.inputOff[n] = true; }},
    {"input", "-on", Index::Input, [](Faults& f, int n) { f.inputOn[n] = true; }},
    {"relay", "-stuck", Index::Relay, [](Faults& f, int n) { f.relayStuck[n] = true; }},
    {"relay", "-slow", Index::Relay, [](Faults& f, int n) { f.relaySlow[n] = true; }},
    {"enable-dead", "", Index::None, [](Faults& f, int) { f.enableDead = true; }},
    {"tx", "-dead", Index::Uart, [](Faults& f, int x) { f.txDead[x] = true; }},
    {"rx", "-dead", Index::Uart, [](Faults& f, int x) { f.rxDead[x] = true; }},
    {"loopD", "", Index::None, [](Faults& f, int) { f.loopD = true; }},
    {"noloopC", "", Index::None, [](Faults& f, int) { f.noLoopC = true; }},
    {"noise", "", Index::Uart, [](Faults& f, int x) { f.noise[x] = true; }},
    {"corrupt", "", Index::Uart, [](Faults& f, int x) { f.corrupt[x] = true; }},
    {"held", "", Index::Uart, [](Faults& f, int x) { f.held[x] = true; }},
    {"missing", "", Index::Uart, [](Faults& f, int x) { f.missing[x] = true; }},
};

constexpr std::string_view faultList =
    "inputN-off, inputN-on (N 0 to 3), relayN-stuck, relayN-slow (N 0 or 1), enable-dead, "
    "status-error=CODE, txX-dead, rxX-dead (X A to D), loopD, noloopC, jumper=232|422|485, "
    "noiseX, corruptX, heldX or missingX";

// A refusal on its way out of the parser.
struct Refusal {
    std::string message;
};

// A part of the text as a message shows it: in quotes, cut short, and with
// every byte that is not printable ASCII (and the backslash) written as an
// escape, so that neither a text of any length nor a terminal's control
// sequences reach the operator's terminal as they are.
std::string quoted(std::string_view text)
{
    constexpr std::size_t room = 60;
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        char piece[8] = {c, '\0'};
        if (c == '\\')
            std::snprintf(piece, sizeof piece, "\\\\");
        else if (byte < 0x20 || byte >= 0x7f)
            std::snprintf(piece, sizeof piece, "\\x%02x", byte);
        if (shown.size() + std::strlen(piece) > room) {
            shown += "...";
            break;
        }
        shown += piece;
    }
    return "'" + shown + "'";
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(trimmed(text.substr(0, at)));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// Decimal digits only: no sign, no blanks, nothing that overflows T.
template <class T> std::optional<T> decimal(std::string_view text)
{
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::array<unsigned, 4> parsePorts(std::string_view value)
{
    const auto parts = split(value, ',');
    if (parts.size() != 4)
        throw Refusal{quoted("ports=" + std::string(value)) +
                      ": expected four COM numbers for UART A, B, C and D, e.g. ports=3,4,7,8"};
    std::array<unsigned, 4> ports{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto number = decimal<unsigned>(parts[i]);
        if (!number || *number < 1 || *number > 255)
            throw Refusal{"ports: " + quoted(parts[i]) + " is not a COM number from 1 to 255"};
        if (std::find(ports.begin(), ports.begin() + i, *number) != ports.begin() + i)
            throw Refusal{"ports: COM" + std::to_string(*number) +
                          " is given twice; each UART needs a port of its own"};
        ports[i] = *number;
    }
    return ports;
}

Fixture parseFixture(std::string_view value)
{
    for (const FixtureName& f : fixtureNames) {
        if (f.name == value)
            return f.fixture;
    }
    throw Refusal{"unknown fixture " + quoted(value) +
                  "; expected none, 0011, 0101, burnin, rs232, rs422, rs485 or nullmodem"};
}

bool parseFollow(std::string_view value)
{
    if (value == "on")
        return true;
    if (value == "off")
        return false;
    throw Refusal{quoted("follow=" + std::string(value)) + ": expected follow=on or follow=off"};
}

// The number or letter of an indexed fault; nothing when it is out of range.
std::optional<int> faultIndex(std::string_view text, Index index)
{
    if (index == Index::Uart) {
        if (text.size() == 1 && text[0] >= 'A' && text[0] <= 'D')
            return text[0] - 'A';
        return std::nullopt;
    }
    const int count = index == Index::Input ? 4 : 2;
    if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + count)
        return text[0] - '0';
    return std::nullopt;
}

std::string expectedForm(const FaultForm& form)
{
    const std::string shape = std::string(form.prefix) + (form.index == Index::Uart ? "X" : "N") +
                              std::string(form.suffix);
    switch (form.index) {
    case Index::Input:
        return shape + " with N from 0 to 3";
    case Index::Relay:
        return shape + " with N 0 or 1";
    case Index::Uart:
        return shape + " with X a UART letter A to D";
    case Index::None:
        break;
    }
    return std::string(form.prefix);
}

// A fault without a value. Returns false when no form fits the name at all.
bool applyFlagFault(std::string_view name, Faults& faults)
{
    for (const FaultForm& form : faultForms) {
        if (form.index == Index::None) {
            if (name != form.prefix)
                continue;
            form.set(faults, 0);
            return true;
        }
        if (name.size() < form.prefix.size() + form.suffix.size() ||
            !name.starts_with(form.prefix) || !name.ends_with(form.suffix))
            continue;
        const auto middle =
            name.substr(form.prefix.size(), name.size() - form.prefix.size() - form.suffix.size());
        const auto index = faultIndex(middle, form.index);
        if (!index)
            throw Refusal{"fault " + quoted(name) + ": expected " + expectedForm(form)};
        form.set(faults, *index);
        return true;
    }
    return false;
}

void applyValueFault(std::string_view name, std::string_view value, Faults& faults)
{
    const std::string fault = std::string(name) + "=" + std::string(value);
    if (name == "status-error") {
        const auto code = decimal<DWORD>(value);
        if (!code)
            throw Refusal{"fault " + quoted(fault) +
                          ": expected status-error=CODE with CODE a decimal Windows error code "
                          "from 0 to 4294967295"};
        faults.statusError = *code;
        return;
    }
    if (name == "jumper") {
        for (const JumperName& j : jumperNames) {
            if (j.name == value) {
                faults.jumperStuck = j.jumper;
                return;
            }
        }
        throw Refusal{"fault " + quoted(fault) + ": expected jumper=232, jumper=422 or jumper=485"};
    }
    Faults scratch;
    if (applyFlagFault(name, scratch))
        throw Refusal{"fault " + quoted(fault) + ": " + quoted(name) + " takes no value"};
    throw Refusal{"unknown fault " + quoted(fault) + "; expected " + std::string(faultList)};
}

Faults parseFaults(std::string_view value)
{
    Faults faults;
    if (value.empty())
        return faults;
    std::set<std::string, std::less<>> seen;
    for (const std::string_view fault : split(value, ',')) {
        if (fault.empty())
            throw Refusal{quoted("fault=" + std::string(value)) +
                          ": empty entry; expected a comma-separated list of faults"};
        const auto equals = fault.find('=');
        const auto name = trimmed(fault.substr(0, equals));
        if (!seen.emplace(name).second)
            throw Refusal{"fault " + quoted(name) + " is given twice"};
        if (equals != std::string_view::npos) {
            applyValueFault(name, trimmed(fault.substr(equals + 1)), faults);
        } else if (name == "status-error" || name == "jumper") {
            throw Refusal{"fault " + quoted(name) + " needs a value: " +
                          (name == "jumper" ? "jumper=232|422|485" : "status-error=CODE")};
        } else if (!applyFlagFault(name, faults)) {
            throw Refusal{"unknown fault " + quoted(name) + "; expected " + std::string(faultList)};
        }
    }
    for (int input = 0; input < 4; ++input) {
        if (faults.inputOff[input] && faults.inputOn[input]) {
            const auto n = std::to_string(input);
            throw Refusal{"faults input" + n + "-off and input" + n +
                          "-on contradict each other; give one of them"};
        }
    }
    // A port is either there and held by another program, or not there.
    for (int uart = 0; uart < UartCount; ++uart) {
        if (faults.held[uart] && faults.missing[uart]) {
            const char x = uartLetter(static_cast<Uart>(uart));
            throw Refusal{std::string("faults held") + x + " and missing" + x +
                          " contradict each other; give one of them"};
        }
    }
    return faults;
}

} // namespace

std::string_view fixtureName(Fixture fixture)
{
    for (const FixtureName& f : fixtureNames) {
        if (f.fixture == fixture)
            return f.name;
    }
    return "?";
}

std::optional<Config> parseConfig(std::string_view text, Fixture defaultFixture, std::string& error)
{
    Config config;
    config.fixture = defaultFixture;
    text = trimmed(text);
    if (text.empty() || text == "1")
        return config;
    try {
        std::set<std::string, std::less<>> seen;
        const auto items = split(text, ';');
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string_view item = items[i];
            if (item.empty()) {
                // One ';' may end the text, after an item; nothing else is empty.
                if (i > 0 && i + 1 == items.size())
                    continue;
                throw Refusal{"item " + std::to_string(i + 1) + " of " + quoted(text) +
                              " is empty; items are separated by one ';', and one ';' may "
                              "end the text"};
            }
            const auto equals = item.find('=');
            const auto name = trimmed(item.substr(0, equals));
            if (equals == std::string_view::npos || name.empty())
                throw Refusal{"item " + quoted(item) +
                              " is not name=value; items are ports, fixture, follow and "
                              "fault, separated by ';'"};
            const auto value = trimmed(item.substr(equals + 1));
            if (name != "ports" && name != "fixture" && name != "follow" && name != "fault")
                throw Refusal{"unknown item " + quoted(name) +
                              "; expected ports, fixture, follow or fault"};
            if (!seen.emplace(name).second)
                throw Refusal{"item " + quoted(name) + " is given twice"};
            if (name == "ports")
                config.ports = parsePorts(value);
            else if (name == "fixture")
                config.fixture = parseFixture(value);
            else if (name == "follow")
                config.follow = parseFollow(value);
            else
                config.faults = parseFaults(value);
        }
    } catch (const Refusal& refusal) {
        error = "PELLIX_SIM: " + refusal.message;
        return std::nullopt;
    }
    return config;
}

} // namespace simulator
