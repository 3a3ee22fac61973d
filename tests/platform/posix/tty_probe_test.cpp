// What the real-device backend takes for a port before anything is opened: the
// kernel's list of terminal drivers, device nodes that are no port, empty UARTs.
#include "posix_backend_fixture.h"
#include "tty_probe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using namespace posixtest;

// Device nodes that are not serial ports, made in the temporary folder so that
// nobody else's opens of the real ones show in the watch. Opening some of them
// does something of its own (/dev/tty is the caller's own terminal, a watchdog
// starts counting), so they must be refused before any open.
struct DeviceNodeCase {
    const char* kind;
    mode_t type;
    unsigned major;
    unsigned minor;
};

const DeviceNodeCase deviceNodeCases[] = {
    {"NullDevice", S_IFCHR, 1, 3},
    {"ControllingTerminal", S_IFCHR, 5, 0},
    {"VirtualConsole", S_IFCHR, 4, 1},
    {"BlockDevice", S_IFBLK, 7, 0},
};

void PrintTo(const DeviceNodeCase& node, std::ostream* out)
{
    *out << node.kind << " (" << node.major << ", " << node.minor << ")";
}

class DeviceNodeTest : public PosixBackendTest,
                       public testing::WithParamInterface<DeviceNodeCase> {};

TEST_P(DeviceNodeTest, IsNotFoundAndNotOpened)
{
    const DeviceNodeCase& node = GetParam();
    const fs::path path = temp_.path() / node.kind;
    if (::mknod(path.c_str(), node.type | 0600, makedev(node.major, node.minor)) != 0)
        GTEST_SKIP() << "cannot make device nodes here (needs CAP_MKNOD): "
                     << std::generic_category().message(errno);
    linkEntry("COM5", path);
    OpenWatch watch(path);
    ASSERT_TRUE(watch.armed());

    expectCom5NotFoundAndNotOpened(&watch);
}

INSTANTIATE_TEST_SUITE_P(Nodes, DeviceNodeTest, testing::ValuesIn(deviceNodeCases),
                         kindName<DeviceNodeCase>);

// A machine whose kernel list of terminal drivers cannot be read (a container
// that hides /proc/tty) or is empty. The pseudo-terminal behind COM1 still
// opens; devices that are no port are refused without being opened.
class NoDriverListTest : public PosixBackendTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        PosixBackendTest::SetUp();
        if (HasFatalFailure())
            return;
        const std::string list = GetParam();
        const fs::path file = temp_.path() / "drivers";
        if (list == "empty")
            writeList(file, "");
        PosixBackend::Config config{comDir().string()};
        config.ttyDrivers = file.string();
        platform::installBackend(std::make_shared<PosixBackend>(config));
    }

    static void writeList(const fs::path& file, const std::string& text)
    {
        std::ofstream(file, std::ios::binary) << text;
    }
};

TEST_P(NoDriverListTest, APseudoTerminalStillOpens)
{
    Port port(com1);
    EXPECT_TRUE(port.isOpen()) << "error " << port.error();
}

// Made as nodes of their own where this user may (root), so that nobody
// else's opens of the real ones show in the watch; elsewhere the real node
// is linked and only the error is checked. Opening /dev/ptmx read-write makes
// a fresh pseudo-terminal, which an open that goes ahead takes for a port.
TEST_P(NoDriverListTest, DevicesThatAreNoPortAreRefusedUnopened)
{
    const struct {
        const char* kind;
        unsigned major;
        unsigned minor;
        const char* real;
    } devices[] = {
        {"NullDevice", 1, 3, "/dev/null"},     {"ZeroDevice", 1, 5, "/dev/zero"},
        {"PtyMultiplexer", 5, 2, "/dev/ptmx"}, {"ControllingTerminal", 5, 0, "/dev/tty"},
        {"VirtualConsole", 4, 1, "/dev/tty1"}, {"PtyMaster", 128, 0, nullptr},
    };
    for (const auto& device : devices) {
        SCOPED_TRACE(device.kind);
        const fs::path node = temp_.path() / device.kind;
        const bool own =
            ::mknod(node.c_str(), S_IFCHR | 0666, makedev(device.major, device.minor)) == 0;
        if (!own && (device.real == nullptr || !fs::exists(device.real))) {
            std::cerr << "note: " << device.kind << " not tried (no device nodes here)\n";
            continue;
        }
        fs::remove(comDir() / "COM5");
        linkEntry("COM5", own ? node : fs::path(device.real));
        std::unique_ptr<OpenWatch> watch;
        if (own) {
            watch = std::make_unique<OpenWatch>(node);
            ASSERT_TRUE(watch->armed());
        }

        expectCom5NotFoundAndNotOpened(watch.get());
    }
}

