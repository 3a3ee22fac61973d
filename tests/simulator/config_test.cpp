// The text of PELLIX_SIM: what it accepts, and what it refuses with a
// message that names the bad part.
#include "simulator/bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace simulator;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

namespace {

struct Accepted {
    const char* text;
    Fixture programDefault;
    std::function<void(Config&)> expect; // applied to the defaults
};

TEST(ParseConfig, AcceptsTheDocumentedItems)
{
    const Accepted cases[] = {
        {"", Fixture::None, [](Config&) {}},
        {"1", Fixture::Burnin, [](Config& c) { c.fixture = Fixture::Burnin; }},
        {"  1\t", Fixture::None, [](Config&) {}},
        {"ports=3,4,7,8", Fixture::None,
         [](Config& c) {
             c.ports = {3, 4, 7, 8};
         }},
        {"ports= 255 ,1,2, 9", Fixture::None,
         [](Config& c) {
             c.ports = {255, 1, 2, 9};
         }},
        {"fixture=0101", Fixture::Burnin, [](Config& c) { c.fixture = Fixture::Cabling0101; }},
        {" follow = off ; fixture=none ;", Fixture::Burnin,
         [](Config& c) {
             c.follow = false;
             c.fixture = Fixture::None;
         }},
        {"follow=on", Fixture::None, [](Config&) {}},
        {"window=off", Fixture::None, [](Config& c) { c.window = false; }},
        {"fixture=rs485; window = on", Fixture::None,
         [](Config& c) { c.fixture = Fixture::Rs485; }},
        {"fixture=burnin;", Fixture::None, [](Config& c) { c.fixture = Fixture::Burnin; }},
        {"fault=heldA,missingB", Fixture::None,
         [](Config& c) {
             c.faults.held[0] = true;
             c.faults.missing[1] = true;
         }},
        {"fault=", Fixture::None, [](Config&) {}},
        {"fault=input2-off,loopD;ports=3,4,5,6", Fixture::None,
         [](Config& c) {
             c.faults.inputOff[2] = true;
             c.faults.loopD = true;
             c.ports = {3, 4, 5, 6};
         }},
        {"fault=status-error=31,jumper=232", Fixture::None,
         [](Config& c) {
             c.faults.statusError = 31;
             c.faults.jumperStuck = Jumper::Rs232;
         }},
        {"fault=status-error=0", Fixture::None, [](Config& c) { c.faults.statusError = 0; }},
        {"fault=status-error=4294967294, jumper=485", Fixture::None,
         [](Config& c) {
             c.faults.statusError = 4294967294u;
             c.faults.jumperStuck = Jumper::Rs485;
         }},
        {"fault=jumper=422", Fixture::None,
         [](Config& c) { c.faults.jumperStuck = Jumper::Rs422; }},
        {"fault=input0-on,input3-off,relay1-stuck,relay0-slow,enable-dead", Fixture::None,
         [](Config& c) {
             c.faults.inputOn[0] = true;
             c.faults.inputOff[3] = true;
             c.faults.relayStuck[1] = true;
             c.faults.relaySlow[0] = true;
             c.faults.enableDead = true;
         }},
        {"fault=open-delay=20, line-delay=0,status-delay=60000,data-delay=16", Fixture::None,
         [](Config& c) {
             c.faults.openDelay = 20ms;
             c.faults.statusDelay = 60000ms;
             c.faults.dataDelay = 16ms;
         }},
        {"fault=noiseA,noise-bytes=00ff7E, corruptB,corrupt-mask=C0", Fixture::None,
         [](Config& c) {
             c.faults.noise[0] = true;
             c.faults.noiseData = std::string("\x00\xFF\x7E", 3);
             c.faults.corrupt[1] = true;
             c.faults.corruptMask = 0xC0;
         }},
        {"fault=noise-bytes=000102030405060708090A0B0C0D0E0F", Fixture::None,
         [](Config& c) {
             c.faults.noiseData = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09"
                                              "\x0A\x0B\x0C\x0D\x0E\x0F",
                                              16);
         }},
        {"fault=txA-dead,rxD-dead,noloopC,noiseB,corruptC,heldD,missingA", Fixture::None,
         [](Config& c) {
             c.faults.txDead[0] = true;
             c.faults.rxDead[3] = true;
             c.faults.noLoopC = true;
             c.faults.noise[1] = true;
             c.faults.corrupt[2] = true;
             c.faults.held[3] = true;
             c.faults.missing[0] = true;
         }},
    };
    for (const Accepted& k : cases) {
        Config expected;
        expected.fixture = k.programDefault;
        k.expect(expected);

        std::string error;
        const auto config = parseConfig(k.text, k.programDefault, error);
        ASSERT_TRUE(config) << k.text << ": " << error;
        EXPECT_EQ(config->ports, expected.ports) << k.text;
        EXPECT_EQ(config->fixture, expected.fixture) << k.text;
        EXPECT_EQ(config->follow, expected.follow) << k.text;
        EXPECT_EQ(config->window, expected.window) << k.text;
        EXPECT_TRUE(config->faults == expected.faults) << k.text;
    }
}

