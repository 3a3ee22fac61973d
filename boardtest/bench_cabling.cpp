/*
 * Turns an OK to a cabling prompt into a re-cabling of the simulated bench, by looking up the
 * message box's caption in a table of fixtures and jumpers.
 */
#include "bench_cabling.h"

#include "cabling.h"

#include "forms/dialogs.h"

#include <memory>
#include <optional>

namespace boardtest {

namespace {

// The bench as the operator leaves it after answering OK to each prompt.
struct CablingPrompt {
    Cabling cabling;
    simulator::Fixture fixture;
    std::optional<simulator::Jumper> jumper; // the relay cablings leave it
};

// A cabling without a row here leaves the bench unchanged even after OK.
constexpr CablingPrompt CablingPrompts[] = {
    {Cabling::Relays0011, simulator::Fixture::Cabling0011, std::nullopt},
    {Cabling::Relays0101, simulator::Fixture::Cabling0101, std::nullopt},
    {Cabling::Rs232, simulator::Fixture::Rs232, simulator::Jumper::Rs232},
    {Cabling::Rs422, simulator::Fixture::Rs422, simulator::Jumper::Rs422},
    {Cabling::Rs485, simulator::Fixture::Rs485, simulator::Jumper::Rs485},
};

} // namespace

void FollowCablingPrompts(simulator::Bench& bench)
{
    // The bench must already be owned by a shared_ptr for shared_from_this; the weak pointer keeps
    // the observer from prolonging its life.
    forms::SetMessageBoxObserver([weak = std::weak_ptr<simulator::Bench>(bench.shared_from_this())](
                                     const std::string&, const std::string& caption, int answer) {
        const auto followed = weak.lock();
        if (!followed || answer != forms::IDOK)
            return;
        for (const CablingPrompt& prompt : CablingPrompts) {
            // The captions all differ, so at most one row matches: "RS-422 Cables" gives the Rs422
            // fixture and jumper.
            if (CablingCaption(prompt.cabling) == caption)
                followed->followOperator(prompt.fixture, prompt.jumper);
        }
    });
}

} // namespace boardtest
