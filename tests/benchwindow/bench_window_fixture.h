// A bench window on a fresh simulated bench, found and read as a screen
// reader or a test reads it: by the names of its controls and lamps.
#pragma once

#include "benchwindow/bench_window.h"
#include "simulator/bench.h"
#include "wait.h"

#include <QAccessible>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace testsupport {

// What an accessibility client reads of a widget.
inline QString accessibleText(QWidget* widget, QAccessible::Text what)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(what) : QString();
}

class BenchWindowTest : public testing::Test {
protected:
    void TearDown() override
    {
        window.reset();
        platform::installBackend(nullptr);
    }

    // A bench as PELLIX_SIM's text sets it up, and its window shown.
    void open(const std::string& text = "")
    {
        std::string error;
        const auto config = simulator::parseConfig(text, simulator::Fixture::None, error);
        ASSERT_TRUE(config) << error;
        open(*config);
    }

    void open(const simulator::Config& config)
    {
        window.reset();
        bench = simulator::installBench(config);
        window = std::make_unique<benchwindow::BenchWindow>(bench);
        window->show();
    }

    template <class T = QWidget> T* find(const QString& name) const
    {
        T* found = window->findChild<T*>(name);
        if (found == nullptr) // ends the test with a failure, not a crash
            throw std::runtime_error("no control named " + name.toStdString());
        return found;
    }

    // Whether the window comes to show something, its refresh timer running.
    template <class Predicate> [[nodiscard]] bool shows(Predicate predicate) const
    {
        return waitUntil(predicate, std::chrono::seconds(5));
    }

    // A lamp's state as a screen reader hears it.
    QString lamp(const QString& name) const
    {
        return accessibleText(find(name), QAccessible::Description);
    }

    std::shared_ptr<simulator::Bench> bench;
    std::unique_ptr<benchwindow::BenchWindow> window;
};

} // namespace testsupport
