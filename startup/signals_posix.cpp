#include "signals.h"

#include "forms/form.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace startup {

namespace {

constexpr std::array<int, 3> endingSignals{SIGTERM, SIGHUP, SIGINT};

// Written by the handler, read by the message loop: the one way from a
// signal handler into the program that is safe.
int wakeWriteEnd = -1;

extern "C" void onEndingSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(wakeWriteEnd, &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : endingSignals)
        ::sigaction(signal, &action, nullptr);
}

class EndingSignals final : public QObject {
public:
    EndingSignals(int readEnd, int writeEnd) : readEnd_(readEnd), writeEnd_(writeEnd)
    {
        wakeWriteEnd = writeEnd_;
        notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { end(); });
        setHandler(onEndingSignal);
    }
    ~EndingSignals() override
    {
        setHandler(SIG_DFL);
        wakeWriteEnd = -1;
        ::close(readEnd_);
        ::close(writeEnd_);
    }
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

private:
    void end()
    {
        char bytes[16];
        while (::read(readEnd_, bytes, sizeof bytes) > 0) {
        }
        notifier_->setEnabled(false);
        // A program that does not end after the first signal ends at the next.
        setHandler(SIG_DFL);
        if (forms::TForm* main = forms::Application().MainForm())
            main->Close();
        else
            QCoreApplication::exit(0);
    }

    int readEnd_;
    int writeEnd_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace

std::unique_ptr<QObject> endOnTerminationSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr; // the signals then end the program as they always have
    return std::make_unique<EndingSignals>(ends[0], ends[1]);
}

} // namespace startup
