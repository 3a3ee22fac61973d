// PellixTest: the guided acceptance test of a Pellix board.
#include "MainUnit.h"

#include "simulator/bench.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv)
{
    std::string error;
    if (!simulator::selectBackendFromEnvironment(simulator::Fixture::None, error)) {
        std::cerr << "PellixTest: " << error << '\n';
        return 2;
    }
    QApplication qtApplication(argc, argv);
    auto& application = forms::Application();
    application.Initialize();
    application.SetTitle("PellixTest");
    boardtest::FollowPromptsOnBench();
    boardtest::CreateForms();
    const int result = application.Run();
    forms::ResetApplication(); // the windows go while Qt is still there
    return result;
}
