// Test main for suites that drive windows: Qt's offscreen platform unless a
// platform is chosen, Qt's messages on standard error where the run shows
// them (a Windows program without a console would hand them to a debugger),
// and one application object for the whole run.
#include "forms/form.h"

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    qputenv("QT_FORCE_STDERR_LOGGING", QByteArray("1"));
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    forms::ResetApplication(); // the windows go while Qt is still there
    return result;
}
