#include "bench_cabling.h"

#include "forms/dialogs.h"

#include <memory>
#include <optional>
#include <string_view>

namespace boardtest {

namespace {

struct CablingPrompt {
    std::string_view caption;
    simulator::Fixture fixture;
    std::optional<simulator::Jumper> jumper; // the relay cablings leave it
};

constexpr CablingPrompt CablingPrompts[] = {
    {"0011 II/RO Cables", simulator::Fixture::Cabling0011, std::nullopt},
    {"0101 II/RO Cables", simulator::Fixture::Cabling0101, std::nullopt},
    {"RS-232 Cables", simulator::Fixture::Rs232, simulator::Jumper::Rs232},
    {"RS-422 Cables", simulator::Fixture::Rs422, simulator::Jumper::Rs422},
    {"RS-485 Cables", simulator::Fixture::Rs485, simulator::Jumper::Rs485},
};

} // namespace

void FollowCablingPrompts(simulator::Bench& bench)
{
    forms::SetMessageBoxObserver([weak = std::weak_ptr<simulator::Bench>(bench.shared_from_this())](
                                     const std::string&, const std::string& caption, int answer) {
        const auto followed = weak.lock();
        if (!followed || answer != forms::IDOK)
            return;
        for (const CablingPrompt& prompt : CablingPrompts) {
            if (prompt.caption == caption)
                followed->followOperator(prompt.fixture, prompt.jumper);
        }
    });
}

} // namespace boardtest
