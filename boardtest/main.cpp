// PellixTest: the guided acceptance test of a Pellix board.
#include "MainUnit.h"
#include "bench_cabling.h"

#include "startup/startup.h"

// PELLIX_DESKTOP_ID: the desktop entry that the program's pellix_program call gives it.
int main(int argc, char** argv)
{
    return startup::run(argc, argv,
                        {"PellixTest", PELLIX_DESKTOP_ID, simulator::Fixture::None,
                         boardtest::CreateForms, boardtest::FollowCablingPrompts});
}
