// The cables of the Windows tests under Wine: pairs of pseudo-terminals that
// Wine reaches as COM ports (the links com<n> of a Wine prefix's dosdevices
// folder), joined so that the bytes written to one port come out of the
// other, as through a null-modem cable without modem lines.
//
//   ptycable <dosdevices folder> <command> [arguments...]
//
// Runs the command with two cables, named in its environment:
//   PELLIX_TEST_JOINED_PORTS=COMa,COMb   a cable
//   PELLIX_TEST_HANGUP_PORTS=COMc,COMd   a cable whose first port hangs up
//       once the second, having been opened, is closed again: the adapter of
//       the first port pulled out, as the test of a hang-up needs it
// and ends with the command's exit status, its links removed. A program of
// the build machine (Linux), not of the Windows build.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// COM numbers that no machine's own serial ports take in a Wine prefix.
constexpr int firstNumber = 40;
constexpr int lastNumber = 250;

struct End {
    int master = -1;
    int slave = -1; // held open by the cable, so the port never looks hung up
    std::string link;
    std::string name;    // COM<n>
    std::string pending; // bytes for this end, not yet taken by its master
};

bool makeEnd(const std::string& folder, End& end, bool holdSlave)
{
    end.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char path[128];
    if (end.master < 0 || ::grantpt(end.master) != 0 || ::unlockpt(end.master) != 0 ||
        ::ptsname_r(end.master, path, sizeof path) != 0)
        return false;
    // Raw from the start: no echo, no line editing, before any port opens.
    const int slave = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return false;
    termios settings{};
    if (::tcgetattr(slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    if (holdSlave)
        end.slave = slave;
    else
        ::close(slave);
    // The first free number; symlink() claims it, so two cables never share one.
    for (int number = firstNumber; number <= lastNumber; ++number) {
        const std::string link = folder + "/com" + std::to_string(number);
        if (::symlink(path, link.c_str()) == 0) {
            end.link = link;
            end.name = "COM" + std::to_string(number);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Links that a cable killed before it could remove them left behind, now
// pointing nowhere: their numbers are free again.
void removeDeadLinks(const std::string& folder)
{
    for (int number = firstNumber; number <= lastNumber; ++number) {
        const std::string link = folder + "/com" + std::to_string(number);
        struct stat info {};
        if (::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
            ::stat(link.c_str(), &info) != 0 && errno == ENOENT)
            ::unlink(link.c_str());
    }
}

// Gives the end's number back and closes it. The link goes first: once the
// master is closed, the link would point nowhere, and a cable starting
// meanwhile would take it for one left behind, remove it and claim its
// number, and the link removed later would be that cable's.
void release(End& end)
{
    if (!end.link.empty())
        ::unlink(end.link.c_str());
    end.link.clear();
    if (end.master >= 0)
        ::close(end.master);
    if (end.slave >= 0)
        ::close(end.slave);
    end.master = end.slave = -1;
}

struct Cable {
    std::array<End, 2> ends;
    bool hangsUp = false;   // end 0 hangs up when end 1 is closed
    bool farOpened = false; // end 1 has been opened since
    bool alive = true;
};

// Moves what one master gives to the other end.
bool pump(End& from, End& to)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(from.master, buffer, sizeof buffer);
        if (got > 0) {
            to.pending.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        return got == 0 || errno == EAGAIN || errno == EIO;
    }
}

void flush(End& end)
{
    while (!end.pending.empty()) {
        const ssize_t put = ::write(end.master, end.pending.data(), end.pending.size());
        if (put <= 0)
            return;
        end.pending.erase(0, static_cast<std::size_t>(put));
    }
}

bool hungUp(int master)
{
    pollfd fd{master, 0, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLHUP) != 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <dosdevices folder> <command> [arguments...]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    removeDeadLinks(folder);
    std::array<Cable, 2> cables;
    cables[1].hangsUp = true;
    for (Cable& cable : cables) {
        for (int side = 0; side < 2; ++side) {
            if (!makeEnd(folder, cable.ends[side], !(cable.hangsUp && side == 1))) {
                std::perror("ptycable: making a pseudo-terminal port");
                return 2;
            }
        }
    }
    const auto names = [](const Cable& c) { return c.ends[0].name + "," + c.ends[1].name; };
    ::setenv("PELLIX_TEST_JOINED_PORTS", names(cables[0]).c_str(), 1);
    ::setenv("PELLIX_TEST_HANGUP_PORTS", names(cables[1]).c_str(), 1);

    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        std::perror("ptycable: starting the command");
        _exit(127);
    }
    ::signal(SIGINT, SIG_IGN); // the command decides how an interrupt ends it

    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR))
            break;
        std::vector<pollfd> fds;
        bool watching = false;
        for (Cable& cable : cables) {
            if (!cable.alive)
                continue;
            End& far = cable.ends[1];
            if (cable.hangsUp && !cable.farOpened) {
                // A port that nobody has opened shows as hung up: looked at
                // again after the nap below, not waited on.
                if (hungUp(far.master)) {
                    watching = true;
                } else {
                    cable.farOpened = true;
                }
            }
            if (cable.hangsUp && cable.farOpened && hungUp(far.master)) {
                release(cable.ends[0]);
                release(far);
                cable.alive = false;
                continue;
            }
            for (End& end : cable.ends) {
                if (&end == &far && cable.hangsUp && !cable.farOpened)
                    continue;
                short events = POLLIN;
                if (!end.pending.empty())
                    events |= POLLOUT;
                fds.push_back({end.master, events, 0});
            }
        }
        ::poll(fds.data(), fds.size(), watching ? 2 : 20);
        for (Cable& cable : cables) {
            if (!cable.alive)
                continue;
            pump(cable.ends[0], cable.ends[1]);
            pump(cable.ends[1], cable.ends[0]);
            flush(cable.ends[0]);
            flush(cable.ends[1]);
        }
    }
    for (Cable& cable : cables) {
        for (End& end : cable.ends)
            release(end);
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
