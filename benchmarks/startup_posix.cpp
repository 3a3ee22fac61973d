// Start-up of PellixTest, from process start to the main window shown with
// its port list built, against a bare Qt Widgets program in the same run.
//
//   startup <PellixTest> <bare_window> [runs]
//
// PellixTest runs once on the simulated bench and once on the real-device
// backend, where it tries all 255 COM names. Each program runs on Qt's
// offscreen platform; the three take turns, and the medians are reported.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

double runOnce(const char* program, const std::vector<std::string>& extraEnvironment)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};

    const auto start = std::chrono::steady_clock::now();
    // Qt's chatter on the offscreen platform would drown the table.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::perror(program);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", program);
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <PellixTest> <bare_window> [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
    unsetenv("PELLIX_SIM");
    const std::vector<std::string> common{"QT_QPA_PLATFORM=offscreen", "PELLIX_QUIT_WHEN_SHOWN=1"};
    std::vector<std::string> onBench = common;
    onBench.push_back("PELLIX_SIM=1");

    // The three programs run in turn, round after round, so that a change of
    // load on a shared machine falls on all of them alike; each round's
    // ratios compare runs made moments apart.
    const auto round = [&] {
        const double bare = runOnce(argv[2], common);
        return std::array<double, 3>{bare, runOnce(argv[1], onBench), runOnce(argv[1], common)};
    };
    round(); // warm the page cache
    std::vector<double> bare, simulated, real, simulatedRatio, realRatio;
    for (int i = 0; i < runs; ++i) {
        const auto [b, s, r] = round();
        bare.push_back(b);
        simulated.push_back(s);
        real.push_back(r);
        simulatedRatio.push_back(s / b);
        realRatio.push_back(r / b);
    }

    std::printf("start-up, median of %d rounds (ratio: median of each round's ratio)\n", runs);
    std::printf("  bare Qt window              %7.1f ms\n", median(bare));
    std::printf("  PellixTest, simulated bench %7.1f ms  ratio %.2f\n", median(simulated),
                median(simulatedRatio));
    std::printf("  PellixTest, real devices    %7.1f ms  ratio %.2f\n", median(real),
                median(realRatio));
    return 0;
}