TEST(ParseConfig, KnowsEveryFixtureByItsName)
{
    for (const Fixture fixture :
         {Fixture::None, Fixture::Cabling0011, Fixture::Cabling0101, Fixture::Burnin,
          Fixture::Rs232, Fixture::Rs422, Fixture::Rs485, Fixture::NullModem}) {
        const std::string text = "fixture=" + std::string(fixtureName(fixture));
        std::string error;
        const auto config = parseConfig(text, Fixture::Rs485, error);
        ASSERT_TRUE(config) << text << ": " << error;
        EXPECT_EQ(config->fixture, fixture) << text;
    }
}

struct Refused {
    const char* text;
    std::vector<const char*> mentions; // the bad part and what is expected
};

TEST(ParseConfig, RefusesABadTextWithAMessageNamingTheBadPart)
{
    const Refused cases[] = {
        {"2", {"'2'", "name=value"}},
        {"ports", {"'ports'", "name=value"}},
        {"=3", {"'=3'", "name=value"}},
        {"fixture=0011;colour=red", {"'colour'", "ports, fixture, follow, window or fault"}},
        // Items are separated by one ';'; one ';' may end the text, after an item.
        {";", {"item 1", "empty", "one ';' may end the text"}},
        {";fixture=0011", {"item 1", "empty"}},
        {"fixture=0011;;follow=on", {"item 2", "'fixture=0011;;follow=on'", "empty"}},
        {"fixture=0011;;", {"item 2", "empty"}},
        {"fixture=0011; ;", {"item 2", "empty"}},
        {"Fixture=0011", {"'Fixture'"}},
        {"fixture=0110", {"'0110'", "none, 0011, 0101, burnin, rs232, rs422, rs485 or nullmodem"}},
        {"fixture=", {"''", "burnin"}},
        {"fixture=none;fixture=0011", {"'fixture'", "twice"}},
        {"follow=yes", {"follow=yes", "on", "off"}},
        {"window=1", {"'window=1'", "window=on or window=off"}},
        {"window=off;window=off", {"'window'", "twice"}},
        {"ports=1,2,3", {"ports=1,2,3", "four COM numbers"}},
        {"ports=1,2,3,4,5", {"ports=1,2,3,4,5", "four COM numbers"}},
        {"ports=0,1,2,3", {"'0'", "1 to 255"}},
        {"ports=1,2,3,256", {"'256'", "1 to 255"}},
        {"ports=1,2,+3,4", {"'+3'"}},
        {"ports=1,2,x,4", {"'x'"}},
        {"ports=1,2,,4", {"''", "COM number"}},
        {"ports=1,2,3,3", {"COM3", "twice"}},
        {"ports=1,2,3,4;ports=1,2,3,4", {"'ports'", "twice"}},
        {"fault=bogus", {"'bogus'", "relayN-stuck", "heldX"}},
        {"fault=loopC", {"'loopC'", "loopD"}},
        {"fault=relay2-stuck", {"'relay2-stuck'", "relayN-stuck with N 0 or 1"}},
        {"fault=relay-slow", {"'relay-slow'", "relayN-slow"}},
        {"fault=input4-off", {"'input4-off'", "inputN-off with N from 0 to 3"}},
        {"fault=input10-on", {"'input10-on'", "0 to 3"}},
        {"fault=txE-dead", {"'txE-dead'", "txX-dead with X a UART letter A to D"}},
        {"fault=heldc", {"'heldc'", "A to D"}},
        {"fault=missing", {"'missing'", "missingX"}},
        {"fault=status-error", {"'status-error'", "status-error=CODE"}},
        {"fault=status-error=", {"'status-error='", "decimal"}},
        {"fault=status-error=abc", {"'status-error=abc'", "decimal"}},
        {"fault=status-error=-1", {"'status-error=-1'", "decimal"}},
        {"fault=status-error=4294967296", {"'status-error=4294967296'", "4294967294"}},
        // The OS layer keeps 4294967295 for a read that failed without a code.
        {"fault=status-error=4294967295", {"'status-error=4294967295'", "from 0 to 4294967294"}},
        {"fault=line-delay", {"'line-delay'", "line-delay=MS"}},
        {"fault=status-delay=", {"'status-delay='", "whole milliseconds from 0 to 60000"}},
        {"fault=open-delay=60001", {"'open-delay=60001'", "0 to 60000"}},
        {"fault=data-delay=-1", {"'data-delay=-1'", "data-delay=MS"}},
        {"fault=line-delay=1.5", {"'line-delay=1.5'", "whole milliseconds"}},
        {"fault=line-delay=5,line-delay=6", {"'line-delay'", "twice"}},
        {"fault=noise-bytes", {"'noise-bytes'", "noise-bytes=HEX"}},
        {"fault=noise-bytes=", {"'noise-bytes='", "1 to 16 bytes"}},
        {"fault=noise-bytes=5", {"'noise-bytes=5'", "two a byte"}},
        {"fault=noise-bytes=0x55", {"'noise-bytes=0x55'", "hexadecimal"}},
        {"fault=noise-bytes=-1", {"'noise-bytes=-1'", "hexadecimal"}},
        {"fault=noise-bytes=00112233445566778899AABBCCDDEEFF00",
         {"noise-bytes=00112233445566778899AABBCCDDEEFF00", "1 to 16"}},
        {"fault=corrupt-mask", {"'corrupt-mask'", "corrupt-mask=HEX"}},
        {"fault=corrupt-mask=100", {"'corrupt-mask=100'", "one byte"}},
        {"fault=corrupt-mask=g1", {"'corrupt-mask=g1'", "one byte"}},
        {"fault=jumper", {"'jumper'", "jumper=232|422|485"}},
        {"fault=jumper=242", {"'jumper=242'", "jumper=232, jumper=422 or jumper=485"}},
        {"fault=loopD=1", {"'loopD=1'", "no value"}},
        {"fault=colour=red", {"'colour=red'", "status-error=CODE"}},
        {"fault=loopD,loopD", {"'loopD'", "twice"}},
        {"fault=status-error=1,status-error=2", {"'status-error'", "twice"}},
        {"fault=input1-off,,loopD", {"input1-off,,loopD", "empty"}},
        {"fault=input1-off,input1-on", {"input1-off", "input1-on", "contradict"}},
        {"fault=heldC,loopD,missingC", {"heldC", "missingC", "contradict"}},
    };
    for (const Refused& k : cases) {
        std::string error;
        EXPECT_FALSE(parseConfig(k.text, Fixture::None, error)) << k.text;
        EXPECT_THAT(error, testing::StartsWith("PELLIX_SIM: ")) << k.text;
        EXPECT_THAT(error, Not(HasSubstr("\n"))) << k.text;
        for (const char* part : k.mentions)
            EXPECT_THAT(error, HasSubstr(part)) << k.text;
    }
}

