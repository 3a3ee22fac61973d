// Ports that other programs hold and say so with a UUCP lock file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::posix {

// The UUCP lock files of other programs: "LCK..<name>" in each folder. The id
// of the live process that holds a device by any of its names, if there is
// one. The id is read from the first 128 bytes of the file: white space, the
// digits of the id, then anything; a file of exactly four bytes that is not
// such text holds it as a binary integer (as older programs write it). A lock
// that names a process that has ended is stale and does not count, nor does
// a file that names no process. A lock file that is there but cannot be
// read, and any lock in a folder that exists but that this user may not
// search, counts as held: its owner cannot be told apart from a live one (the
// id is 0 then). Such a folder is reported on standard error, once per folder
// in a process. Nothing in the folders is ever opened but regular files, and
// nothing is changed.
std::optional<pid_t> liveUucpLock(const std::vector<std::string>& folders,
                                  const std::vector<std::string>& names);

} // namespace platform::posix
