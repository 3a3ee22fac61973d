// What a device is, before anything is opened: the kernel's list of terminal
// drivers, sysfs, and the names a port goes by.
#include "tty_probe.h"

#include "descriptor.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::posix {

namespace {

std::string baseName(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One line of the kernel's list of terminal drivers.
struct TtyDriver {
    unsigned major;
    unsigned firstMinor;
    unsigned lastMinor;
    bool port; // serial, or a pseudo-terminal slave
};

// Nothing when the list cannot be read, or holds no driver at all (an empty
// /proc/tty in a container): it then tells nothing.
std::optional<std::vector<TtyDriver>> readTtyDrivers(const std::string& file)
{
    std::ifstream drivers(file);
    if (!drivers)
        return std::nullopt;
    std::vector<TtyDriver> list;
    std::string line;
    while (std::getline(drivers, line)) {
        // name, node, major, minor or first-last, type
        std::istringstream fields(line);
        std::string name;
        std::string node;
        unsigned driverMajor = 0;
        std::string minors;
        std::string type;
        if (!(fields >> name >> node >> driverMajor >> minors >> type))
            continue;
        const char* const end = minors.data() + minors.size();
        unsigned first = 0;
        auto [rest, ec] = std::from_chars(minors.data(), end, first);
        if (ec != std::errc{})
            continue;
        unsigned last = first;
        if (rest != end && *rest == '-' && std::from_chars(rest + 1, end, last).ec != std::errc{})
            continue;
        list.push_back({driverMajor, first, last, type == "serial" || type == "pty:slave"});
    }
    if (list.empty())
        return std::nullopt;
    return list;
}

// Unix98 pseudo-terminal slaves (/dev/pts/<n>): majors 136 to 143 on every
// Linux. devpts does not show them in sysfs.
bool isPtySlaveNode(dev_t device)
{
    return major(device) >= 136 && major(device) <= 143;
}

// What sysfs says of a device number: a terminal (class tty) with hardware
// behind it (a "device" link to a UART, a USB adapter's interface) is a port;
// a terminal without (consoles, /dev/tty, ptmx) and a device of any other
// class are not. Nothing when sysfs has no entry for the number.
std::optional<bool> sysfsSaysPort(dev_t device)
{
    const std::string entry =
        "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char target[4096];
    const ssize_t length = ::readlink((entry + "/subsystem").c_str(), target, sizeof target - 1);
    if (length <= 0)
        return std::nullopt;
    struct stat hardware {};
    return baseName({target, static_cast<std::size_t>(length)}) == "tty" &&
           ::stat((entry + "/device").c_str(), &hardware) == 0;
}

} // namespace

// The list is read once and again only for a device it does not hold (a
// driver loaded since, such as a USB adapter's): the start-up scan of 255
// names then reads it once, not once per port.
bool isPortDevice(dev_t device, const std::string& driverList)
{
    static std::mutex mutex;
    static std::string cachedFrom;
    static std::optional<std::vector<TtyDriver>> cached;
    const unsigned deviceMajor = major(device);
    const unsigned deviceMinor = minor(device);
    const auto find = [&]() -> std::optional<bool> {
        for (const TtyDriver& driver : *cached) {
            if (driver.major == deviceMajor && deviceMinor >= driver.firstMinor &&
                deviceMinor <= driver.lastMinor)
                return driver.port;
        }
        return std::nullopt;
    };
    std::lock_guard lock(mutex);
    if (cached && cachedFrom == driverList) {
        if (const auto port = find())
            return *port;
    }
    cached = readTtyDrivers(driverList);
    cachedFrom = driverList;
    if (!cached)
        return sysfsSaysPort(device).value_or(isPtySlaveNode(device));
    return find().value_or(false);
}

bool isUartNode(dev_t device)
{
    return major(device) == 4 && minor(device) >= 64;
}

bool sysfsSaysNoUart(dev_t device)
{
    const std::string path = "/sys/dev/char/" + std::to_string(major(device)) + ":" +
                             std::to_string(minor(device)) + "/type";
    Fd file(retryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (file.get() < 0)
        return false;
    char text[16];
    const ssize_t got =
        retryInterrupted([&] { return static_cast<int>(::read(file.get(), text, sizeof text)); });
    int type = -1;
    return got > 0 && std::from_chars(text, text + got, type).ec == std::errc{} &&
           type == PORT_UNKNOWN;
}

std::vector<std::string> deviceNames(const std::string& entry, int resolved)
{
    std::vector<std::string> names;
    const auto add = [&names](std::string name) {
        if (!name.empty() && name != "." && name != ".." &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    std::string at = entry;
    char target[4096];
    for (int hop = 0; hop < 40; ++hop) {
        const ssize_t length = ::readlink(at.c_str(), target, sizeof target - 1);
        if (length <= 0)
            break;
        std::string next(target, static_cast<std::size_t>(length));
        if (next.front() != '/') {
            const auto slash = at.rfind('/');
            next = (slash == std::string::npos ? std::string{} : at.substr(0, slash + 1)) + next;
        }
        add(baseName(next));
        at = std::move(next);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(resolved);
    const ssize_t length = ::readlink(self.c_str(), target, sizeof target - 1);
    if (length > 0)
        add(baseName({target, static_cast<std::size_t>(length)}));
    return names;
}

} // namespace platform::posix
