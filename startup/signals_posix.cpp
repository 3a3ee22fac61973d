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

class EndingSignals final : public QObject {
public:
    EndingSignals(int readEnd, int writeEnd) : readEnd_(readEnd), writeEnd_(writeEnd)
    {
        wakeWriteEnd = writeEnd_;
        notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { end(); });
        // A signal that whoever started the program set to be ignored stays
        // ignored: nohup ignores SIGHUP so that a burn-in outlives the
        // terminal, a shell without job control SIGINT for a job in the
        // background.
        struct sigaction handler {};
        handler.sa_handler = onEndingSignal;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < endingSignals.size(); ++i) {
            ::sigaction(endingSignals[i], nullptr, &inherited_[i]);
            if (inherited_[i].sa_handler != SIG_IGN)
                ::sigaction(endingSignals[i], &handler, nullptr);
        }
    }
    ~EndingSignals() override
    {
        putBackInherited();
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
        // A program that does not end after the first signal ends at the
        // next, as it would without this handler.
        putBackInherited();
        if (forms::TForm* main = forms::Application().MainForm())
            main->Close();
        else
            QCoreApplication::exit(0);
    }

    void putBackInherited()
    {
        for (std::size_t i = 0; i < endingSignals.size(); ++i)
            ::sigaction(endingSignals[i], &inherited_[i], nullptr);
    }

    int readEnd_;
    int writeEnd_;
    QSocketNotifier* notifier_ = nullptr;
    std::array<struct sigaction, endingSignals.size()> inherited_{};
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
