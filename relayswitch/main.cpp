// Dorrik: switches the relays of a Pellix board by hand and shows its inputs.
#include "MainUnit.h"

#include "simulator/bench.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv)
{
    std::string error;
    if (!simulator::selectBackendFromEnvironment(simulator::Fixture::Burnin, error)) {
        std::cerr << "Dorrik: " << error << '\n';
        return 2;
    }
    QApplication qtApplication(argc, argv);
    auto& application = forms::Application();
    application.Initialize();
    application.SetTitle("Dorrik");
    application.CreateForm(relayswitch::MainForm);
    const int result = application.Run();
    forms::ResetApplication(); // the windows go while Qt is still there
    return result;
}
