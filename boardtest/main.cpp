// PellixTest: the guided acceptance test of a Pellix board.
#include "MainUnit.h"
#include "bench_cabling.h"

#include "startup/startup.h"

int main(int argc, char** argv)
{
    return startup::run(argc, argv,
                        {"PellixTest", simulator::Fixture::None, boardtest::CreateForms,
                         boardtest::FollowCablingPrompts});
}
