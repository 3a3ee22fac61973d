// How failures of the system calls on a port reach the operator as Windows
// error codes.
#include "platform/real_ports.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

namespace {

using platform::CallKind;
using platform::systemError;

// One expected translation: a failed call of kind `call` that left `err` behind must come out of
// systemError as `expected`. The kind belongs to the key because one errno can mean different
// things: ENOTTY is ERROR_FILE_NOT_FOUND from Open, ERROR_NOT_SUPPORTED from Lines and
// ERROR_GEN_FAILURE from Io. ROW fills the fields by position, so their order must match the
// macro's.
struct ErrnoCase {
    int err;
    // The errno as spelled in the table, since the number alone can't give back its name; it goes
    // into test names and failure messages.
    const char* errName;
    CallKind call;
    win::DWORD expected;
};

// `#err` takes the argument before macro expansion, so ROW(ENODEV, Io, ...) stores both the number
// and the text "ENODEV". `call` is the bare enumerator name, which the macro qualifies.
#define ROW(err, call, expected)                                                                   \
    ErrnoCase                                                                                      \
    {                                                                                              \
        err, #err, CallKind::call, expected                                                        \
    }

// Each pair of errno spelling and call kind may appear once only, because rowName builds the
// test's name from it and GoogleTest rejects duplicates.
const ErrnoCase errnoCases[] = {
    // The port is not there.
    ROW(ENOENT, Open, win::ERROR_FILE_NOT_FOUND),
    ROW(ENODEV, Open, win::ERROR_FILE_NOT_FOUND),
    ROW(ENXIO, Open, win::ERROR_FILE_NOT_FOUND),
    ROW(ENOTDIR, Open, win::ERROR_FILE_NOT_FOUND),
    ROW(ELOOP, Open, win::ERROR_FILE_NOT_FOUND),
    ROW(ENAMETOOLONG, Open, win::ERROR_FILE_NOT_FOUND),
    ROW(ENOTTY, Open, win::ERROR_FILE_NOT_FOUND),
    // A port that was open and whose adapter has gone.
    ROW(ENODEV, Lines, win::ERROR_DEVICE_NOT_CONNECTED),
    ROW(ENODEV, Io, win::ERROR_DEVICE_NOT_CONNECTED),
    ROW(ENXIO, Lines, win::ERROR_DEVICE_NOT_CONNECTED),
    ROW(ENXIO, Io, win::ERROR_DEVICE_NOT_CONNECTED),
    ROW(EIO, Open, win::ERROR_DEVICE_NOT_CONNECTED),
    ROW(EIO, Lines, win::ERROR_DEVICE_NOT_CONNECTED),
    ROW(EIO, Io, win::ERROR_DEVICE_NOT_CONNECTED),
    ROW(ESHUTDOWN, Io, win::ERROR_DEVICE_NOT_CONNECTED),
    // Held by another program, or not the operator's to use.
    ROW(EACCES, Open, win::ERROR_ACCESS_DENIED),
    ROW(EPERM, Open, win::ERROR_ACCESS_DENIED),
    ROW(EBUSY, Open, win::ERROR_ACCESS_DENIED),
    ROW(EWOULDBLOCK, Open, win::ERROR_ACCESS_DENIED),
    ROW(EPERM, Lines, win::ERROR_ACCESS_DENIED),
    // A driver without modem lines.
    ROW(ENOTTY, Lines, win::ERROR_NOT_SUPPORTED),
    ROW(EINVAL, Lines, win::ERROR_NOT_SUPPORTED),
    ROW(EOPNOTSUPP, Lines, win::ERROR_NOT_SUPPORTED),
    // A bad argument anywhere else.
    ROW(EINVAL, Open, win::ERROR_INVALID_PARAMETER),
    ROW(EINVAL, Io, win::ERROR_INVALID_PARAMETER),
    ROW(ENOTTY, Io, win::ERROR_GEN_FAILURE),
    ROW(ECANCELED, Io, win::ERROR_OPERATION_ABORTED),
    ROW(ECANCELED, Lines, win::ERROR_OPERATION_ABORTED),
    ROW(ENOMEM, Open, win::ERROR_NOT_ENOUGH_MEMORY),
    ROW(ENOMEM, Io, win::ERROR_NOT_ENOUGH_MEMORY),
    ROW(EMFILE, Open, win::ERROR_TOO_MANY_OPEN_FILES),
    ROW(ENFILE, Open, win::ERROR_TOO_MANY_OPEN_FILES),
    // Everything else is a general failure, never success.
    ROW(ERANGE, Open, win::ERROR_GEN_FAILURE),
    ROW(EDOM, Lines, win::ERROR_GEN_FAILURE),
    ROW(EINTR, Io, win::ERROR_GEN_FAILURE),
    ROW(0, Io, win::ERROR_GEN_FAILURE),
    ROW(4095, Open, win::ERROR_GEN_FAILURE),
};

#undef ROW

const char* callName(CallKind call)
{
    switch (call) {
    case CallKind::Open:
        return "Open";
    case CallKind::Lines:
        return "Lines";
    case CallKind::Io:
        return "Io";
    }
    // Reached only by a value outside the three enumerators. With no default label, a compiler can
    // still warn when a new enumerator has no case here.
    return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrnoCase; without it a failing row would print as raw bytes.
void PrintTo(const ErrnoCase& row, std::ostream* out)
{
    *out << row.errName << " from " << callName(row.call) << " -> " << row.expected;
}

// The errno name alone would repeat: ENODEV has three rows, told apart as ENODEV_Open,
// ENODEV_Lines and ENODEV_Io. GoogleTest allows only letters, digits and underscores here.
std::string rowName(const testing::TestParamInfo<ErrnoCase>& test)
{
    return std::string(test.param.errName) + "_" + callName(test.param.call);
}

class ErrnoMapTest : public testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapTest, GivesTheWindowsCode)
{
    const ErrnoCase& row = GetParam();
    EXPECT_EQ(systemError(row.err, row.call), row.expected)
        << row.errName << " from " << callName(row.call);
}

INSTANTIATE_TEST_SUITE_P(Rows, ErrnoMapTest, testing::ValuesIn(errnoCases), rowName);

// A failed call must never leave ERROR_SUCCESS behind as its last error.
TEST(ErrnoMap, NoErrnoReadsAsSuccess)
{
    // Sweeps 0 to 199 for each kind, so errnos without a row are covered too. Zero is included:
    // even a failure that left no errno must read as an error.
    for (const CallKind call : {CallKind::Open, CallKind::Lines, CallKind::Io})
        for (int err = 0; err < 200; ++err)
            EXPECT_NE(systemError(err, call), win::ERROR_SUCCESS)
                << "errno " << err << " from " << callName(call);
}

} // namespace
