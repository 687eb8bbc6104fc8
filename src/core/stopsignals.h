/*
 * A signal handler writes one byte into a non-blocking pipe whose read end the event loop watches,
 * and the loop calls drain() to empty it. The pipe is static so the handler, which gets no object,
 * can reach it.
 */
#pragma once

// SIGINT and SIGTERM become a readable pipe that an event loop watches, so a program that
// runs until stopped (vaskctl monitor, the console) ends cleanly.

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vask {

class StopSignals
{
public:
    StopSignals()
    {
        // On failure no handler is installed, ok() stays false and fd() gives -1. Non-blocking
        // means the handler's write never stalls and drain's reads end once the pipe is empty.
        if (::pipe2(pipeFds(), O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, &m_oldInt);
        ::sigaction(SIGTERM, &sa, &m_oldTerm);
        m_ok = true;
    }
    ~StopSignals()
    {
        if (!m_ok)
            return;
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
        ::close(pipeFds()[0]);
        ::close(pipeFds()[1]);
        pipeFds()[0] = pipeFds()[1] = -1;
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    bool ok() const { return m_ok; }
    int fd() const { return pipeFds()[0]; }
    void drain()
    {
        char buf[16];
        while (::read(pipeFds()[0], buf, sizeof(buf)) > 0) {
        }
    }

private:
    static int *pipeFds()
    {
        static int fds[2] = {-1, -1};
        return fds;
    }
    static void onSignal(int)
    {
        const char c = 1;
        // The result is ignored: if the pipe is full, a byte is already waiting, so the stop is
        // not lost.
        [[maybe_unused]] const ssize_t n = ::write(pipeFds()[1], &c, 1);
    }

    bool m_ok = false;
    struct sigaction m_oldInt = {};
    struct sigaction m_oldTerm = {};
};

} // namespace vask
