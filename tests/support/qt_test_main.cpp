// Test main for suites that drive windows: Qt's offscreen platform unless a
// platform is chosen, and one application object for the whole run.
#include "forms/form.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    forms::ResetApplication(); // the windows go while Qt is still there
    return result;
}
