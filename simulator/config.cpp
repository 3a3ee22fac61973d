// The text of PELLIX_SIM. Operators and scripts type it, so every refusal
// names the part that is wrong and says what would be right.
#include "simulator/bench.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

namespace simulator {

namespace {

// Turns the operator's settings text into a Config, and reads, sets and writes back single faults
// by name. parseConfig splits the text into items and hands each value to its own parser; a parser
// that meets a bad value throws a Refusal, which parseConfig catches and turns into the error
// message. Fault names come from faultForms, which namedFlags spells out into a table on first
// use. The by-name functions, the contradiction check and faultsText all work on that table, so
// parsing and writing agree on names and order.
struct FixtureName {
    Fixture fixture;
    std::string_view name;
};

// Read both ways: parseFixture goes from name to value, fixtureName from value to name. The
// refusal in parseFixture spells the names out again by hand, so a new row needs a new word there.
constexpr FixtureName fixtureNames[] = {
    {Fixture::None, "none"},     {Fixture::Cabling0011, "0011"},    {Fixture::Cabling0101, "0101"},
    {Fixture::Burnin, "burnin"}, {Fixture::Rs232, "rs232"},         {Fixture::Rs422, "rs422"},
    {Fixture::Rs485, "rs485"},   {Fixture::NullModem, "nullmodem"},
};

struct JumperName {
    Jumper jumper;
    std::string_view name;
};

// These names are what jumper= accepts and what faultsText writes back. faultList and the refusals
// about the jumper repeat them by hand.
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
    // Decides how many names the form stands for and which values N or X may take.
    Index index;
    // Returns a reference so that one accessor serves for both reading and setting. The int must
    // already be in range for the array behind it, since nothing is checked here; forms of
    // Index::None ignore it.
    bool& (*flag)(Faults&, int);
};

// The order of the rows is the order of the names in faultFlagNames and faultsText. A new row
// reaches the parser, the names, the groups and the written text by itself; faultList has to be
// extended by hand, and contradictingForms too if the fault excludes another.
constexpr FaultForm faultForms[] = {
    {"input", "-off", Index::Input, [](Faults& f, int n) -> bool& { return f.inputOff[n]; }},
    {"input", "-on", Index::Input, [](Faults& f, int n) -> bool& { return f.inputOn[n]; }},
    {"relay", "-stuck", Index::Relay, [](Faults& f, int n) -> bool& { return f.relayStuck[n]; }},
    {"relay", "-slow", Index::Relay, [](Faults& f, int n) -> bool& { return f.relaySlow[n]; }},
    {"enable-dead", "", Index::None, [](Faults& f, int) -> bool& { return f.enableDead; }},
    {"tx", "-dead", Index::Uart, [](Faults& f, int x) -> bool& { return f.txDead[x]; }},
    {"rx", "-dead", Index::Uart, [](Faults& f, int x) -> bool& { return f.rxDead[x]; }},
    {"loopD", "", Index::None, [](Faults& f, int) -> bool& { return f.loopD; }},
    {"noloopC", "", Index::None, [](Faults& f, int) -> bool& { return f.noLoopC; }},
    {"noise", "", Index::Uart, [](Faults& f, int x) -> bool& { return f.noise[x]; }},
    {"corrupt", "", Index::Uart, [](Faults& f, int x) -> bool& { return f.corrupt[x]; }},
    {"held", "", Index::Uart, [](Faults& f, int x) -> bool& { return f.held[x]; }},
    {"missing", "", Index::Uart, [](Faults& f, int x) -> bool& { return f.missing[x]; }},
};

// The answers of the bench that may come late, by name.
struct DelayForm {
    std::string_view name;
    std::chrono::milliseconds Faults::*delay;
};

// Each name is tied to its field by a member pointer, so parsing, reading, setting and writing a
// delay share this one table, used as faults.*(form->delay).
constexpr DelayForm delayForms[] = {
    {"open-delay", &Faults::openDelay},
    {"line-delay", &Faults::lineDelay},
    {"status-delay", &Faults::statusDelay},
    {"data-delay", &Faults::dataDelay},
};

// The pointer leads into a constant table and stays valid. A null result also serves parseFaults
// as the test for whether a name is a delay at all.
const DelayForm* findDelay(std::string_view name)
{
    for (const DelayForm& form : delayForms) {
        if (form.name == name)
            return &form;
    }
    return nullptr;
}

// Used in refusals of unknown faults. Nothing derives it from the tables above, so it has to be
// kept in step with them by hand.
constexpr std::string_view faultList =
    "inputN-off, inputN-on (N 0 to 3), relayN-stuck, relayN-slow (N 0 or 1), enable-dead, "
    "status-error=CODE, txX-dead, rxX-dead (X A to D), loopD, noloopC, jumper=232|422|485, "
    "noiseX, noise-bytes=HEX, corruptX, corrupt-mask=HEX, heldX, missingX, open-delay=MS, "
    "line-delay=MS, status-delay=MS or data-delay=MS";

// The most bytes noise-bytes brings: more than a burst of noise on a line
// as a port opens is a data fault of its own.
constexpr std::size_t mostNoiseBytes = 16;

// Bytes written as pairs of hexadecimal digits ("55007F"), or nothing.
std::optional<std::string> hexBytes(std::string_view text)
{
    // An odd count would leave a last digit without its partner, and the loop below would read
    // past the end of the text.
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // from_chars stops quietly at the first character that is no digit: for "0x" it reads 0
        // and stops at the x without an error. Comparing the end refuses such half-read pairs.
        if (error != std::errc{} || end != text.data() + i + 2)
            return std::nullopt;
        // The string holds raw bytes and may contain zeros: "55007F" gives three bytes, the middle
        // one 0. Its size counts, not a terminator.
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// The inverse of hexBytes, always in upper case, so that what faultsText writes can be parsed
// again.
std::string hexText(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside digits. As
        // unsigned, 0x7F gives digits[7] and digits[15], "7F".
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// Faults that never hold together, for each input or UART alike: an input is
// stuck either off or on, and a port is either there and held by another
// program, or not there.
struct FormName {
    std::string_view prefix;
    std::string_view suffix;
};

// namedFlags reads each pair in both directions, so one row is enough. Both forms of a pair must
// count the same thing, because partners are matched by equal index.
constexpr std::pair<FormName, FormName> contradictingForms[] = {
    {{"input", "-off"}, {"input", "-on"}},
    {{"held", ""}, {"missing", ""}},
};

bool isForm(const FaultForm& form, const FormName& name)
{
    return form.prefix == name.prefix && form.suffix == name.suffix;
}

// Each fault that is on or off, by its name: the forms spelled out.
struct NamedFlag {
    std::string name;
    // Points into faultForms, which is constant and outlives the table.
    const FaultForm* form;
    // The N, or 0 for A to 3 for D; 0 for a form without an index. It is in range for the form's
    // accessor by the way namedFlags counts.
    int index;
    std::string contradicting; // the fault never set with it, if any
};

// Built once, on the first call, and not changed afterwards, so pointers and views into it stay
// valid while the program runs. Entries go form by form, and by rising index within a form:
// input0-off to input3-off, then input0-on, and so on.
const std::vector<NamedFlag>& namedFlags()
{
    static const std::vector<NamedFlag> table = [] {
        std::vector<NamedFlag> flags;
        for (const FaultForm& form : faultForms) {
            // These counts must match the array sizes in Faults, the ranges in faultIndex and the
            // group sizes in faultFlagGroups; a larger count here would index past those arrays.
            const int count = form.index == Index::Input   ? 4
                              : form.index == Index::Relay ? 2
                              : form.index == Index::Uart  ? UartCount
                                                           : 1;
            for (int i = 0; i < count; ++i) {
                std::string name(form.prefix);
                if (form.index == Index::Uart)
                    name += uartLetter(static_cast<Uart>(i));
                else if (form.index != Index::None)
                    name += static_cast<char>('0' + i);
                flags.push_back({name + std::string(form.suffix), &form, i, {}});
            }
        }
        // A second pass, because a partner may stand later in the table than the flag that needs
        // its name. For input2-off the form is the first of its pair, so the entry with index 2
        // and the form input, -on is sought, which gives input2-on; for input2-on it goes the
        // other way.
        for (NamedFlag& flag : flags) {
            for (const auto& [one, other] : contradictingForms) {
                const bool isOne = isForm(*flag.form, one);
                if (!isOne && !isForm(*flag.form, other))
                    continue;
                for (const NamedFlag& partner : flags) {
                    if (partner.index == flag.index && isForm(*partner.form, isOne ? other : one))
                        flag.contradicting = partner.name;
                }
            }
        }
        return flags;
    }();
    return table;
}

// Exact match, case included. The entry belongs to the static table, so callers may keep the
// pointer; null means that the name is no on/off fault, which includes names such as jumper that
// take a value.
const NamedFlag* findFlag(std::string_view name)
{
    for (const NamedFlag& flag : namedFlags()) {
        if (flag.name == name)
            return &flag;
    }
    return nullptr;
}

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
    // Counts the characters shown, after escaping, without the quotes and the dots: the result is
    // at most 65 characters long.
    constexpr std::size_t room = 60;
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Starts as the character itself; the branches below overwrite it when an escape is
        // needed. The longest escape, such as that of byte 0x1b, takes four characters and the
        // terminator.
        char piece[8] = {c, '\0'};
        if (c == '\\')
            std::snprintf(piece, sizeof piece, "\\\\");
        else if (byte < 0x20 || byte >= 0x7f)
            std::snprintf(piece, sizeof piece, "\\x%02x", byte);
        // Tested before the piece is added, so an escape is shown whole or not at all: with 59
        // characters shown, a four-character escape would make 63, and the dots come instead.
        if (shown.size() + std::strlen(piece) > room) {
            shown += "...";
            break;
        }
        shown += piece;
    }
    return "'" + shown + "'";
}

// Takes off blanks and tabs only; a line break stays and shows up as an escape in a refusal. The
// result is a view into the argument and lives no longer than its text.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // For two blanks, "a b" and one blank, first is 2 and the last non-blank is at 4, so 4 - 2 + 1
    // = 3 characters are kept.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Gives one part more than there are separators, and keeps empty parts so that callers can refuse
// them: an empty text gives one empty part, "a;" gives "a" and an empty one. The parts are views
// into text.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        // Without a further separator, at is npos and substr takes all the rest, which is the last
        // part.
        parts.push_back(trimmed(text.substr(0, at)));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// Decimal digits only: no sign, no blanks, nothing that overflows T.
template <class T> std::optional<T> decimal(std::string_view text)
{
    // Checked ahead of from_chars, which reports no digits as an error but would take a minus sign
    // for a signed T. Leading zeros pass: "007" is 7.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still be too many: 4294967296 does not fit a 32-bit T, so from_chars
    // reports an error, and nothing is returned rather than a wrapped number.
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::array<unsigned, 4> parsePorts(std::string_view value)
{
    const auto parts = split(value, ',');
    // A comma at the end counts as well: "3,4,7,8," has five parts and is refused.
    if (parts.size() != 4)
        throw Refusal{quoted("ports=" + std::string(value)) +
                      ": expected four COM numbers for UART A, B, C and D, e.g. ports=3,4,7,8"};
    std::array<unsigned, 4> ports{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto number = decimal<unsigned>(parts[i]);
        if (!number || *number < 1 || *number > 255)
            throw Refusal{"ports: " + quoted(parts[i]) + " is not a COM number from 1 to 255"};
        // Searches only the ports already stored, the first i, as the rest are still 0. For
        // "3,4,3,8" the third number is found among 3 and 4 and refused. Numbers are compared, not
        // text, so 03 and 3 are the same port.
        if (std::find(ports.begin(), ports.begin() + i, *number) != ports.begin() + i)
            throw Refusal{"ports: COM" + std::to_string(*number) +
                          " is given twice; each UART needs a port of its own"};
        ports[i] = *number;
    }
    return ports;
}

// Names must match exactly, case included; an empty value is refused like an unknown one.
Fixture parseFixture(std::string_view value)
{
    for (const FixtureName& f : fixtureNames) {
        if (f.name == value)
            return f.fixture;
    }
    throw Refusal{"unknown fixture " + quoted(value) +
                  "; expected none, 0011, 0101, burnin, rs232, rs422, rs485 or nullmodem"};
}

// follow=on|off, window=on|off.
bool parseSwitch(std::string_view name, std::string_view value)
{
    if (value == "on")
        return true;
    if (value == "off")
        return false;
    const std::string item(name);
    throw Refusal{quoted(item + "=" + std::string(value)) + ": expected " + item + "=on or " +
                  item + "=off"};
}

// The number or letter of an indexed fault; nothing when it is out of range.
std::optional<int> faultIndex(std::string_view text, Index index)
{
    // Requiring exactly one character refuses both a missing index and one such as 10, and
    // lower-case letters are out of range too.
    if (index == Index::Uart) {
        if (text.size() == 1 && text[0] >= 'A' && text[0] <= 'D')
            return text[0] - 'A';
        return std::nullopt;
    }
    // Whatever is not Input counts as Relay here; applyFlagFault deals with Index::None before it
    // calls.
    const int count = index == Index::Input ? 4 : 2;
    if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + count)
        return text[0] - '0';
    return std::nullopt;
}

// Tells the operator the right shape of a fault whose index was wrong, for instance "relayN-slow
// with N 0 or 1".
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
            form.flag(faults, 0) = true;
            return true;
        }
        // The length comes first so that prefix and suffix cannot share characters and the
        // unsigned subtraction below cannot wrap. For txB-dead, 8 - 2 - 5 leaves one character,
        // "B", which is index 1.
        if (name.size() < form.prefix.size() + form.suffix.size() ||
            !name.starts_with(form.prefix) || !name.ends_with(form.suffix))
            continue;
        const auto middle =
            name.substr(form.prefix.size(), name.size() - form.prefix.size() - form.suffix.size());
        const auto index = faultIndex(middle, form.index);
        if (!index)
            throw Refusal{"fault " + quoted(name) + ": expected " + expectedForm(form)};
        form.flag(faults, *index) = true;
        return true;
    }
    return false;
}

