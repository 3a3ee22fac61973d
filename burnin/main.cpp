// Fennow: the burn-in of a Pellix board.
#include "MainUnit.h"

#include "startup/startup.h"

int main(int argc, char** argv)
{
    return startup::run(argc, argv,
                        {"Fennow", simulator::Fixture::Burnin,
                         [] { forms::Application().CreateForm(burnin::Form1); }, nullptr});
}
