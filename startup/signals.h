// How a program ends when its station asks it to: the way it ends when the
// operator closes its main window, so that every port is closed through the
// OS layer on the way out.
#pragma once

#include <QObject>

#include <memory>

namespace startup {

// From now on until the object goes, SIGTERM, SIGHUP and SIGINT (kill, the
// closed terminal that started the program, Ctrl+C) close the main window
// instead of killing the process. The handler only writes a byte; the
// window is closed by the message loop. A second signal while the program
// is ending kills it as before. On Windows the system frees a port whichever
// way its process ends, and the object does nothing.
std::unique_ptr<QObject> endOnTerminationSignals();

} // namespace startup
