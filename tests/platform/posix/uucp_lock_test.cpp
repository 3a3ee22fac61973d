// The UUCP lock files other programs leave for the ports they hold: which locks
// count, lock folders an operator may not search, and the opens they refuse.
#include "posix_backend_fixture.h"
#include "uucp_lock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace posixtest;

// The id of a process that has ended (free until the kernel hands it out
// again, far later).
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// As the FHS asks: ten characters, padded, and a newline.
std::string asciiLock(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// As older programs write it.
std::string binaryLock(pid_t pid)
{
    const std::int32_t value = pid;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct LockCase {
    const char* kind;
    // Makes LCK..ttyUSB7 in a folder; gives the process that holds the port,
    // or 0 for a lock that does not count.
    pid_t (*make)(const fs::path& folder, const fs::path& lock);
};

const LockCase lockCases[] = {
    {"AsciiOfALiveProcess",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(::getpid()));
         return ::getpid();
     }},
    // Someone else's process: kill() may not signal it, it is alive all the same.
    {"AsciiOfAnotherUsersProcess",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(1));
         return pid_t{1};
     }},
    {"AsciiUnpadded",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, std::to_string(::getpid()));
         return ::getpid();
     }},
    {"BinaryOfALiveProcess",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, binaryLock(::getpid()));
         return ::getpid();
     }},
    {"AsciiOfAnEndedProcess",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(endedProcess()));
         return pid_t{0};
     }},
    {"BinaryOfAnEndedProcess",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, binaryLock(endedProcess()));
         return pid_t{0};
     }},
    {"Empty",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, "");
         return pid_t{0};
     }},
    {"NotAProcessId",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, "ttyUSB7 in use\n");
         return pid_t{0};
     }},
    // As other tools write them: the id is read as the lock libraries read
    // it, white space, digits, then anything.
    {"LeadingNewline",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, "\n" + asciiLock(::getpid()));
         return ::getpid();
     }},
    {"TrailingNul",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(::getpid()) + std::string(1, '\0'));
         return ::getpid();
     }},
    {"SecondLine",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(::getpid()) + "minicom\n");
         return ::getpid();
     }},
    {"NumberAndMore",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, std::to_string(::getpid()) + "x\n");
         return ::getpid();
     }},
    // Whatever lies past the part that is read changes nothing.
    {"AMegabyteOfBlanksAfter",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(::getpid()) + std::string(1 << 20, ' '));
         return ::getpid();
     }},
    {"AHundredMegabytesOfZerosAfter",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(::getpid()));
         fs::resize_file(lock, 100 << 20); // sparse: no room taken
         return ::getpid();
     }},
    // An id that does not end within the first 128 bytes names no process.
    {"BeyondTheFirst128Bytes",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, std::string(126, ' ') + std::to_string(::getpid()) + "\n");
         return pid_t{0};
     }},
    // kill(-1, 0) would ask about every process there is.
    {"Negative",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, "-1\n");
         return pid_t{0};
     }},
    // Four bytes of text are text: as a binary integer they would name no
    // process the kernel can hand out.
    {"FourBytesOfText",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, "  1\n");
         return pid_t{1};
     }},
    // Opening it to read would wait for a writer for ever.
    {"Fifo",
     [](const fs::path&, const fs::path& lock) {
         ::mkfifo(lock.c_str(), 0600);
         return pid_t{0};
     }},
    // Whoever may write to the folder could point a link anywhere.
    {"LinkToALiveLock",
     [](const fs::path& folder, const fs::path& lock) {
         writeFile(folder / "elsewhere", asciiLock(::getpid()));
         fs::create_symlink(folder / "elsewhere", lock);
         return pid_t{0};
     }},
    {"Directory",
     [](const fs::path&, const fs::path& lock) {
         fs::create_directory(lock);
         return pid_t{0};
     }},
};

void PrintTo(const LockCase& lock, std::ostream* out)
{
    *out << lock.kind;
}

class UucpLockTest : public testing::TestWithParam<LockCase> {
protected:
    TempDir temp_;
};

TEST_P(UucpLockTest, OnlyALiveProcessHoldsThePort)
{
    ASSERT_FALSE(temp_.path().empty());
    const fs::path empty = temp_.path() / "empty";
    const fs::path folder = temp_.path() / "lock";
    fs::create_directory(empty);
    fs::create_directory(folder);
    const pid_t holder = GetParam().make(folder, folder / "LCK..ttyUSB7");

    // Every folder and every name of the device is looked at.
    const auto found =
        platform::posix::liveUucpLock({empty.string(), folder.string()}, {"by-id-name", "ttyUSB7"});

    if (holder != 0) {
        EXPECT_EQ(found, std::optional<pid_t>(holder));
    } else {
        EXPECT_EQ(found, std::nullopt);
    }
    EXPECT_EQ(platform::posix::liveUucpLock({folder.string()}, {"ttyUSB8"}), std::nullopt)
        << "another device's lock";
}

INSTANTIATE_TEST_SUITE_P(LockFiles, UucpLockTest, testing::ValuesIn(lockCases), kindName<LockCase>);

// What a lock folder of a given mode tells each kind of user. A folder the
// user may not search hides its lock files: its ports count as held, with no
// process to name (0), and the program says so once. Root searches every
// folder. Run as root, the test also asks as nobody, in a child process, of a
// folder that belongs to root (as /var/lock does where a distribution sets it
// 0700 or 0750); run as an ordinary user, it asks of the user's own folder.
constexpr pid_t freePort = -1;
constexpr pid_t cannotTell = 0;

