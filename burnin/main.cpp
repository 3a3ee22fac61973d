// Fennow: the burn-in of a Pellix board.
#include "MainUnit.h"

#include "startup/startup.h"

// PELLIX_DESKTOP_ID: the desktop entry that dist/CMakeLists.txt gives the program.
int main(int argc, char** argv)
{
    return startup::run(argc, argv,
                        {"Fennow", PELLIX_DESKTOP_ID, simulator::Fixture::Burnin,
                         [] { forms::Application().CreateForm(burnin::Form1); }, nullptr});
}