// The bench window offers the faults by these names: each is the fault of the
// same name in PELLIX_SIM, and no other.
TEST(FaultNames, EachSwitchesTheFaultOfTheSameNameInPellixSim)
{
    const auto& names = faultFlagNames();
    ASSERT_EQ(names.size(), 8u + 4u + 1u + 8u + 2u + 16u);
    EXPECT_EQ(names.front(), "input0-off");
    EXPECT_EQ(names.back(), "missingD");
    for (const std::string& name : names) {
        std::string error;
        const auto parsed = parseConfig("fault=" + name, Fixture::None, error);
        ASSERT_TRUE(parsed) << name << ": " << error;
        Faults set;
        ASSERT_TRUE(setFaultFlag(set, name, true)) << name;
        EXPECT_TRUE(set == parsed->faults) << name;
        for (const std::string& other : names)
            EXPECT_EQ(faultFlag(set, other), other == name) << name << " shows as " << other;
        EXPECT_EQ(faultsText(set), name);
        ASSERT_TRUE(setFaultFlag(set, name, false));
        EXPECT_TRUE(set == Faults{}) << name;
    }
}

TEST(FaultNames, NamesWithAValueOrOfNoFaultSwitchNothing)
{
    Faults faults;
    for (const char* name : {"status-error", "jumper", "jumper=232", "input4-off", "loopC", ""}) {
        EXPECT_FALSE(setFaultFlag(faults, name, true)) << name;
        EXPECT_FALSE(faultFlag(faults, name)) << name;
    }
    EXPECT_TRUE(faults == Faults{});
}