// Handles the faults written name=value. Each branch checks the whole value before it stores
// anything, and returns; whoever gets past them all has a name that takes no value or is unknown.
void applyValueFault(std::string_view name, std::string_view value, Faults& faults)
{
    const std::string fault = std::string(name) + "=" + std::string(value);
    if (name == "status-error") {
        const auto code = decimal<DWORD>(value);
        // 4294967295 still fits a DWORD and passes decimal, so the upper limit needs this test of
        // its own. 0 is accepted and still counts as a status error, since the optional then holds
        // a value.
        if (!code || *code > largestStatusError)
            throw Refusal{"fault " + quoted(fault) +
                          ": expected status-error=CODE with CODE a decimal Windows error code "
                          "from 0 to " +
                          std::to_string(largestStatusError)};
        faults.statusError = *code;
        return;
    }
    if (const DelayForm* form = findDelay(name)) {
        const auto ms = decimal<unsigned>(value);
        // The limit itself is allowed: 60000 passes, 60001 is refused.
        if (!ms || std::chrono::milliseconds(*ms) > longestDelay)
            throw Refusal{"fault " + quoted(fault) + ": expected " + std::string(name) +
                          "=MS with MS whole milliseconds from 0 to " +
                          std::to_string(longestDelay.count())};
        faults.*(form->delay) = std::chrono::milliseconds(*ms);
        return;
    }
    if (name == "noise-bytes") {
        const auto bytes = hexBytes(value);
        if (!bytes || bytes->size() > mostNoiseBytes)
            throw Refusal{"fault " + quoted(fault) + ": expected noise-bytes=HEX with HEX 1 to " +
                          std::to_string(mostNoiseBytes) +
                          " bytes in hexadecimal digits, two a byte (55007F)"};
        faults.noiseData = *bytes;
        return;
    }
    if (name == "corrupt-mask") {
        const auto mask = hexBytes(value);
        if (!mask || mask->size() != 1)
            throw Refusal{"fault " + quoted(fault) +
                          ": expected corrupt-mask=HEX with HEX one byte in two hexadecimal "
                          "digits (40)"};
        faults.corruptMask = static_cast<std::uint8_t>((*mask)[0]);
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
    // Tried on a throwaway object only to choose the message: loopD=1 is told that loopD takes no
    // value, while a bad index, as in input9-off=1, throws its own refusal from applyFlagFault.
    Faults scratch;
    if (applyFlagFault(name, scratch))
        throw Refusal{"fault " + quoted(fault) + ": " + quoted(name) + " takes no value"};
    throw Refusal{"unknown fault " + quoted(fault) + "; expected " + std::string(faultList)};
}

Faults parseFaults(std::string_view value)
{
    Faults faults;
    // "fault=" with nothing after it means no faults, which matches the empty text that faultsText
    // gives for none.
    if (value.empty())
        return faults;
    std::set<std::string, std::less<>> seen;
    for (const std::string_view fault : split(value, ',')) {
        if (fault.empty())
            throw Refusal{quoted("fault=" + std::string(value)) +
                          ": empty entry; expected a comma-separated list of faults"};
        // Only the first '=' divides name from value; a further one stays in the value, where the
        // value's own check refuses it.
        const auto equals = fault.find('=');
        const auto name = trimmed(fault.substr(0, equals));
        // Goes by the name alone, so jumper=232,jumper=485 is refused although the values differ.
        // The set stores copies of the names.
        if (!seen.emplace(name).second)
            throw Refusal{"fault " + quoted(name) + " is given twice"};
        if (equals != std::string_view::npos) {
            // These names must be caught before applyFlagFault: noise-bytes begins with noise and
            // corrupt-mask with corrupt, so they would be refused as a bad UART letter instead of
            // a missing value.
            applyValueFault(name, trimmed(fault.substr(equals + 1)), faults);
        } else if (name == "status-error" || name == "jumper" || name == "noise-bytes" ||
                   name == "corrupt-mask" || findDelay(name)) {
            throw Refusal{"fault " + quoted(name) + " needs a value: " +
                          (name == "jumper"         ? std::string("jumper=232|422|485")
                           : name == "status-error" ? std::string("status-error=CODE")
                           : findDelay(name)        ? std::string(name) + "=MS"
                                                    : std::string(name) + "=HEX")};
        } else if (!applyFlagFault(name, faults)) {
            throw Refusal{"unknown fault " + quoted(name) + "; expected " + std::string(faultList)};
        }
    }
    // The first pair of faults given that contradict each other, in the
    // order of the names.
    for (const NamedFlag& flag : namedFlags()) {
        if (!flag.contradicting.empty() && flag.form->flag(faults, flag.index) &&
            faultFlag(faults, flag.contradicting))
            throw Refusal{"faults " + flag.name + " and " + flag.contradicting +
                          " contradict each other; give one of them"};
    }
    return faults;
}

} // namespace

