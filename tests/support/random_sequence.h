// Running a random operator's sequences on a program: each sequence is text,
// one action a string ("click Go", "fault on heldC", "ticks 7"), run from a
// fresh start until its first fault. A fault is reported with the sequence's
// name (its seed), the step and what went wrong, and shrunk to a short
// sequence printed in the form that a suite's fixed cases keep. The step
// under way is named when the process dies (a sanitizer's report, an abort)
// and when a step hangs.
//
//   PELLIX_RANDOM_RUNS=5000 PELLIX_RANDOM_SEED=1   more sequences (random_runs.h)
//   PELLIX_REPLAY=file                             the sequence of a file, one action a line
#pragma once

#include "random_runs.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

using Sequence = std::vector<std::string>;

// The first thing that went wrong in a run of a sequence.
struct SequenceFault {
    std::size_t step = 0; // counted from 0
    std::string what;
};

// Runs a sequence from a fresh start, up to its first fault; the name (its
// seed, or its fixed case) names the steps for a crash or a hang.
using SequenceRun =
    std::function<std::optional<SequenceFault>(const Sequence&, const std::string& name)>;

// A sequence that once found a fault, as it was shrunk, with what was wrong.
struct FoundBefore {
    const char* what;
    Sequence steps;
};

// The words of an action.
inline std::vector<std::string> wordsOf(const std::string& action)
{
    std::istringstream in(action);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Calls or lines as a message shows them: {"C open", "D open"}.
inline std::string listed(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "\"" : ", \"") + item + "\"";
    return "{" + text + "}";
}

// Watches the steps of a run: a step that does not come back within the
// time given is a hang, and the process ends with the step named, as a
// crash does (a sanitizer's report names the step too).
class StepWatch {
public:
    explicit StepWatch(std::chrono::seconds hangAfter) : hangAfter_(hangAfter)
    {
        watcher_ = std::thread([this] { watch(); });
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(&StepWatch::sayRunningStep);
#endif
    }
    ~StepWatch()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        watcher_.join();
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(nullptr);
#endif
    }
    StepWatch(const StepWatch&) = delete;
    StepWatch& operator=(const StepWatch&) = delete;

    void begin(const std::string& where)
    {
        {
            std::lock_guard lock(mutex_);
            running() = where;
            ++started_;
        }
        changed_.notify_all();
    }
    void end()
    {
        {
            std::lock_guard lock(mutex_);
            running().clear();
            ++started_;
        }
        changed_.notify_all();
    }

private:
    static std::string& running()
    {
        static std::string where;
        return where;
    }
    static void sayRunningStep()
    {
        std::fprintf(stderr, "\nThe random operator's run stopped in: %s\n", running().c_str());
    }

    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            const auto seen = started_;
            const bool stepping = !running().empty();
            if (changed_.wait_for(lock, hangAfter_, [&] { return quit_ || started_ != seen; }) ||
                !stepping)
                continue;
            std::fprintf(stderr, "\nThe random operator's step did not come back in %lld s: %s\n",
                         static_cast<long long>(hangAfter_.count()), running().c_str());
            std::fflush(stderr);
            // Not abort(), which may wait on a box nobody sees under Wine.
            std::_Exit(3);
        }
    }

    const std::chrono::seconds hangAfter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t started_ = 0;
    bool quit_ = false;
    std::thread watcher_;
};

inline std::string asFixedCase(const Sequence& steps)
{
    std::string text;
    for (const std::string& step : steps)
        text += "    \"" + step + "\",\n";
    return text;
}

// How a fault of the GUI thread's time bound begins.
inline constexpr std::string_view heldTooLong = "the GUI thread was held ";

// A sequence does the same on every run, but the time a step takes is also
// the machine's: a program that holds the GUI thread holds it again on a
// replay, a machine too busy to run the test does not. A fault of the time
// bound stands once the replay meets a fault again; `found` is any fault.
template <class Fault, class Replay>
std::optional<Fault> confirmedOnReplay(std::optional<Fault> found, const std::string& name,
                                       Replay replay)
{
    if (!found || !found->what.starts_with(heldTooLong))
        return found;
    const std::string once = found->what;
    found = replay();
    if (!found)
        std::printf("%s: %s once, not on a replay: the machine was busy\n", name.c_str(),
                    once.c_str());
    return found;
}

// Runs a sequence; on a fault, shrinks it and says what to keep.
inline void expectNoFault(const Sequence& steps, const std::string& name, const SequenceRun& run)
{
    const std::optional<SequenceFault> found =
        confirmedOnReplay(run(steps, name), name, [&] { return run(steps, name + ", again"); });
    if (!found)
        return;
    const std::string shrinking = name + ", shrinking";
    const Sequence shortest = shrink<std::string>(
        steps, [&](const Sequence& s) { return run(s, shrinking).has_value(); }, 150);
    const std::optional<SequenceFault> shrunk = run(shortest, shrinking);
    ADD_FAILURE() << name << ", step " << found->step + 1 << " (" << steps.at(found->step)
                  << "): " << found->what << "\nShrunk to " << shortest.size()
                  << " steps, which fail at step " << (shrunk ? shrunk->step + 1 : 0) << ": "
                  << (shrunk ? shrunk->what : "(no longer)") << "\nKeep it as a fixed case:\n"
                  << asFixedCase(shortest);
}

inline std::optional<Sequence> replayedSequence();

// Runs the suite's fixed cases: each must now run clean; and the sequence of
// PELLIX_REPLAY, if it names one.
inline void expectFixed(const std::vector<FoundBefore>& cases, const SequenceRun& run)
{
    if (const auto replayed = replayedSequence())
        expectNoFault(*replayed, "PELLIX_REPLAY", run);
    for (const FoundBefore& found : cases) {
        const std::optional<SequenceFault> fault = run(found.steps, found.what);
        EXPECT_FALSE(fault) << found.what << ": step " << (fault ? fault->step + 1 : 0) << " ("
                            << (fault ? found.steps.at(fault->step) : "")
                            << "): " << (fault ? fault->what : "");
    }
}

// Runs the suite's seeds, or as many as the environment asks for, and stops
// at the first sequence that fails.
inline void expectRandomRunsClean(std::uint64_t firstSeed, int count,
                                  const std::function<Sequence(std::uint64_t)>& draw,
                                  const SequenceRun& run)
{
    const RandomRuns runs = randomRuns(firstSeed, count);
    for (int i = 0; i < runs.count; ++i) {
        const std::uint64_t seed = runs.firstSeed + static_cast<std::uint64_t>(i);
        expectNoFault(draw(seed), "seed " + std::to_string(seed), run);
        if (testing::Test::HasFailure())
            break;
    }
}

// While it lives, the offscreen platform's word on each window brought to
// the front, once a sequence over thousands of them, is not printed.
class QuietRaise {
public:
    QuietRaise()
    {
        previous() = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                if (message.contains(QLatin1String("does not support raise()")))
                    return;
                if (previous())
                    previous()(type, context, message);
            });
    }
    ~QuietRaise() { qInstallMessageHandler(previous()); }
    QuietRaise(const QuietRaise&) = delete;
    QuietRaise& operator=(const QuietRaise&) = delete;

private:
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

// The sequence of the file PELLIX_REPLAY names, one action a line; nothing
// when it names none.
inline std::optional<Sequence> replayedSequence()
{
    const QString file = qEnvironmentVariable("PELLIX_REPLAY");
    if (file.isEmpty())
        return std::nullopt;
    std::ifstream in(file.toStdString());
    Sequence steps;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            steps.push_back(line);
    }
    return steps;
}

} // namespace testsupport
