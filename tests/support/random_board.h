// The random board under a random operator: on the sequence's seed, the
// bench's faults ticked and cleared at random moments, its cabling changed
// and its answers made late, as text actions that print and replay:
//
//   "fault on heldC", "fault off input2-off"   a fault of PELLIX_SIM by its name;
//                                              ticked, it clears the one it contradicts,
//                                              as the bench window does
//   "status-error 1167", "status-error off"    every status read fails with the code
//   "jumper-stuck 485", "jumper-stuck off"     the jumper stuck at a setting
//   "fixture 0011"                             the bench cabled to a fixture
//   "delay status-delay 20"                    a late answer of the bench, in ms
//   "fault noise-bytes=0AFF", "fault corrupt-mask=41"
//                                              what the noise brings and the bits
//                                              corruption flips, as PELLIX_SIM takes them
#pragma once

#include "random_runs.h"
#include "random_sequence.h"
#include "simulator/bench.h"

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// The contents of the noise and of the corruption: "noise-bytes=HEX" or
// "corrupt-mask=HEX", as PELLIX_SIM takes them.
inline bool isContentsOfDataFaults(const std::string& fault)
{
    return fault.starts_with("noise-bytes=") || fault.starts_with("corrupt-mask=");
}

// Sets them as the bench parses them, so that what the bench would refuse
// fails the run rather than making a board that PELLIX_SIM cannot.
inline void setContentsOfDataFaults(simulator::Faults& faults, const std::string& fault)
{
    std::string refused;
    const auto given = simulator::parseConfig("fault=" + fault, simulator::Fixture::None, refused);
    ASSERT_TRUE(given) << refused;
    if (fault.starts_with("noise-bytes="))
        faults.noiseData = given->faults.noiseData;
    else
        faults.corruptMask = given->faults.corruptMask;
}

// Random contents for the noise (1 to 16 bytes of any value) or the
// corruption (a mask of any bits, also none of a port's data bits).
inline std::string randomContentsOfDataFaults(Random& random)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto hex = [&](int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i) {
            const int byte = random.below(256);
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
        }
        return text;
    };
    return random.chance(50) ? "noise-bytes=" + hex(random.between(1, 16))
                             : "corrupt-mask=" + hex(1);
}

// Whether an action is one of the board's; if so, it is done to the bench.
inline bool applyBoardAction(simulator::Bench& bench, const std::string& action)
{
    const std::vector<std::string> words = wordsOf(action);
    if (words.size() == 3 && words[0] == "fault" && (words[1] == "on" || words[1] == "off")) {
        const bool on = words[1] == "on";
        bench.changeFaults([&](simulator::Faults& f) {
            simulator::setFaultFlag(f, words[2], on);
            if (on)
                simulator::setFaultFlag(f, simulator::contradictingFault(words[2]), false);
        });
        return true;
    }
    if (words.size() == 2 && words[0] == "fault" && isContentsOfDataFaults(words[1])) {
        bench.changeFaults([&](simulator::Faults& f) { setContentsOfDataFaults(f, words[1]); });
        return true;
    }
    if (words.size() == 2 && words[0] == "status-error") {
        // A code as the operator gives it, in PELLIX_SIM or the bench window:
        // one the bench refuses changes nothing.
        std::string refused;
        const auto typed = simulator::parseConfig("fault=status-error=" + words[1],
                                                  simulator::Fixture::None, refused);
        bench.changeFaults([&](simulator::Faults& f) {
            if (words[1] == "off")
                f.statusError.reset();
            else if (typed)
                f.statusError = typed->faults.statusError;
        });
        return true;
    }
    if (words.size() == 2 && words[0] == "jumper-stuck") {
        bench.changeFaults([&](simulator::Faults& f) {
            f.jumperStuck.reset();
            for (const auto jumper :
                 {simulator::Jumper::Rs232, simulator::Jumper::Rs422, simulator::Jumper::Rs485}) {
                if (simulator::jumperName(jumper) == words[1])
                    f.jumperStuck = jumper;
            }
        });
        return true;
    }
    if (words.size() == 2 && words[0] == "fixture") {
        for (int i = 0; i <= static_cast<int>(simulator::Fixture::NullModem); ++i) {
            const auto fixture = static_cast<simulator::Fixture>(i);
            if (simulator::fixtureName(fixture) == words[1])
                bench.setFixture(fixture);
        }
        return true;
    }
    if (words.size() == 3 && words[0] == "delay") {
        bench.changeFaults([&](simulator::Faults& f) {
            simulator::setDelay(f, words[1], std::chrono::milliseconds(std::stoi(words[2])));
        });
        return true;
    }
    return false;
}

// What the board's draws lean to: the faults that the program meets most
// (the others still come, less often), the fixture it is cabled to, and how
// late an answer comes at most, which the run's time pays for.
struct BoardLeaning {
    std::vector<std::string> faultsThatMatter;
    simulator::Fixture fixture = simulator::Fixture::Burnin;
    int longestDelayMs = 20;
};

// The faults that a program of the relays and inputs alone meets (Dorrik,
// Fennow): its ports held or gone, the inputs stuck, the relays stuck or
// slow, the relay enable dead.
inline const std::vector<std::string>& relayAndInputFaults()
{
    static const std::vector<std::string> names{
        "heldC",       "heldD",       "missingC",   "missingD",     "input0-off",
        "input1-on",   "input2-off",  "input3-on",  "relay0-stuck", "relay1-stuck",
        "relay0-slow", "relay1-slow", "enable-dead"};
    return names;
}

// One change of the board, drawn.
inline std::string randomBoardAction(Random& random, const BoardLeaning& leaning)
{
    // The largest codes too, that the bench may refuse.
    static const std::vector<simulator::DWORD> codes = {31, 0,   1,    5,           6,          21,
                                                        87, 995, 1167, 4294967294u, 4294967295u};
    switch (random.weighted({30, 12, 6, 3, 6, 5, 3})) {
    case 0:
    case 1: {
        const bool matters = !leaning.faultsThatMatter.empty() && random.chance(80);
        const std::string& name = matters ? random.pick(leaning.faultsThatMatter)
                                          : random.pick(simulator::faultFlagNames());
        // Off as often as on, so that faults come and go.
        return std::string("fault ") + (random.chance(50) ? "on " : "off ") + name;
    }
    case 2:
        if (random.chance(40))
            return "status-error off";
        return "status-error " +
               std::to_string(random.chance(85) ? random.pick(codes) : random.next() & 0xFFFFFFFFu);
    case 3:
        return random.chance(50)
                   ? "jumper-stuck off"
                   : "jumper-stuck " +
                         std::string(random.pick(std::vector<std::string>{"232", "422", "485"}));
    case 4: {
        // Mostly back to the program's own fixture.
        const auto fixture = random.chance(60)
                                 ? leaning.fixture
                                 : static_cast<simulator::Fixture>(random.below(
                                       static_cast<int>(simulator::Fixture::NullModem) + 1));
        return "fixture " + std::string(simulator::fixtureName(fixture));
    }
    case 5: {
        const std::string& name = random.pick(simulator::delayNames());
        const int ms = random.chance(50) ? 0 : random.between(1, leaning.longestDelayMs);
        return "delay " + name + " " + std::to_string(ms);
    }
    default:
        return "fault " + randomContentsOfDataFaults(random);
    }
}

} // namespace testsupport