// A copy of the names alone, made once from namedFlags and in its order; the reference stays valid
// while the program runs.
const std::vector<std::string>& faultFlagNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const NamedFlag& flag : namedFlags())
            all.push_back(flag.name);
        return all;
    }();
    return names;
}

const FaultFlagGroups& faultFlagGroups()
{
    static const FaultFlagGroups groups = [] {
        FaultFlagGroups all;
        // Sized before the loop because the entries below are reached by flag.index; the sizes
        // must cover the counts used in namedFlags.
        all.perInput.resize(4);
        all.perRelay.resize(2);
        all.perUart.resize(UartCount);
        // Walking the table in its order keeps that order inside each group: perInput[1] becomes
        // input1-off, then input1-on.
        for (const NamedFlag& flag : namedFlags()) {
            switch (flag.form->index) {
            case Index::Input:
                all.perInput[flag.index].push_back(flag.name);
                break;
            case Index::Relay:
                all.perRelay[flag.index].push_back(flag.name);
                break;
            case Index::Uart:
                all.perUart[flag.index].push_back(flag.name);
                break;
            case Index::None:
                all.others.push_back(flag.name);
                break;
            }
        }
        return all;
    }();
    return groups;
}

// The view points into the static table, so it may be kept, and an empty view stands for both an
// unknown name and a fault without a partner.
std::string_view contradictingFault(std::string_view name)
{
    const NamedFlag* flag = findFlag(name);
    return flag != nullptr ? std::string_view(flag->contradicting) : std::string_view();
}

