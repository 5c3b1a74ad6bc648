#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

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
// With `endOnSignal` a signal ends the wait too (reported as ready: the
// caller looks at why it was woken).
bool waitUntilReady(int fd, bool forWriting, bool endOnSignal = false)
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
        if (ready >= 0 || (errno == EINTR && endOnSignal))
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Waits until `fd` has input or `wake` (when not -1) is readable; false on
// an error that waiting again cannot mend.
bool waitForInputOrWake(int fd, int wake, bool *woken)
{
    *woken = false;
    for (;;) {
        int ready = 0;
        bool inputReady = false;
        if (fd < FD_SETSIZE && wake < FD_SETSIZE) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            if (wake >= 0)
                FD_SET(wake, &set);
            ready = ::select(std::max(fd, wake) + 1, &set, nullptr, nullptr, nullptr);
            if (ready > 0) {
                *woken = wake >= 0 && FD_ISSET(wake, &set);
                inputReady = FD_ISSET(fd, &set);
            }
        } else {
            pollfd entries[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            ready = ::poll(entries, wake >= 0 ? 2 : 1, -1);
            if (ready > 0) {
                *woken = wake >= 0 && entries[1].revents != 0;
                inputReady = entries[0].revents != 0;
            }
        }
        if (ready > 0 && (*woken || inputReady))
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool isClosed(int fd)
{
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

bool makePipe(int ends[2], bool nonBlocking)
{
    if (::pipe(ends) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
        if (nonBlocking)
            ::fcntl(ends[i], F_SETFL, ::fcntl(ends[i], F_GETFL) | O_NONBLOCK);
    }
    return true;
}

// The self-pipe of stop requests: the handler writes a byte, the event loop
// watches the read end.
int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const int saved = errno;
    const char byte = 's';
    // Full or not, the read end is readable: one byte is enough.
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
    errno = saved;
}

// A blocking write() cannot wait on anything else; a signal ends it instead
// (with EINTR, or a partial count). SIGURG is ignored by default, so a stray
// one ends nothing, and its handler, installed without SA_RESTART, does
// nothing but make the system call return.
constexpr int writeInterruptSignal = SIGURG;

void onWriteInterrupt(int) {}

void installWriteInterruptHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action = {};
        action.sa_handler = onWriteInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(writeInterruptSignal, &action, nullptr);
    });
}

} // namespace

struct Platform::IoInterrupt::State
{
    int wake[2] = {-1, -1}; // readable once raised: readers wait on it beside their input
    std::atomic<bool> raised{false};
    std::mutex mutex;
    std::vector<pthread_t> writers; // threads inside a write given this interrupt
};

Platform::IoInterrupt::IoInterrupt() : d(std::make_unique<State>())
{
    makePipe(d->wake, true);
    installWriteInterruptHandler();
}

Platform::IoInterrupt::~IoInterrupt()
{
    for (const int fd : d->wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

void Platform::IoInterrupt::raise()
{
    if (d->raised.exchange(true))
        return;
    const char byte = 'x';
    [[maybe_unused]] const ssize_t written = ::write(d->wake[1], &byte, 1);
    // A writer may have looked at the flag just before it was raised and be
    // about to block: signalled until it has left its write.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        {
            const std::lock_guard<std::mutex> lock(d->mutex);
            if (d->writers.empty())
                return;
            for (const pthread_t writer : d->writers)
                ::pthread_kill(writer, writeInterruptSignal);
        }
        const timespec pause{0, 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

bool Platform::IoInterrupt::isRaised() const
{
    return d->raised.load();
}

namespace {

// Counts the calling thread among the writers of `interrupt` while it lives.
class InterruptibleWrite
{
public:
    explicit InterruptibleWrite(Platform::IoInterrupt *interrupt) : interrupt(interrupt)
    {
        if (!interrupt)
            return;
        const std::lock_guard<std::mutex> lock(interrupt->state().mutex);
        interrupt->state().writers.push_back(::pthread_self());
    }
    ~InterruptibleWrite()
    {
        if (!interrupt)
            return;
        const std::lock_guard<std::mutex> lock(interrupt->state().mutex);
        std::vector<pthread_t> &writers = interrupt->state().writers;
        for (auto it = writers.begin(); it != writers.end(); ++it) {
            if (::pthread_equal(*it, ::pthread_self())) {
                writers.erase(it);
                break;
            }
        }
    }
    bool interrupted() const { return interrupt && interrupt->isRaised(); }

private:
    Platform::IoInterrupt *interrupt;
};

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

NativeHandle standardError()
{
    return STDERR_FILENO;
}

bool catchStopRequests(long long)
{
    if (stopPipe[0] < 0 && !makePipe(stopPipe, true))
        return false;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the handler only tells the event loop.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

NativeHandle stopRequestHandle()
{
    return stopPipe[0];
}

long long readSome(NativeHandle handle, char *buffer, long long capacity, IoInterrupt *interrupt)
{
    const int fd = static_cast<int>(handle);
    const int wake = interrupt ? interrupt->state().wake[0] : -1;
    if (interrupt && interrupt->isRaised())
        return readInterrupted;
    if (capacity <= 0)
        return 0;
    for (;;) {
        // Waiting in select() rather than in read() lets a raised interrupt
        // end the wait.
        if (wake >= 0) {
            bool woken = false;
            if (!waitForInputOrWake(fd, wake, &woken))
                return 0;
            if (woken)
                return readInterrupted;
        }
        const ssize_t count = ::read(fd, buffer, static_cast<size_t>(capacity));
        if (count >= 0)
            return count;
        if (errno == EINTR)
            continue;
        if (isWouldBlock(errno) && (wake >= 0 || waitUntilReady(fd, false)))
            continue;
        return 0;
    }
}

bool writeAll(NativeHandle handle, const char *data, long long size, IoInterrupt *interrupt)
{
    const int fd = static_cast<int>(handle);
    const InterruptibleWrite writing(interrupt);
    while (size > 0) {
        if (writing.interrupted())
            return false;
        const ssize_t count = ::write(fd, data, static_cast<size_t>(size));
        if (count > 0) {
            data += count;
            size -= count;
            continue;
        }
        if (count < 0 &&
            (errno == EINTR || (isWouldBlock(errno) && waitUntilReady(fd, true, interrupt != nullptr))))
            continue;
        return false;
    }
    return true;
}

bool createPipe(NativeHandle &readEnd, NativeHandle &writeEnd)
{
    int ends[2];
    if (!makePipe(ends, false))
        return false;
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
