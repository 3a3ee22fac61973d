// The bench window: the simulated board drawn live, its cabling and faults
// in hand. It watches the bench through the bench's own observers and knows
// nothing of the program that runs on it.
#pragma once

#include "simulator/bench.h"

#include <QWidget>

#include <memory>

namespace benchwindow {

class BenchWindow final : public QWidget {
public:
    explicit BenchWindow(std::shared_ptr<simulator::Bench> bench);
    ~BenchWindow() override;

    // Shows the window beside main, never over it, without taking the
    // keyboard from it. Main may come up after it, placed already: the
    // window is placed again once the window manager has framed both.
    void showBeside(QWidget& main);

    // While shown, the window looks at the bench this often and redraws
    // when it has changed.
    static constexpr int refreshMs = 33;
    // The latest calls it lists.
    static constexpr std::size_t callsShown = 10;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Closing it minimises it: it stays on the task bar, one click from
    // coming back, for as long as the program runs.
    void closeEvent(QCloseEvent* event) override;

private:
    // The operator's first click on the window: from now on it takes the
    // keyboard as any window does.
    void acceptKeyboard();
    void placeBesideMain(const QWidget& main);
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace benchwindow