bool faultFlag(const Faults& faults, std::string_view name)
{
    const NamedFlag* flag = findFlag(name);
    // The accessor wants a Faults it could change, so the flag is read from a copy and the
    // caller's object stays const.
    Faults copy = faults;
    return flag != nullptr && flag->form->flag(copy, flag->index);
}

// Touches this one flag. A contradicting fault that is already set stays set; contradictingFault
// tells which one that would be.
bool setFaultFlag(Faults& faults, std::string_view name, bool on)
{
    const NamedFlag* flag = findFlag(name);
    if (flag == nullptr)
        return false;
    flag->form->flag(faults, flag->index) = on;
    return true;
}

// Writes in a fixed order, not that in which the faults were given: on/off faults in table order,
// then status-error, jumper, noise-bytes, corrupt-mask and the delays. Equal Faults therefore give
// equal text, in the form that parseFaults reads.
std::string faultsText(const Faults& faults)
{
    std::string text;
    const auto add = [&](std::string_view fault) {
        if (!text.empty())
            text += ',';
        text += fault;
    };
    Faults copy = faults; // the table reaches the flags through a reference
    for (const NamedFlag& flag : namedFlags()) {
        if (flag.form->flag(copy, flag.index))
            add(flag.name);
    }
    // Tests whether a code is present, not its value: a code of 0 is written as status-error=0.
    if (faults.statusError)
        add("status-error=" + std::to_string(*faults.statusError));
    if (faults.jumperStuck)
        add("jumper=" + std::string(jumperName(*faults.jumperStuck)));
    if (!faults.noiseData.empty())
        add("noise-bytes=" + hexText(faults.noiseData));
    // A mask of 0 is the default, so corrupt-mask=00 is accepted by the parser but not written
    // back.
    if (faults.corruptMask != 0)
        add("corrupt-mask=" + hexText(std::string(1, static_cast<char>(faults.corruptMask))));
    for (const DelayForm& form : delayForms) {
        // Picks the field through the member pointer of the form; a delay of 0 is left out, being
        // the same as none.
        if (const auto ms = (faults.*(form.delay)).count(); ms > 0)
            add(std::string(form.name) + "=" + std::to_string(ms));
    }
    return text;
}

