// Dorrik: switches the relays of a Pellix board by hand and shows its inputs.
#include "MainUnit.h"

#include "startup/startup.h"

int main(int argc, char** argv)
{
    return startup::run(argc, argv,
                        {"Dorrik", simulator::Fixture::Burnin,
                         [] { forms::Application().CreateForm(relayswitch::MainForm); }, nullptr});
}
