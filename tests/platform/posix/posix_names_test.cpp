// How the real-device backend finds the device of a COM name: the names it
// refuses, the COM folder and its entries, and the /dev/ttyS nodes after them.
#include "posix_backend_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace posixtest;

// Names that are not \\.\COM<n>, run in a COM folder holding an entry for
// every way of misreading them; all of them are the port, which must not be
// opened. {slave} stands for the pseudo-terminal's path, {entry} for the
// path of the COM1 entry.
class RefusedNameTest : public PosixBackendTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        PosixBackendTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* decoy :
             {"COM0", "COM01", "COM3", "COM3x", "COM", "COM-1", "COM+1", "COM1 ", "x"})
            linkEntry(decoy, pty_.slave());
        fs::create_symlink(pty_.slave(), temp_.path() / "x");
    }

    std::string name() const
    {
        std::string text = GetParam();
        for (const auto& [mark, value] :
             {std::pair<std::string, std::string>{"{slave}", pty_.slave()},
              std::pair<std::string, std::string>{"{entry}", (comDir() / "COM1").string()}}) {
            if (const auto at = text.find(mark); at != std::string::npos)
                text.replace(at, mark.size(), value);
        }
        return text;
    }
};

TEST_P(RefusedNameTest, IsNotFoundAndOpensNothing)
{
    const std::string portName = name();
    OpenWatch watch(pty_.slave());
    ASSERT_TRUE(watch.armed());

    Port port(portName);

    EXPECT_FALSE(port.isOpen()) << "'" << portName << "'";
    EXPECT_EQ(port.error(), win::ERROR_FILE_NOT_FOUND) << "'" << portName << "'";
    EXPECT_FALSE(watch.sawOpen()) << "'" << portName << "' opened the port";
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         testing::Values("\\\\.\\COM0", "\\\\.\\COM01", "\\\\.\\COM-1",
                                         "\\\\.\\COM+1", "\\\\.\\COM3x", "\\\\.\\COM",
                                         "\\\\.\\COM1 ", "\\\\.\\COM4294967297", "COM1", "x",
                                         "../x", "\\\\.\\..\\x", "/dev/ttyS0", "{slave}", "{entry}",
                                         ""));

TEST_F(PosixBackendTest, PortWithNoEntryAndNoTtySNodeIsNotFound)
{
    ASSERT_FALSE(fs::exists("/dev/ttyS3999"));
    for (const std::string& dir :
         {comDir().string(), (temp_.path() / "missing").string(), std::string{}}) {
        useComDir(dir);
        Port port("\\\\.\\COM4000");
        EXPECT_FALSE(port.isOpen()) << "COM folder '" << dir << "'";
        EXPECT_EQ(port.error(), win::ERROR_FILE_NOT_FOUND) << "COM folder '" << dir << "'";
    }
}

TEST_F(PosixBackendTest, ResolvesComEntriesBeforeTtySNodes)
{
    // An adapter that was unplugged leaves its link behind; that name must
    // still mean that adapter and not the UART port of the same number.
    linkEntry("COM7", temp_.path() / "ttyUSB-unplugged");
    const PosixBackend withFolder({comDir().string()});
    EXPECT_EQ(withFolder.devicePath(1), (comDir() / "COM1").string());
    EXPECT_EQ(withFolder.devicePath(7), (comDir() / "COM7").string());
    EXPECT_EQ(withFolder.devicePath(2), "/dev/ttyS1");
    EXPECT_EQ(PosixBackend({(temp_.path() / "missing").string()}).devicePath(3), "/dev/ttyS2");
    EXPECT_EQ(PosixBackend({""}).devicePath(12), "/dev/ttyS11");
}

// What an operator meets in a COM folder that cannot be searched.
struct ComFolderAnswer {
    bool reached = false;  // whether the user may reach the folder at all
    bool pathless = false; // COM1 resolves to no device at all
    int notFound = 0;      // names that answered 2
    int firstOther = 0;    // the first COM number that answered otherwise
    DWORD itsAnswer = 0;
};

// PellixTest offers every name whose open does not answer 2. A COM folder the
// operator may not search hides which names it holds: they count as absent,
// not as ports that cannot be opened, and not as the UART ports of the same
// numbers either. Root searches every folder and opens COM1; an operator (run
// as root, the test asks as nobody too) finds no port, and is told why once.
TEST_F(PosixBackendTest, AComFolderThatCannotBeSearchedHasNoPorts)
{
    ASSERT_EQ(::chmod(comDir().c_str(), 0), 0);
    struct View {
        const char* who;
        bool dropToNobody;
    };
    std::vector<View> views;
    if (::geteuid() == 0) {
        Port port(com1);
        EXPECT_TRUE(port.isOpen()) << "root: error " << port.error();
        // nobody must reach the folder to meet its mode.
        ::chmod(temp_.path().c_str(), 0711);
        views.push_back({"nobody", true});
    } else {
        views.push_back({"its owner", false});
    }

    for (const View& view : views) {
        SCOPED_TRACE(view.who);
        const auto answer = askInChild<ComFolderAnswer>(view.dropToNobody, [&] {
            ComFolderAnswer got;
            got.reached = ::access(temp_.path().c_str(), X_OK) == 0;
            got.pathless = PosixBackend({comDir().string()}).devicePath(1).empty();
            for (int number = 1; number <= 255; ++number) {
                const Port port("\\\\.\\COM" + std::to_string(number));
                if (port.error() == win::ERROR_FILE_NOT_FOUND) {
                    ++got.notFound;
                } else if (got.firstOther == 0) {
                    got.firstOther = number;
                    got.itsAnswer = port.error();
                }
            }
            return got;
        });
        ASSERT_TRUE(answer.result);
        if (!answer.result->reached) {
            std::cerr << "note: " << view.who << " cannot reach " << temp_.path()
                      << "; not asked\n";
            continue;
        }
        EXPECT_TRUE(answer.result->pathless) << "no fall back to /dev/ttyS0";
        EXPECT_EQ(answer.result->notFound, 255)
            << "COM" << answer.result->firstOther << " answered " << answer.result->itsAnswer;
        EXPECT_EQ(answer.times("COM folder " + comDir().string() + " cannot be read"), 1)
            << answer.said;
    }
    ::chmod(comDir().c_str(), 0700); // for the clean-up
}

TEST(PosixBackendConfig, ComFolderComesFromTheEnvironment)
{
    const char* const saved = std::getenv("PELLIX_COM_DIR");
    const std::string previous = saved != nullptr ? saved : "";

    ::setenv("PELLIX_COM_DIR", "/srv/bench/ports", 1);
    EXPECT_EQ(PosixBackend::Config::fromEnvironment().comDir, "/srv/bench/ports");
    ::unsetenv("PELLIX_COM_DIR");
    EXPECT_EQ(PosixBackend::Config::fromEnvironment().comDir, "");

    if (saved != nullptr)
        ::setenv("PELLIX_COM_DIR", previous.c_str(), 1);
}

} // namespace
