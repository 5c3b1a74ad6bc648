#pragma once

#include "McpServerProcess.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

// A pipe of the test's own in place of one of the server's output streams,
// as small as a pipe gets (the server may enlarge standard output's), which
// the test reads when it chooses to, or never: a client that does not read
// what it piped. POSIX only; set up before the server starts.
class ChildOutputPipe
{
public:
    ChildOutputPipe(McpServerProcess &server, int childFd)
    {
        if (::pipe(ends) != 0)
            return;
        for (const int fd : ends)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        const int childEnd = ends[1];
        server.process().setChildProcessModifier([childEnd, childFd] { ::dup2(childEnd, childFd); });
    }
    ~ChildOutputPipe()
    {
        for (const int fd : ends) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    ChildOutputPipe(const ChildOutputPipe &) = delete;
    ChildOutputPipe &operator=(const ChildOutputPipe &) = delete;

    bool isValid() const { return ends[0] >= 0; }
    // Once the server runs: only it holds the writing end from then on.
    void serverStarted()
    {
        ::close(ends[1]);
        ends[1] = -1;
    }
    int capacity() const { return ::fcntl(ends[0], F_GETPIPE_SZ); }
    // Written into the pipe and not read yet.
    int bytesHeld() const
    {
        int count = 0;
        return ::ioctl(ends[0], FIONREAD, &count) == 0 ? count : -1;
    }
    // Reads what the pipe holds and brings, until `done` says so of all read
    // so far, or 30 s have passed.
    QByteArray readUntil(const std::function<bool(const QByteArray &)> &done)
    {
        const QDeadlineTimer deadline(30000);
        while (!done(received) && !deadline.hasExpired()) {
            pollfd entry{ends[0], POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            char buffer[65536];
            const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
            if (count <= 0)
                break;
            received.append(buffer, int(count));
        }
        return received;
    }

private:
    int ends[2] = {-1, -1};
    QByteArray received;
};