const std::vector<std::string>& delayNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const DelayForm& form : delayForms)
            all.emplace_back(form.name);
        return all;
    }();
    return names;
}

// Nothing means an unknown name; a known delay that is not set comes back as 0 ms, so the two can
// be told apart.
std::optional<std::chrono::milliseconds> delay(const Faults& faults, std::string_view name)
{
    const DelayForm* form = findDelay(name);
    if (form == nullptr)
        return std::nullopt;
    return faults.*(form->delay);
}

bool setDelay(Faults& faults, std::string_view name, std::chrono::milliseconds delay)
{
    const DelayForm* form = findDelay(name);
    // Negative delays are refused too, so the range is the one that applyValueFault accepts: 0 to
    // longestDelay, both included.
    if (form == nullptr || delay < std::chrono::milliseconds(0) || delay > longestDelay)
        return false;
    faults.*(form->delay) = delay;
    return true;
}

// The view refers to constant text and may be kept. "?" comes back for a value without a row in
// jumperNames, and the parser would not accept it.
std::string_view jumperName(Jumper jumper)
{
    for (const JumperName& j : jumperNames) {
        if (j.jumper == jumper)
            return j.name;
    }
    return "?";
}

std::string_view fixtureName(Fixture fixture)
{
    for (const FixtureName& f : fixtureNames) {
        if (f.fixture == fixture)
            return f.name;
    }
    return "?";
}

