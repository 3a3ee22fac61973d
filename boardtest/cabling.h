// The cablings that PellixTest asks the operator for, one prompt each, and
// the caption that prompt bears. The simulated bench knows a prompt by its
// caption, so a caption lives here alone.
#pragma once

#include <string_view>

namespace boardtest {

enum class Cabling {
    Relays0011, // inputs 0 and 1 on relay 0, 2 and 3 on relay 1
    Relays0101, // inputs 0 and 2 on relay 0, 1 and 3 on relay 1
    Rs232,
    Rs422,
    Rs485,
};

constexpr std::string_view CablingCaption(Cabling cabling)
{
    switch (cabling) {
    case Cabling::Relays0011:
        return "0011 II/RO Cables";
    case Cabling::Relays0101:
        return "0101 II/RO Cables";
    case Cabling::Rs232:
        return "RS-232 Cables";
    case Cabling::Rs422:
        return "RS-422 Cables";
    case Cabling::Rs485:
        return "RS-485 Cables";
    }
    return {};
}

} // namespace boardtest
