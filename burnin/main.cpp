// Fennow: the burn-in of a Pellix board.
#include "MainUnit.h"

#include "startup/startup.h"

// PELLIX_DESKTOP_ID: the desktop entry that the program's pellix_program call gives it.
int main(int argc, char** argv)
{
    return startup::run(argc, argv,
                        {"Fennow", PELLIX_DESKTOP_ID, simulator::Fixture::Burnin,
                         [] { forms::Application().CreateForm(burnin::Form1); }, nullptr});
}