// Settings that the text does not name keep their defaults, the fixture that of the caller. error
// is written only on a refusal and is left as it was on success.
std::optional<Config> parseConfig(std::string_view text, Fixture defaultFixture, std::string& error)
{
    Config config;
    config.fixture = defaultFixture;
    text = trimmed(text);
    // Holds only when "1" is the whole trimmed text; "1;" is read as an item and refused as not
    // name=value.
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
            // An item such as "=on" has its '=' but no name, and is refused here as well.
            if (equals == std::string_view::npos || name.empty())
                throw Refusal{"item " + quoted(item) +
                              " is not name=value; items are ports, fixture, follow, window "
                              "and fault, separated by ';'"};
            const auto value = trimmed(item.substr(equals + 1));
            // Settles that the name is one of the five, which lets the chain below end in a plain
            // else for fault.
            if (name != "ports" && name != "fixture" && name != "follow" && name != "window" &&
                name != "fault")
                throw Refusal{"unknown item " + quoted(name) +
                              "; expected ports, fixture, follow, window or fault"};
            // Without this a second item of the same name would silently replace the first; a
            // second fault= would drop the whole earlier list.
            if (!seen.emplace(name).second)
                throw Refusal{"item " + quoted(name) + " is given twice"};
            if (name == "ports")
                config.ports = parsePorts(value);
            else if (name == "fixture")
                config.fixture = parseFixture(value);
            else if (name == "follow")
                config.follow = parseSwitch(name, value);
            else if (name == "window")
                config.window = parseSwitch(name, value);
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