// The bench window offers the delays by these names, each the delay of the
// same name in PELLIX_SIM.
TEST(FaultNames, EachDelaySetsTheDelayOfTheSameNameInPellixSim)
{
    EXPECT_EQ(delayNames(),
              (std::vector<std::string>{"open-delay", "line-delay", "status-delay", "data-delay"}));
    for (const std::string& name : delayNames()) {
        std::string error;
        const auto parsed = parseConfig("fault=" + name + "=7", Fixture::None, error);
        ASSERT_TRUE(parsed) << name << ": " << error;
        Faults set;
        ASSERT_TRUE(setDelay(set, name, 7ms)) << name;
        EXPECT_TRUE(set == parsed->faults) << name;
        for (const std::string& other : delayNames())
            EXPECT_EQ(delay(set, other), other == name ? 7ms : 0ms)
                << name << " shows as " << other;
        EXPECT_EQ(faultsText(set), name + "=7");
        EXPECT_FALSE(setDelay(set, name, longestDelay + 1ms)) << name;
        EXPECT_TRUE(setDelay(set, name, 0ms));
        EXPECT_TRUE(set == Faults{}) << name << ": a delay of 0 is none";
    }
    Faults faults;
    for (const char* name : {"delay", "status-error", "rx-delay", "loopD", ""}) {
        EXPECT_FALSE(setDelay(faults, name, 5ms)) << name;
        EXPECT_FALSE(delay(faults, name)) << name;
    }
    EXPECT_TRUE(faults == Faults{});
}

// Faults that never hold together: PELLIX_SIM refuses such a pair, and the
// bench window clears the one box when the operator ticks the other.
TEST(FaultNames, ContradictingFaultsComeInPairsBothWays)
{
    const struct {
        const char* one;
        const char* other;
        bool contradict;
    } cases[] = {
        {"input0-off", "input0-on", true},
        {"input1-off", "input1-on", true},
        {"input2-off", "input2-on", true},
        {"input3-off", "input3-on", true},
        {"heldA", "missingA", true},
        {"heldB", "missingB", true},
        {"heldC", "missingC", true},
        {"heldD", "missingD", true},
        {"input0-off", "input1-on", false},
        {"heldA", "missingB", false},
        {"relay0-stuck", "relay0-slow", false},
        {"txC-dead", "rxC-dead", false},
        {"loopD", "noloopC", false},
        {"input2-on", "heldC", false},
    };
    for (const auto& k : cases) {
        const std::string pair = std::string(k.one) + "," + k.other;
        EXPECT_EQ(contradictingFault(k.one) == k.other, k.contradict) << pair;
        EXPECT_EQ(contradictingFault(k.other) == k.one, k.contradict) << pair;
        std::string error;
        EXPECT_EQ(parseConfig("fault=" + pair, Fixture::None, error).has_value(), !k.contradict)
            << pair;
        if (k.contradict) {
            EXPECT_THAT(error, HasSubstr(std::string("faults ") + k.one + " and " + k.other +
                                         " contradict each other"));
        }
    }
    for (const char* name :
         {"relay1-stuck", "enable-dead", "noiseB", "corruptD", "status-error", "input4-off", ""})
        EXPECT_EQ(contradictingFault(name), "") << name;
}

