// The bench shown in the window's controls: the board drawn, the bytes on the
// lines, the latest calls, and the cabling and faults as they stand.
#include "board_drawing.h"
#include "window_controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStringList>

namespace benchwindow {

using simulator::BenchView;

namespace {

QString hex(const std::string& bytes)
{
    QStringList parts;
    // Each byte becomes two digits, so bytes 10 and 255 give "0A FF"; no bytes give an empty text.
    // The cast matters where char is signed: 255 would otherwise be taken as -1.
    for (const char byte : bytes)
        parts << QString("%1").arg(static_cast<unsigned char>(byte), 2, 16, QChar('0')).toUpper();
    return parts.join(' ');
}

} // namespace

void BenchWindow::Parts::show(const BenchView& view)
{
    // Setting a control fires the same signal as the operator's click. While this flag is up, the
    // fixture, jumper and follow handlers do not hand the value back to the bench, so it has to
    // stay up until the last control is set.
    showing = true;
    board->setView(view);
    showBytes(view);
    showCalls(view);
    // The controls move only when the cabling or the faults have.
    const auto settings = std::tuple(view.fixture, view.jumperSet, view.follow, view.faults);
    // Empty before the first view, so the controls are set at least once.
    if (!shownSettings || *shownSettings != settings)
        showControls(view);
    shownSettings = settings;
    showing = false;
    shown = view.changes;
    settling = view.settling;
}

void BenchWindow::Parts::showBytes(const BenchView& view)
{
    // A label whose value is unchanged is left alone, along with any selection the operator has
    // made in it.
    const auto set = [](QLabel* label, const QString& value) {
        if (label->text() != value)
            label->setText(value);
    };
    for (int uart = 0; uart < simulator::UartCount; ++uart) {
        const BenchView::Port& port = view.ports[uart];
        set(bytes[uart].sent, QString::number(port.sent));
        set(bytes[uart].lastSent, hex(port.lastSent));
        set(bytes[uart].received, QString::number(port.received));
        set(bytes[uart].lastReceived, hex(port.lastReceived));
    }
}

void BenchWindow::Parts::showCalls(const BenchView& view)
{
    // One row per call, newest at the bottom: rows are rewritten in place,
    // which costs far less than laying out a text anew.
    while (calls->count() > static_cast<int>(view.calls.size()))
        delete calls->takeItem(0);
    // After the two loops there is one row for each call, so item(i) below is never null. Surplus
    // rows went from the top; takeItem gives up ownership, hence the delete there.
    while (calls->count() < static_cast<int>(view.calls.size()))
        calls->addItem(QString());
    for (std::size_t i = 0; i < view.calls.size(); ++i) {
        const BenchView::CallEntry& call = view.calls[i];
        // The call's time counts from its own clock's epoch, and wallOffset carries it over to the
        // wall clock's: 5 s with an offset of 1000 s gives 1005000 ms, then shown as local time.
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                call.time.time_since_epoch()) +
            wallOffset);
        const QString line = QDateTime::fromMSecsSinceEpoch(wall.count()).toString("hh:mm:ss.zzz") +
                             "  " + QString::fromStdString(call.text);
        QListWidgetItem* row = calls->item(static_cast<int>(i));
        if (row->text() != line)
            row->setText(line);
    }
    calls->scrollToBottom();
}

// Called from show, with the showing flag up, since nearly every line here can fire a handler.
void BenchWindow::Parts::showControls(const BenchView& view)
{
    for (int i = 0; i < static_cast<int>(std::size(Fixtures)); ++i) {
        // Checking the match is enough: the group is exclusive and unchecks the button that was
        // on.
        if (Fixtures[i] == view.fixture)
            fixtures->button(i)->setChecked(true);
    }
    for (int i = 0; i < static_cast<int>(std::size(Jumpers)); ++i) {
        if (Jumpers[i] == view.jumperSet)
            jumpers->button(i)->setChecked(true);
    }
    follow->setChecked(view.follow);
    for (const auto& [name, box] : faults)
        box->setChecked(simulator::faultFlag(view.faults, name));
    statusError->setChecked(view.faults.statusError.has_value());
    const QString code =
        view.faults.statusError ? QString::number(*view.faults.statusError) : QString();
    // With no error in force the typed code stays, ready for the box to be ticked again. A field
    // with the focus is not overwritten while the operator is typing in it.
    if (view.faults.statusError && statusCode->text() != code && !statusCode->hasFocus())
        statusCode->setText(code);
    jumperStuck->setChecked(view.faults.jumperStuck.has_value());
    // When the jumper is not stuck, the list keeps its last choice.
    if (view.faults.jumperStuck) {
        for (int i = 0; i < static_cast<int>(std::size(Jumpers)); ++i) {
            if (Jumpers[i] == *view.faults.jumperStuck)
                stuckAt->setCurrentIndex(i);
        }
    }
    for (const auto& [name, box] : delays) {
        const auto ms = static_cast<int>(
            simulator::delay(view.faults, name).value_or(std::chrono::milliseconds(0)).count());
        // Not under the operator's typing.
        if (box->value() != ms && !box->hasFocus())
            box->setValue(ms);
    }
    const QString listed = "fault=" + QString::fromStdString(simulator::faultsText(view.faults));
    // Setting the text drops the selection and moves the cursor, so it is done only on a change.
    if (faultText->text() != listed)
        faultText->setText(listed);
}

} // namespace benchwindow