INSTANTIATE_TEST_SUITE_P(DriverLists, NoDriverListTest, testing::Values("missing", "empty"),
                         [](const testing::TestParamInfo<const char*>& test) {
                             return std::string(test.param) == "empty" ? "Empty" : "Missing";
                         });

// The list the backend is given is the one it goes by: a kernel without the
// pseudo-terminal driver serves no pseudo-terminals as ports.
TEST_F(PosixBackendTest, AListWithoutPseudoTerminalsRefusesThem)
{
    const fs::path file = temp_.path() / "drivers";
    std::ofstream(file) << "serial               /dev/ttyS       4 64-111 serial\n";
    PosixBackend::Config config{comDir().string()};
    config.ttyDrivers = file.string();
    platform::installBackend(std::make_shared<PosixBackend>(config));
    OpenWatch watch(pty_.slave());
    ASSERT_TRUE(watch.armed());

    Port port(com1);

    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.error(), win::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(notOpened(watch));
}

// The list gives each driver one minor or a range of them: every minor of a
// range, its first and its last too, is the driver's, and none beyond (a
// kernel built for 32 UARTs lists 64-95, and /dev/ttyS31 is COM32).
TEST(PortDevices, EachMinorOfADriversRangeIsItsAndNoOther)
{
    TempDir temp;
    const fs::path list = temp.path() / "drivers";
    std::ofstream(list) << "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
                           "serial               /dev/ttyS       4 64-95 serial\n"
                           "unknown              /dev/tty        4 1-63 console\n"
                           "usbserial            /dev/ttyUSB   188 0-511 serial\n"
                           "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
                           "pty_master           /dev/ptm      128 0-1048575 pty:master\n";
    const struct {
        unsigned major;
        unsigned minor;
        bool port;
    } cases[] = {
        {4, 63, false},  {4, 64, true},    {4, 95, true},     {4, 96, false},
        {188, 0, true},  {188, 511, true}, {188, 512, false}, {136, 0, true},
        {128, 0, false}, {5, 0, false},    {5, 1, false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(platform::posix::isPortDevice(makedev(k.major, k.minor), list.string()), k.port)
            << k.major << ":" << k.minor;
    }
}

// Only machines with a /dev/ttyS node that has no UART behind it can show
// this; the kernel reports such ports with UART type 0.
TEST(PosixBackendUart, TtySNodeWithoutAUartIsNotFound)
{
    std::error_code error;
    for (const auto& tty : fs::directory_iterator("/sys/class/tty", error)) {
        const std::string name = tty.path().filename().string();
        if (!name.starts_with("ttyS") || !fs::exists("/dev/" + name))
            continue;
        int type = -1;
        if (!(std::ifstream(tty.path() / "type") >> type) || type != 0)
            continue;

        useComDir("");
        const std::string port = "\\\\.\\COM" + std::to_string(std::stoul(name.substr(4)) + 1);
        Port opened(port);
        EXPECT_FALSE(opened.isOpen()) << port << " (/dev/" << name << ")";
        EXPECT_EQ(opened.error(), win::ERROR_FILE_NOT_FOUND) << port << " (/dev/" << name << ")";
        return;
    }
    GTEST_SKIP() << "no /dev/ttyS port without a UART on this machine";
}

} // namespace