// The window lays the fault boxes out by these groups: each fault in one of
// them, in the order of the names.
TEST(FaultNames, GroupedByInputRelayAndUart)
{
    const FaultFlagGroups& groups = faultFlagGroups();
    ASSERT_EQ(groups.perInput.size(), 4u);
    ASSERT_EQ(groups.perRelay.size(), 2u);
    ASSERT_EQ(groups.perUart.size(), static_cast<std::size_t>(UartCount));
    EXPECT_EQ(groups.perInput[2], (std::vector<std::string>{"input2-off", "input2-on"}));
    EXPECT_EQ(groups.perRelay[1], (std::vector<std::string>{"relay1-stuck", "relay1-slow"}));
    EXPECT_EQ(groups.perUart[3], (std::vector<std::string>{"txD-dead", "rxD-dead", "noiseD",
                                                           "corruptD", "heldD", "missingD"}));
    EXPECT_EQ(groups.others, (std::vector<std::string>{"enable-dead", "loopD", "noloopC"}));
    std::vector<std::string> grouped = groups.others;
    for (const auto* perThing : {&groups.perInput, &groups.perRelay, &groups.perUart})
        for (const auto& names : *perThing)
            grouped.insert(grouped.end(), names.begin(), names.end());
    EXPECT_THAT(grouped, testing::UnorderedElementsAreArray(faultFlagNames()));
}

// The faults written as PELLIX_SIM's text read back as the same faults, so a
// bench set up by hand can be started again from its text.
TEST(FaultsText, ReadsBackAsTheSameFaults)
{
    std::vector<Faults> cases(4);
    cases[1].statusError = 0;
    cases[1].inputOn[3] = true;
    cases[2].jumperStuck = Jumper::Rs485;
    cases[2].statusError = largestStatusError;
    for (const std::string& name : faultFlagNames()) {
        // Every fault at once, but one of each contradicting pair.
        if (!name.ends_with("-on") && !name.starts_with("missing"))
            setFaultFlag(cases[3], name, true);
    }
    cases[3].jumperStuck = Jumper::Rs422;
    cases[3].statusError = 31;
    cases[3].noiseData = std::string("\x00\x80\xFF", 3);
    cases[3].corruptMask = 0x0F;
    cases[3].lineDelay = 20ms;
    cases[3].dataDelay = longestDelay;
    EXPECT_EQ(faultsText(cases[0]), "");
    EXPECT_EQ(faultsText(cases[1]), "input3-on,status-error=0");
    EXPECT_EQ(faultsText(cases[2]), "status-error=4294967294,jumper=485");
    for (const Faults& faults : cases) {
        const std::string text = "fault=" + faultsText(faults);
        std::string error;
        const auto parsed = parseConfig(text, Fixture::None, error);
        ASSERT_TRUE(parsed) << text << ": " << error;
        EXPECT_TRUE(parsed->faults == faults) << text;
    }
}

// What the operator typed comes back cut short and with every byte that is
// not printable ASCII escaped: a text of any length or one holding terminal
// control sequences never reaches the terminal as it is.
TEST(ParseConfig, QuotesARefusedTextShortAndEscaped)
{
    const struct {
        std::string text;
        const char* shown; // how the bad part shows in the message
    } cases[] = {
        {"fixture=" + std::string(130000, 'x'),
         "'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"},
        {"fixture=\x1b[2J\x1b[31mred\x07", "'\\x1b[2J\\x1b[31mred\\x07'"},
        {"follow=on\r\nfixture=none", "'follow=on\\x0d\\x0afixture=none'"},
        {"fixture=gr\xc3\xbcn", "'gr\\xc3\\xbcn'"},
        {"fixture=C:\\bench", "'C:\\\\bench'"},
        {"colour=" + std::string(200, '\x1b'), "'colour'"},
        {"fault=loopD,bogus" + std::string(100, '\x7f'), "'bogus\\x7f\\x7f"},
    };
    for (const auto& k : cases) {
        std::string error;
        EXPECT_FALSE(parseConfig(k.text, Fixture::None, error));
        EXPECT_THAT(error, HasSubstr(k.shown)) << error;
        EXPECT_LE(error.size(), 480u) << error; // the bad part cut short, the list of faults whole
        EXPECT_TRUE(std::all_of(error.begin(), error.end(), [](char c) {
            return c >= 0x20 && c < 0x7f;
        })) << error;
    }
}

} // namespace
