// PellixTest on the bench: an OK to a cabling prompt re-cables the bench as
// the prompt asks; any other answer or prompt leaves it.
#include "boardtest/bench_cabling.h"

#include "forms/dialogs.h"
#include "forms/testing.h"

#include <gtest/gtest.h>

namespace {

using simulator::Fixture;
using simulator::Jumper;

// One answered message box and the cabling the bench must have afterwards.
struct Answer {
    const char* caption;
    int answer;
    Fixture fixture; // None: left as it was
    Jumper jumper;
};

TEST(BenchCabling, AnOkToACablingPromptRecablesTheBench)
{
    // Only the exact caption together with OK changes anything: Cancel, another caption, lower
    // case and an empty caption all leave the bench alone. The II/RO prompts change the fixture
    // but not the jumper.
    const Answer answers[] = {
        {"0011 II/RO Cables", forms::IDOK, Fixture::Cabling0011, Jumper::Rs485},
        {"0101 II/RO Cables", forms::IDOK, Fixture::Cabling0101, Jumper::Rs485},
        {"RS-232 Cables", forms::IDOK, Fixture::Rs232, Jumper::Rs232},
        {"RS-422 Cables", forms::IDOK, Fixture::Rs422, Jumper::Rs422},
        {"RS-485 Cables", forms::IDOK, Fixture::Rs485, Jumper::Rs485},
        {"RS-232 Cables", forms::IDCANCEL, Fixture::None, Jumper::Rs485},
        {"Loopback Test", forms::IDOK, Fixture::None, Jumper::Rs485},
        {"rs-232 cables", forms::IDOK, Fixture::None, Jumper::Rs485},
        {"", forms::IDOK, Fixture::None, Jumper::Rs485},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(std::string(a.caption) + (a.answer == forms::IDOK ? ", OK" : ", Cancel"));
        // A new bench for each row, so cabling from an earlier row cannot pass for this row's
        // result.
        const auto bench = simulator::Bench::create({});
        // A known start that the RS-232 and RS-422 rows must move away from.
        bench->setJumper(Jumper::Rs485);
        boardtest::FollowCablingPrompts(*bench);
        forms::testhooks::SetMessageBoxScript([&](const auto&) { return a.answer; });
        forms::MessageBoxA(nullptr, "Please connect ...", a.caption, 0x21);
        EXPECT_EQ(bench->fixture(), a.fixture);
        EXPECT_EQ(bench->jumper(), a.jumper);
    }
    // The observer and the script outlast the loop, and the script refers to a loop variable that
    // is gone by now, so both are removed before another test shows a message box.
    forms::SetMessageBoxObserver(nullptr);
    forms::testhooks::ResetDialogs();
}

} // namespace