struct LockFolderCase {
    const char* kind;
    mode_t mode;
    bool liveLock; // LCK..ttyUSB7 names process 1
    pid_t asRoot;
    pid_t asAnotherUser; // the folder is root's
    pid_t asItsOwner;    // the folder is the user's own
};

const LockFolderCase lockFolderCases[] = {
    {"Open", 0755, false, freePort, freePort, freePort},
    {"OpenWithALiveLock", 0755, true, 1, 1, 1},
    {"OwnerOnly", 0700, false, freePort, cannotTell, freePort},
    {"OwnerOnlyWithALiveLock", 0700, true, 1, cannotTell, 1},
    {"OwnerAndGroup", 0750, false, freePort, cannotTell, freePort},
    // Searching is all it takes; listing the folder is not needed.
    {"SearchOnly", 0711, true, 1, 1, 1},
    {"ListOnly", 0644, false, freePort, cannotTell, cannotTell},
    {"NoAccess", 0000, true, 1, cannotTell, cannotTell},
};

void PrintTo(const LockFolderCase& folder, std::ostream* out)
{
    *out << folder.kind;
}

// What liveUucpLock gave, twice in a row.
struct LockAnswer {
    bool reached = false; // whether the user may reach the folder at all
    pid_t first = freePort;
    pid_t second = freePort;
};

class LockFolderTest : public testing::TestWithParam<LockFolderCase> {
protected:
    TempDir temp_;
};

TEST_P(LockFolderTest, AFolderThatCannotBeSearchedHoldsItsPorts)
{
    const LockFolderCase& row = GetParam();
    ASSERT_FALSE(temp_.path().empty());
    const fs::path folder = temp_.path() / "lock";
    fs::create_directory(folder);
    if (row.liveLock)
        writeFile(folder / "LCK..ttyUSB7", asciiLock(1));
    ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);

    struct View {
        const char* who;
        bool dropToNobody;
        pid_t expected;
    };
    std::vector<View> views;
    if (::geteuid() == 0) {
        views.push_back({"root", false, row.asRoot});
        // nobody must reach the folder to meet its mode.
        ::chmod(temp_.path().c_str(), 0711);
        views.push_back({"nobody, in root's folder", true, row.asAnotherUser});
    } else {
        views.push_back({"its owner", false, row.asItsOwner});
    }

    for (const View& view : views) {
        SCOPED_TRACE(view.who);
        const auto answer = askInChild<LockAnswer>(view.dropToNobody, [&] {
            LockAnswer got;
            got.reached = ::access(temp_.path().c_str(), X_OK) == 0;
            for (pid_t* into : {&got.first, &got.second})
                *into = platform::posix::liveUucpLock({folder.string()}, {"ttyUSB7"})
                            .value_or(freePort);
            return got;
        });
        ASSERT_TRUE(answer.result);
        if (!answer.result->reached) {
            std::cerr << "note: " << view.who << " cannot reach " << temp_.path()
                      << "; not asked\n";
            continue;
        }
        EXPECT_EQ(answer.result->first, view.expected);
        EXPECT_EQ(answer.result->second, view.expected);
        EXPECT_EQ(answer.times("lock folder " + folder.string() + " cannot be read"),
                  view.expected == cannotTell ? 1 : 0)
            << "reported once";
    }
    ::chmod(folder.c_str(), 0700); // for the clean-up
}

INSTANTIATE_TEST_SUITE_P(Modes, LockFolderTest, testing::ValuesIn(lockFolderCases),
                         kindName<LockFolderCase>);

// Through CreateFileA: a port whose lock file names a live process is held
// and is not opened; a stale lock is ignored and left where it is.
TEST_F(PosixBackendTest, APortWithALiveUucpLockIsHeldAndNotOpened)
{
    const fs::path locks = temp_.path() / "locks";
    fs::create_directory(locks);
    platform::installBackend(
        std::make_shared<PosixBackend>(PosixBackend::Config{comDir().string(), {locks.string()}}));
    // COM2 reaches the port through a link of the kind /dev/serial/by-id has;
    // another program may have locked it by that name.
    fs::create_directory(temp_.path() / "by-id");
    fs::create_symlink(pty_.slave(), temp_.path() / "by-id" / "usb-Adapter-port0");
    linkEntry("COM2", temp_.path() / "by-id" / "usb-Adapter-port0");
    const std::string device = fs::path(pty_.slave()).filename().string();

    const struct {
        const char* name;
        std::string lock;
    } cases[] = {{com1, "LCK.." + device},
                 {"\\\\.\\COM2", "LCK.." + device},
                 {"\\\\.\\COM2", "LCK..usb-Adapter-port0"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " with " + k.lock);
        writeFile(locks / k.lock, asciiLock(1));
        {
            OpenWatch watch(pty_.slave());
            ASSERT_TRUE(watch.armed());
            Port port(k.name);
            EXPECT_FALSE(port.isOpen());
            EXPECT_EQ(port.error(), win::ERROR_ACCESS_DENIED);
            EXPECT_TRUE(notOpened(watch));
        }

        writeFile(locks / k.lock, asciiLock(endedProcess()));
        Port port(k.name);
        EXPECT_TRUE(port.isOpen()) << "a stale lock: error " << port.error();
        EXPECT_TRUE(fs::exists(locks / k.lock)) << "another program's file is left alone";
        fs::remove(locks / k.lock);
    }
}

} // namespace
