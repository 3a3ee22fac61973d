// The operator's changes in the bench window's controls, handed to the bench
// at once: the fixture, the jumper, following the cabling prompts, and the
// faults.
#include "window_controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace benchwindow {

using simulator::Faults;

namespace {

// The status-error code typed, if it is one.
std::optional<simulator::DWORD> typedCode(const QString& typed)
{
    const std::string digits = typed.toStdString();
    simulator::DWORD code = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
        code > simulator::largestStatusError)
        return std::nullopt;
    return code;
}

} // namespace

void BenchWindow::Parts::takeOperatorChanges(QWidget& window)
{
    for (const auto& [name, box] : faults) {
        QObject::connect(box, &QCheckBox::toggled, &window, [this, fault = name](bool on) {
            changeFaults([&](Faults& f) {
                simulator::setFaultFlag(f, fault, on);
                // A fault ticked clears the one it contradicts.
                if (on)
                    simulator::setFaultFlag(f, simulator::contradictingFault(fault), false);
            });
        });
    }
    QObject::connect(fixtures, &QButtonGroup::idToggled, &window, [this](int id, bool checked) {
        if (checked && !showing)
            bench->setFixture(Fixtures[id]);
    });
    QObject::connect(jumpers, &QButtonGroup::idToggled, &window, [this](int id, bool checked) {
        if (checked && !showing)
            bench->setJumper(Jumpers[id]);
    });
    QObject::connect(follow, &QCheckBox::toggled, &window, [this](bool on) {
        if (!showing)
            bench->setFollow(on);
    });
    const auto setStatusError = [this] {
        const auto code = typedCode(statusCode->text());
        changeFaults([&](Faults& f) {
            if (!statusError->isChecked())
                f.statusError.reset();
            else if (code)
                f.statusError = *code;
        });
    };
    QObject::connect(statusError, &QCheckBox::toggled, &window, [this, setStatusError](bool on) {
        if (on && !typedCode(statusCode->text()) && !showing)
            statusCode->setText(DefaultStatusCode);
        setStatusError();
    });
    // A code counts once typed (Return, or the focus moves on), not digit by
    // digit; one that is no code gives way to the one in force.
    QObject::connect(statusCode, &QLineEdit::editingFinished, &window, [this, setStatusError] {
        if (!typedCode(statusCode->text())) {
            const auto inForce = bench->faults().statusError;
            statusCode->setText(inForce ? QString::number(*inForce) : DefaultStatusCode);
        }
        setStatusError();
    });
    const auto setJumperStuck = [this] {
        changeFaults([&](Faults& f) {
            if (jumperStuck->isChecked())
                f.jumperStuck = Jumpers[std::max(0, stuckAt->currentIndex())];
            else
                f.jumperStuck.reset();
        });
    };
    QObject::connect(jumperStuck, &QCheckBox::toggled, &window, setJumperStuck);
    QObject::connect(stuckAt, &QComboBox::currentIndexChanged, &window, setJumperStuck);
    for (const auto& [name, box] : delays) {
        QObject::connect(box, &QSpinBox::valueChanged, &window, [this, delay = name](int ms) {
            changeFaults(
                [&](Faults& f) { simulator::setDelay(f, delay, std::chrono::milliseconds(ms)); });
        });
    }
}

} // namespace benchwindow
