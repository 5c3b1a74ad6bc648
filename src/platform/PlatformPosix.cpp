#include "platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef __APPLE__
#include <sys/sysctl.h>
#include <sys/syslimits.h>
#endif

namespace {

bool isWouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// A client may hand us descriptors in non-blocking mode (the flag belongs to
// the open file, which a parent can share), so "nothing yet" has to mean
// waiting. select() rather than poll(): macOS poll() fails on terminals.
// Descriptors beyond select()'s set size (never a standard one) use poll().
bool waitUntilReady(int fd, bool forWriting)
{
    for (;;) {
        int ready = 0;
        if (fd < FD_SETSIZE) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            ready =
                ::select(fd + 1, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr, nullptr);
        } else {
            pollfd entry{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
            ready = ::poll(&entry, 1, -1);
        }
        if (ready >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool isClosed(int fd)
{
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

} // namespace

namespace Platform {

void holdClosedStandardStreams()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!isClosed(fd))
            continue;
        // open() takes the lowest free number, which is `fd` when the lower
        // ones are already held; dup2 covers the rest.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void ignoreBrokenPipe()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    rlim_t wanted = limit.rlim_max;
#ifdef __APPLE__
    // macOS refuses a soft limit above the per-process maximum.
    int perProcess = 0;
    size_t size = sizeof perProcess;
    if (::sysctlbyname("kern.maxfilesperproc", &perProcess, &size, nullptr, 0) == 0 && perProcess > 0)
        wanted = std::min<rlim_t>(wanted, static_cast<rlim_t>(perProcess));
#endif
    if (wanted <= limit.rlim_cur)
        return;
    const rlim_t current = limit.rlim_cur;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        return;
#ifdef __APPLE__
    // Older releases refuse anything above OPEN_MAX.
    limit.rlim_cur = std::min<rlim_t>(wanted, OPEN_MAX);
    if (limit.rlim_cur > current)
        ::setrlimit(RLIMIT_NOFILE, &limit);
#endif
    (void)current;
}

bool canOpenFiles(int count)
{
    constexpr int mostAsked = 16;
    int held[mostAsked] = {};
    const int wanted = std::min(count, mostAsked);
    int opened = 0;
    while (opened < wanted) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        held[opened++] = fd;
    }
    for (int i = 0; i < opened; ++i)
        ::close(held[i]);
    return opened == wanted;
}

void keepFreedMemory(long long keptBytes, long long largestHeapBlock)
{
#ifdef __GLIBC__
    // glibc gives the top of its heap back once more than 128 KB lie free
    // there, and raises that mark only after a block large enough to be
    // mapped on its own was freed. Answers a little under that size (a
    // configuration of some tens of kilobytes, held in two or three forms at
    // once) therefore made it give back and fault in the same pages on every
    // call.
    const auto clamp = [](long long bytes) { return int(std::min<long long>(bytes, INT32_MAX)); };
    mallopt(M_MMAP_THRESHOLD, clamp(largestHeapBlock));
    mallopt(M_TRIM_THRESHOLD, clamp(keptBytes));
#else
    (void)keptBytes;
    (void)largestHeapBlock;
#endif
}

void enlargePipeBuffer(NativeHandle handle, long long bytes)
{
#ifdef F_SETPIPE_SZ
    // Fails on anything but a pipe, and above the system's cap for this user;
    // the pipe then keeps its size.
    (void)fcntl(int(handle), F_SETPIPE_SZ, int(std::min<long long>(bytes, INT32_MAX)));
#else
    (void)handle;
    (void)bytes;
#endif
}

void shutdownSending(NativeHandle socket)
{
    ::shutdown(int(socket), SHUT_WR);
}

SocketInput dropSocketInput(NativeHandle socket, long long maxBytes)
{
    char scrap[16 * 1024];
    long long dropped = 0;
    while (dropped < maxBytes) {
        const ssize_t got =
            ::recv(int(socket), scrap, std::size_t(std::min<long long>(sizeof scrap, maxBytes - dropped)),
                   MSG_DONTWAIT);
        if (got > 0) {
            dropped += got;
            continue;
        }
        if (got == 0)
            return SocketInput::Ended;
        if (errno == EINTR)
            continue;
        if (isWouldBlock(errno))
            break;
        return SocketInput::Broken;
    }
    return dropped > 0 ? SocketInput::Dropped : SocketInput::Nothing;
}

bool socketPeerGone(NativeHandle socket)
{
    // A reset (or a close of both directions) shows as a hang-up or an error;
    // a peer that only stopped sending shows neither.
    pollfd watched{int(socket), POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

long long openFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return noOpenFileLimit;
    return static_cast<long long>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(noOpenFileLimit)));
}

NativeHandle standardInput()
{
    return STDIN_FILENO;
}

NativeHandle standardOutput()
{
    return STDOUT_FILENO;
}

long long readSome(NativeHandle handle, char *buffer, long long capacity)
{
    const int fd = static_cast<int>(handle);
    if (capacity <= 0)
        return 0;
    for (;;) {
        const ssize_t count = ::read(fd, buffer, static_cast<size_t>(capacity));
        if (count >= 0)
            return count;
        if (errno == EINTR)
            continue;
        if (isWouldBlock(errno) && waitUntilReady(fd, false))
            continue;
        return 0;
    }
}

bool writeAll(NativeHandle handle, const char *data, long long size)
{
    const int fd = static_cast<int>(handle);
    while (size > 0) {
        const ssize_t count = ::write(fd, data, static_cast<size_t>(size));
        if (count > 0) {
            data += count;
            size -= count;
            continue;
        }
        if (count < 0 && (errno == EINTR || (isWouldBlock(errno) && waitUntilReady(fd, true))))
            continue;
        return false;
    }
    return true;
}

bool createPipe(NativeHandle &readEnd, NativeHandle &writeEnd)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return false;
    for (const int fd : ends)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

void closeHandle(NativeHandle handle)
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}

} // namespace Platform
