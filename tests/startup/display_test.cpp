// A program started as its executable starts it, on a display with a window
// manager (the suite runs under Xvfb and jwm; the Windows build's under Wine,
// drawn through Wine's X11 driver): the bench window opens beside the main
// window without taking the keyboard from it until the operator clicks it,
// closing it only hides it, and closing the main window still ends the
// program; its logs are in a fixed-pitch face. On Windows the text is in
// the face Windows names for its dialogs. A fatal error is read by the
// operator before the program ends, nothing of the program going on
// meanwhile (on Windows in a box, which needs the display).
#include "startup/startup.h"

#include "forms/form.h"
#include "forms/timer.h"
#include "wait.h"

#include <QApplication>
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QtGlobal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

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

// Tells of each key pressed in this program, with the widget it went to.
class KeyWatch : public QObject {
public:
    explicit KeyWatch(std::function<void(QWidget*)> seen) : seen_(std::move(seen))
    {
        qApp->installEventFilter(this);
    }
    ~KeyWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType())
            seen_(static_cast<QWidget*>(watched));
        return false;
    }

private:
    std::function<void(QWidget*)> seen_;
};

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
                      // Placed again once framed (later on a loaded machine):
                      // wait that out.
                      testsupport::runFor(std::chrono::milliseconds(400));
                      EXPECT_TRUE(main.isVisible());
                      EXPECT_TRUE(testsupport::waitUntil(
                          [&] { return !bench->frameGeometry().intersects(main.frameGeometry()); },
                          std::chrono::seconds(5)))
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

// What the window manager says, asked through xdotool (an X program, which
// the Windows build under Wine starts as Wine starts a program of the host:
// its output through a file, moved into place once whole, since Wine does
// not wait for such a program); empty when it does not answer in time.
std::string askTheWindowManager(const QString& question)
{
    const QString answer = QString("/tmp/pellix-wm-answer-%1-%2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(QDateTime::currentMSecsSinceEpoch());
    const QString command =
        "xdotool " + question + " >" + answer + ".part 2>&1; mv " + answer + ".part " + answer;
#if defined(_WIN32)
    QProcess::startDetached("Z:/bin/sh", {"-c", command});
    QFile file("Z:" + answer);
#else
    QProcess::startDetached("/bin/sh", {"-c", command});
    QFile file(answer);
#endif
    if (!testsupport::waitOffTheLoop([&] { return file.exists(); }, std::chrono::seconds(10)))
        return {};
    std::string text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll()).trimmed().toStdString();
    file.remove();
    return text;
}

