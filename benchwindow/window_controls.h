// What the bench window holds: the bench it shows, the controls that show it
// and take the operator's changes, and the refresh that keeps them current.
// Built in build_controls.cpp, filled from the bench in show_bench.cpp, and
// handed the operator's changes in operator_actions.cpp.
#pragma once

#include "benchwindow/bench_window.h"
#include "simulator/bench.h"

#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace benchwindow {

class BoardDrawing;

// The fixtures and jumper settings in the order their buttons and items have.
inline constexpr simulator::Fixture Fixtures[] = {
    simulator::Fixture::None,   simulator::Fixture::Cabling0011, simulator::Fixture::Cabling0101,
    simulator::Fixture::Burnin, simulator::Fixture::Rs232,       simulator::Fixture::Rs422,
    simulator::Fixture::Rs485,  simulator::Fixture::NullModem};
inline constexpr simulator::Jumper Jumpers[] = {simulator::Jumper::Rs232, simulator::Jumper::Rs422,
                                                simulator::Jumper::Rs485};

// The status-error code that a tick of its box sets before one is typed: a
// device that does not work.
inline constexpr const char* DefaultStatusCode = "31";

struct BenchWindow::Parts {
    std::shared_ptr<simulator::Bench> bench;
    QTimer timer;
    std::optional<std::uint64_t> shown; // the bench's change count on show
    bool settling = false;
    bool showing = false; // the controls are being set from the bench
    std::optional<std::tuple<simulator::Fixture, simulator::Jumper, bool, simulator::Faults>>
        shownSettings;
    // The bench's clock against the wall clock, for the times of the calls.
    std::chrono::system_clock::duration wallOffset =
        std::chrono::system_clock::now().time_since_epoch() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            simulator::Clock::now().time_since_epoch());

    BoardDrawing* board = nullptr;
    struct ByteRow {
        QLabel* sent;
        QLabel* lastSent;
        QLabel* received;
        QLabel* lastReceived;
    };
    std::array<ByteRow, simulator::UartCount> bytes{};
    QListWidget* calls = nullptr;
    QButtonGroup* fixtures = nullptr;
    QButtonGroup* jumpers = nullptr;
    QCheckBox* follow = nullptr;
    std::map<std::string, QCheckBox*> faults;
    QCheckBox* statusError = nullptr;
    QLineEdit* statusCode = nullptr;
    QCheckBox* jumperStuck = nullptr;
    QComboBox* stuckAt = nullptr;
    std::map<std::string, QSpinBox*> delays; // milliseconds, by the delay's name
    QLineEdit* faultText = nullptr;

    // Makes the controls in the window and lays them out.
    void build(QWidget& window);
    // Hands what the operator changes in the controls to the bench.
    void takeOperatorChanges(QWidget& window);

    void poll()
    {
        if (shown && *shown == bench->changes() && !settling)
            return;
        show(bench->view(callsShown));
    }

    void show(const simulator::BenchView& view);
    void showBytes(const simulator::BenchView& view);
    void showCalls(const simulator::BenchView& view);
    void showControls(const simulator::BenchView& view);

    // The operator's changes go to the bench at once.
    void changeFaults(const std::function<void(simulator::Faults&)>& change)
    {
        if (!showing)
            bench->changeFaults(change);
    }
};

} // namespace benchwindow
