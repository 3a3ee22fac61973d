// A program started as its executable starts it, on a display with a window
// manager (the suite runs under Xvfb and jwm; the Windows build's under Wine,
// drawn through Wine's X11 driver): the bench window opens beside the main
// window without taking the keyboard from it until the operator clicks it,
// closing it only hides it, and
// closing the main window still ends the program. On Windows the text is in
// the face Windows names for its dialogs.
#include "startup/startup.h"

#include "forms/form.h"
#include "wait.h"

#include <QApplication>
#include <QByteArray>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// The Qt platform that shows windows on the desktop.
#if defined(_WIN32)
constexpr const char* desktopPlatform = "windows";
#else
constexpr const char* desktopPlatform = "xcb";
#endif

bool onADisplay()
{
#if defined(_WIN32)
    return true; // Windows always has its desktop
#else
    return std::getenv("DISPLAY") != nullptr;
#endif
}

class MainWindow : public forms::TForm {
public:
    MainWindow() : TForm("MainWindow")
    {
        SetCaption("Test program");
        SetOuterSize(429, 428);
        SetPosition(forms::TPosition::poScreenCenter);
    }
};

QWidget* benchWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowTitle() == "Pellix bench")
            return window;
    }
    return nullptr;
}

class OnADisplay : public testing::Test {
protected:
    void SetUp() override
    {
        if (!onADisplay())
            GTEST_SKIP() << "no X display: this suite runs under xvfb-run";
        qunsetenv("QT_QPA_PLATFORM");
    }
    void TearDown() override { qunsetenv("PELLIX_SIM"); }

    // Runs the program on the bench that text sets up; once its main window
    // is up, whileRunning looks at it (and closes it, which ends the run).
    int run(const char* text, std::function<void(QWidget& main)> whileRunning)
    {
        qputenv("PELLIX_SIM", QByteArray(text));
        char name[] = "program";
        char* argv[] = {name, nullptr};
        int argc = 1;
        MainWindow* main = nullptr;
        return startup::run(argc, argv,
                            {"Test program", "test-program", simulator::Fixture::None,
                             [&] {
                                 forms::Application().CreateForm(main);
                                 QTimer::singleShot(0, [&] {
                                     whileRunning(*main->widget());
                                     main->Close();
                                 });
                             },
                             nullptr});
    }
};

TEST_F(OnADisplay, TheBenchWindowOpensBesideTheMainWindow)
{
    bool looked = false;
    EXPECT_EQ(run("1",
                  [&](QWidget& main) {
                      ASSERT_EQ(QGuiApplication::platformName(), desktopPlatform);
                      ASSERT_TRUE(testsupport::waitUntil([] {
                          return benchWindow() && benchWindow()->isVisible();
                      })) << "no bench window";
                      QWidget* bench = benchWindow();
                      // Placed again once framed: wait that out.
                      testsupport::runFor(std::chrono::milliseconds(400));
                      EXPECT_TRUE(main.isVisible());
                      EXPECT_FALSE(bench->frameGeometry().intersects(main.frameGeometry()))
                          << "over the main window";
                      EXPECT_TRUE(testsupport::waitUntil([&] { return main.isActiveWindow(); },
                                                         std::chrono::seconds(5)))
                          << "the main window has not the keyboard";
                      EXPECT_FALSE(bench->isActiveWindow()) << "took the keyboard";
                      // The operator clicks it: now it takes the keyboard.
                      QTest::mouseClick(bench, Qt::LeftButton, {}, QPoint(5, 5));
                      EXPECT_TRUE(testsupport::waitUntil([&] { return bench->isActiveWindow(); },
                                                         std::chrono::seconds(5)))
                          << "a click did not give it the keyboard";
                      bench->close();
                      EXPECT_TRUE(bench->isMinimized()) << "closed, it waits on the task bar";
                      bench->showNormal();
                      EXPECT_TRUE(testsupport::waitUntil([&] { return !bench->isMinimized(); }))
                          << "and comes back from there";
                      testsupport::runFor(std::chrono::milliseconds(50));
                      EXPECT_TRUE(main.isVisible()) << "closing the bench window closed more";
                      looked = true;
                  }),
              0);
    EXPECT_TRUE(looked) << "the program ended before its main window closed";
}

#if defined(_WIN32)
TEST_F(OnADisplay, TheTextIsInTheFaceWindowsNamesForItsDialogs)
{
    bool looked = false;
    EXPECT_EQ(run("window=off",
                  [&](QWidget& main) {
                      // Not a face Qt falls back on because that one is missing.
                      const QFontInfo face(main.font());
                      EXPECT_TRUE(face.exactMatch())
                          << main.font().family().toStdString() << " is drawn as "
                          << face.family().toStdString();
                      looked = true;
                  }),
              0);
    EXPECT_TRUE(looked);
}
#endif

TEST_F(OnADisplay, WindowOffKeepsItShut)
{
    bool looked = false;
    EXPECT_EQ(run("window=off;fixture=0011",
                  [&](QWidget& main) {
                      EXPECT_TRUE(main.isVisible());
                      testsupport::runFor(std::chrono::milliseconds(100));
                      EXPECT_EQ(benchWindow(), nullptr);
                      looked = true;
                  }),
              0);
    EXPECT_TRUE(looked);
}

} // namespace
