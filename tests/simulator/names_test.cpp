// The list of PELLIX_SIM's names (simulator/pellix_sim_names.txt), from which
// the man pages and the docs are checked, against what the bench parses:
// a name the bench takes that the list lacks would go unexplained.
#include "pellix_sim_names.h"
#include "simulator/bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace simulator;

namespace {

// Checks the list and the bench's parser against each other in both directions. The list is split
// by the first word of its lines, and each test picks its groups from that: "fault" in one,
// "fixture" and "item" in the other. Entries with placeholders become patterns for the bench's own
// flag names, while whole settings go through the real parser. Each test ends with a setting that
// must be refused, since a parser that took everything would pass the other parsing checks.
std::map<std::string, std::vector<std::string>> listed()
{
    std::map<std::string, std::vector<std::string>> names;
    std::istringstream lines(pellixSimNames);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        // A line without a blank is filed under itself: find gives npos, npos + 1 wraps to 0, and
        // both substrings are the whole line.
        const auto blank = line.find(' ');
        names[line.substr(0, blank)].push_back(line.substr(blank + 1));
    }
    return names;
}

// "inputN-off" as the pattern of the names it stands for: input0-off, ...
std::regex patternOf(const std::string& name)
{
    std::string pattern;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 4, "CODE") == 0) {
            pattern += "[0-9]+";
            // The loop's own ++i takes the fourth letter of CODE.
            i += 3;
        } else if (name[i] == 'N') {
            pattern += "[0-9]";
        } else if (name[i] == 'X') {
            pattern += "[A-D]";
        } else if (std::isalnum(static_cast<unsigned char>(name[i]))) {
            pattern += name[i];
        } else {
            // Escaped so that a sign such as '.' or '+' stands for itself: "inputN-off" becomes
            // "input[0-9]\-off".
            pattern += std::string("\\") + name[i];
        }
    }
    return std::regex(pattern);
}

bool parses(const std::string& text)
{
    std::string error;
    return parseConfig(text, Fixture::None, error).has_value();
}

TEST(PellixSimNames, TheListNamesEveryFaultTheBenchTakesOnce)
{
    const auto faults = listed()["fault"];
    ASSERT_FALSE(faults.empty());
    for (const std::string& name : faultFlagNames()) {
        int matches = 0;
        // regex_match needs the whole name to fit, so an entry that is only the start of a longer
        // name does not count.
        for (const std::string& entry : faults)
            matches += std::regex_match(name, patternOf(entry)) ? 1 : 0;
        // 0 means the list lacks the name, 2 or more that entries overlap.
        EXPECT_EQ(matches, 1) << name;
    }
    for (const std::string& entry : faults) {
        if (entry.find('=') != std::string::npos) {
            // Entries with a value cannot be matched against flag names, so the placeholder gets a
            // sample value and the parser judges: "=MS" at the end becomes "=20". MS and HEX are
            // replaced only at the end of an entry, CODE anywhere.
            const std::string example = std::regex_replace(
                std::regex_replace(std::regex_replace(entry, std::regex("CODE"), "31"),
                                   std::regex("MS$"), "20"),
                std::regex("HEX$"), "7F");
            EXPECT_TRUE(parses("fault=" + example)) << entry;
            continue;
        }
        bool taken = false;
        for (const std::string& name : faultFlagNames())
            taken = taken || std::regex_match(name, patternOf(entry));
        EXPECT_TRUE(taken) << entry << " is no fault of the bench";
    }
    for (const std::string& name : delayNames()) {
        EXPECT_EQ(std::count(faults.begin(), faults.end(), name + "=MS"), 1) << name;
    }
    EXPECT_FALSE(parses("fault=input9-off")) << "the check would take any name";
}

TEST(PellixSimNames, TheListNamesEveryFixtureAndItem)
{
    auto names = listed();
    std::set<std::string> fixtures;
    // Counts on NullModem being the last fixture and on values without gaps from 0; a fixture
    // added after it needs a new bound here.
    for (int i = 0; i <= static_cast<int>(Fixture::NullModem); ++i)
        fixtures.insert(std::string(fixtureName(static_cast<Fixture>(i))));
    EXPECT_EQ(std::set<std::string>(names["fixture"].begin(), names["fixture"].end()), fixtures);
    for (const std::string& fixture : names["fixture"])
        EXPECT_TRUE(parses("fixture=" + fixture)) << fixture;

    // A value of each item, as an operator would write it.
    const std::map<std::string, std::string> examples{{"ports", "3,4,7,8"},
                                                      {"fixture", "rs485"},
                                                      {"follow", "off"},
                                                      {"window", "off"},
                                                      {"fault", "loopD"}};
    std::set<std::string> items(names["item"].begin(), names["item"].end());
    for (const auto& [item, value] : examples) {
        EXPECT_TRUE(items.count(item)) << item << " is missing from the list";
        EXPECT_TRUE(parses(item + "=" + value)) << item;
    }
    // With each example found in the list above, equal sizes mean that the list has no further
    // item. A new item therefore needs an example here too.
    EXPECT_EQ(items.size(), examples.size());
    EXPECT_FALSE(parses("speed=9600")) << "the check would take any item";
}

} // namespace
