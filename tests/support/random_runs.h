// Seeded random sequences of actions for the suites that look for the orders
// nobody scripted: which seeds a run takes, a small generator whose numbers
// are the same on every system, and the shrinking of a sequence that fails
// to a short one that still fails, to be kept as a fixed case.
//
// The suites run a few seeds; a longer run takes its count and first seed
// from the environment:
//   PELLIX_RANDOM_RUNS=5000 PELLIX_RANDOM_SEED=1 build/asan/tests/forms/forms_tests
//       --gtest_filter='*Random*'
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace testsupport {

struct RandomRuns {
    std::uint64_t firstSeed;
    int count;
};

// The seeds a suite runs: its own few unless the environment asks for more.
inline RandomRuns randomRuns(std::uint64_t firstSeed, int count)
{
    bool ok = false;
    const qulonglong seed = qEnvironmentVariable("PELLIX_RANDOM_SEED").toULongLong(&ok);
    if (ok)
        firstSeed = seed;
    const int runs = qEnvironmentVariableIntValue("PELLIX_RANDOM_RUNS", &ok);
    if (ok && runs > 0)
        count = runs;
    return {firstSeed, count};
}

// The standard's engine, whose numbers are fixed for a seed everywhere (the
// distributions of the library are not), and the few draws the suites need.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // 0 to n - 1; 0 when n is not positive.
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(engine_() % static_cast<unsigned>(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T> const T& pick(const std::vector<T>& items)
    {
        return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
    }
    // An index into weights, each as likely as its weight.
    int weighted(const std::vector<int>& weights)
    {
        int total = 0;
        for (int w : weights)
            total += w;
        int at = below(total);
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (at < weights[i])
                return static_cast<int>(i);
            at -= weights[i];
        }
        return 0;
    }
    std::uint64_t next() { return engine_(); }

private:
    std::mt19937_64 engine_;
};

// Drops pieces of a failing sequence while it still fails: halves first,
// then ever smaller pieces down to single steps, until no step can go. What
// is left is a short sequence for a person to read and to keep as a case.
template <class Step>
std::vector<Step> shrink(std::vector<Step> steps,
                         const std::function<bool(const std::vector<Step>&)>& fails,
                         int attemptsAtMost = 400)
{
    std::size_t piece = std::max<std::size_t>(1, steps.size() / 2);
    int attempts = 0;
    while (attempts < attemptsAtMost) {
        bool dropped = false;
        for (std::size_t at = 0; at < steps.size() && attempts < attemptsAtMost;) {
            std::vector<Step> shorter;
            shorter.reserve(steps.size());
            shorter.insert(shorter.end(), steps.begin(), steps.begin() + static_cast<long>(at));
            const std::size_t end = std::min(steps.size(), at + piece);
            shorter.insert(shorter.end(), steps.begin() + static_cast<long>(end), steps.end());
            ++attempts;
            if (fails(shorter)) {
                steps = std::move(shorter);
                dropped = true;
            } else {
                at += piece;
            }
        }
        if (piece == 1 && !dropped)
            break;
        if (!dropped)
            piece = std::max<std::size_t>(1, piece / 2);
    }
    return steps;
}

} // namespace testsupport
