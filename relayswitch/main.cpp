// Dorrik: switches the relays of a Pellix board by hand and shows its inputs.
#include "MainUnit.h"

#include "startup/startup.h"

// PELLIX_DESKTOP_ID: the desktop entry that the program's pellix_program call gives it.
int main(int argc, char** argv)
{
    return startup::run(argc, argv,
                        {"Dorrik", PELLIX_DESKTOP_ID, simulator::Fixture::Burnin,
                         [] { forms::Application().CreateForm(relayswitch::MainForm); }, nullptr});
}
