// Fennow: the burn-in of a Pellix board.
#include "MainUnit.h"

#include "simulator/bench.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv)
{
    std::string error;
    if (!simulator::selectBackendFromEnvironment(simulator::Fixture::Burnin, error)) {
        std::cerr << "Fennow: " << error << '\n';
        return 2;
    }
    QApplication qtApplication(argc, argv);
    auto& application = forms::Application();
    application.Initialize();
    application.SetTitle("Fennow");
    application.CreateForm(burnin::Form1);
    const int result = application.Run();
    forms::ResetApplication(); // the windows go while Qt is still there
    return result;
}