// At start the main window is the active one as the window manager marks it
// (its frame), and has the keys: the operator's Space goes where the marked
// frame says. Qt's own idea of the active window does not tell: under Wine
// it is the window Windows activated, whichever frame the manager marks.
TEST_F(OnADisplay, AtStartTheMainWindowIsActiveAndHasTheKeys)
{
    bool looked = false;
    EXPECT_EQ(run("1",
                  [&](QWidget& main) {
                      ASSERT_TRUE(testsupport::waitUntil([] {
                          return benchWindow() && benchWindow()->isVisible();
                      })) << "no bench window";
                      testsupport::runFor(std::chrono::milliseconds(400)); // framed and placed
                      std::string active;
                      EXPECT_TRUE(testsupport::waitUntil(
                          [&] {
                              active = askTheWindowManager("getactivewindow getwindowname");
                              return active == main.windowTitle().toStdString();
                          },
                          std::chrono::seconds(5)))
                          << "the window manager marks '" << active << "' as active";

                      QWidget* keyWentTo = nullptr;
                      KeyWatch watch([&](QWidget* receiver) { keyWentTo = receiver->window(); });
                      askTheWindowManager("key x");
                      EXPECT_TRUE(testsupport::waitUntil([&] { return keyWentTo != nullptr; },
                                                         std::chrono::seconds(5)))
                          << "no key came";
                      EXPECT_EQ(keyWentTo, &main)
                          << "the key went to "
                          << (keyWentTo ? keyWentTo->windowTitle().toStdString() : "nobody");
                      looked = true;
                  }),
              0);
    EXPECT_TRUE(looked);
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

// The bench window's call log, fault text and bytes in hex line up in
// columns, in the face the window asks for: on Windows not one that Qt put
// in its stead because that one is missing (under Wine without Courier New,
// a serif face). Fontconfig does not call every monospaced face fixed-pitch
// (Debian's Noto Sans Mono, which has a few wide signs): what the operator
// sees is that every sign of these texts takes the same width.
void expectFixedPitch(const QWidget& log)
{
    const QFontInfo face(log.font());
    SCOPED_TRACE(log.objectName().toStdString() + " asks for " + log.font().family().toStdString() +
                 ", drawn in " + face.family().toStdString());
    const QFontMetrics metrics(log.font());
    QString otherWidths;
    for (const QChar sign : QString("0123456789ABCDEF :.=-,iIlmMW")) {
        if (metrics.horizontalAdvance(sign) != metrics.horizontalAdvance('0'))
            otherWidths += sign;
    }
    EXPECT_EQ(otherWidths.toStdString(), "") << "signs not as wide as a 0";
#if defined(_WIN32)
    EXPECT_TRUE(face.fixedPitch());
    EXPECT_EQ(face.family().toStdString(), log.font().family().toStdString()) << "a stand-in";
#endif
}

TEST_F(OnADisplay, TheBenchWindowsLogsAreInAFixedPitchFace)
{
    bool looked = false;
    EXPECT_EQ(run("1",
                  [&](QWidget&) {
                      ASSERT_TRUE(testsupport::waitUntil([] {
                          return benchWindow() && benchWindow()->isVisible();
                      })) << "no bench window";
                      for (const char* name : {"calls", "fault text", "A last sent"}) {
                          const QWidget* log = benchWindow()->findChild<QWidget*>(name);
                          ASSERT_NE(log, nullptr) << name;
                          expectFixedPitch(*log);
                      }
                      looked = true;
                  }),
              0);
    EXPECT_TRUE(looked);
}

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

// A fatal error (the log unable to unpack its lines) in a program at work: a
// burn-in's window timer driving the board every 10 ms, and threads of its
// own. Where the program has no standard error stream (a Windows program
// started from the Start menu), the report is a box: the test reads it,
// watches the program under it, and presses OK itself.
namespace fatal {

constexpr const char* first = "The log could not unpack its lines 0 to 4095";
constexpr const char* second = "The log could not unpack its lines 4096 to 8191";

std::atomic<int> ticks{0};
std::atomic<bool> reportSeen{false};
std::atomic<bool> secondRaised{false};

struct Case {
    const char* name;
    bool firstFromThread;  // else from the timer's first tick
    bool secondFromTimer;  // at any later tick
    bool secondFromThread; // once the report is up
};

#if defined(_WIN32)
// This process's message boxes on the screen. The class name is the
// window's own: reading it sends no message to a thread held still.
std::vector<HWND> boxesShown()
{
    std::vector<HWND> boxes;
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            char name[16] = {};
            GetClassNameA(window, name, sizeof name);
            if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
                std::string(name) == "#32770")
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

// Writes what the operator would see of the report and of the program under
// it, then presses OK. Never waits unbounded: a report that does not come,
// or a program that does not end, ends the run with a line saying so.
void watchTheReport(const Case& k)
{
    using namespace std::chrono_literals;
    std::vector<HWND> boxes;
    if (!testsupport::waitOffTheLoop([&] { return !(boxes = boxesShown()).empty(); }, 30s)) {
        std::cerr << "no report came up" << std::endl;
        std::_Exit(1);
    }
    const HWND box = boxes.front();
    char caption[128] = {}, text[256] = {};
    GetWindowTextA(box, caption, sizeof caption);
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text); // the text of a message box
    std::cerr << "report shown: " << caption << ": " << text << std::endl;
    const int ticksBefore = ticks;
    reportSeen = true;
    if (k.secondFromThread && !testsupport::waitOffTheLoop([] { return secondRaised.load(); }, 10s))
        std::cerr << "the second error was not raised" << std::endl;
    // Time for ticks, a second box, or Qt ending the program to show.
    std::this_thread::sleep_for(1500ms);
    std::cerr << "ticks under the report: " << ticks - ticksBefore
              << "; reports shown: " << boxesShown().size() << ";" << std::endl;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    std::cerr << "closed by the test" << std::endl;
    std::this_thread::sleep_for(30s);
    std::cerr << "the program went on after its report" << std::endl;
    std::_Exit(1);
}
#endif

void runTheBurnIn(const Case& k)
{
#if defined(_WIN32)
    SetStdHandle(STD_ERROR_HANDLE, nullptr); // as started from the Start menu
    std::thread(watchTheReport, k).detach();
#endif
    qputenv("PELLIX_SIM", QByteArray("window=off"));
    char name[] = "Fennow";
    char* argv[] = {name, nullptr};
    int argc = 1;
    static std::unique_ptr<forms::TTimer> timer;
    MainWindow* main = nullptr;
    startup::run(argc, argv,
                 {"Fennow", "", simulator::Fixture::Burnin,
                  [&] {
                      forms::Application().CreateForm(main);
                      timer = std::make_unique<forms::TTimer>("PollTime");
                      timer->SetInterval(10);
                      timer->OnTimer = [k](forms::TObject*) {
                          if (++ticks > 1) {
                              if (k.secondFromTimer)
                                  qFatal("%s", second);
                              return;
                          }
                          if (k.secondFromThread) {
                              std::thread([] {
                                  (void)testsupport::waitOffTheLoop(
                                      [] { return reportSeen.load(); }, std::chrono::seconds(30));
                                  secondRaised = true;
                                  qFatal("%s", second);
                              }).detach();
                          }
                          if (k.firstFromThread)
                              std::thread([] { qFatal("%s", first); }).detach();
                          else
                              qFatal("%s", first);
                      };
                  },
                  nullptr});
}

class FatalErrorDeathTest : public OnADisplay {};

TEST_F(FatalErrorDeathTest, TheOperatorReadsTheFirstWithNothingGoingOnUnderIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Case cases[] = {
        {"the timer fails, and again at its next tick", false, true, false},
        {"the timer fails, and another thread meanwhile", false, false, true},
        {"another thread fails while the timer runs", true, false, false},
    };
    const auto read = testing::HasSubstr(std::string("Fennow: ") + first);
#if defined(_WIN32)
    const auto told = testing::AllOf(read, testing::HasSubstr("ticks under the report: 0;"),
                                     testing::HasSubstr("reports shown: 1;"),
                                     testing::HasSubstr("closed by the test"));
#else
    const auto told = read; // on the standard error stream, and the program ends
#endif
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_DEATH(runTheBurnIn(k), told);
    }
}

} // namespace fatal

} // namespace
