// The platform layer's own tests. Plain C++ without Qt, so that the same
// program also runs as a Windows build under Wine.
#include "platform/Platform.h"

#include <atomic>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

namespace {

int failures = 0;

void check(bool ok, const char *what, int line)
{
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "FAIL line %d: %s\n", line, what);
    }
}

#define CHECK(condition) check((condition), #condition, __LINE__)

using Platform::NativeHandle;

std::string readToEnd(NativeHandle handle)
{
    std::string received;
    char buffer[4096];
    for (;;) {
        const long long count = Platform::readSome(handle, buffer, sizeof buffer);
        if (count <= 0)
            return received;
        received.append(buffer, static_cast<size_t>(count));
    }
}

// A connected TCP pair on the loopback, both ends non-blocking as Qt makes
// its sockets: the accepted end (the server's) and the connecting one.
struct LoopbackPair
{
    NativeHandle accepted = Platform::invalidHandle;
    NativeHandle connecting = Platform::invalidHandle;
};

#ifdef _WIN32
using SocketHandle = SOCKET;
void closeSocket(NativeHandle socket)
{
    ::closesocket(static_cast<SOCKET>(socket));
}
void makeNonBlocking(SocketHandle socket)
{
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
}
#else
using SocketHandle = int;
void closeSocket(NativeHandle socket)
{
    ::close(int(socket));
}
void makeNonBlocking(SocketHandle socket)
{
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}
#endif

bool makeLoopbackPair(LoopbackPair &pair)
{
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
#endif
    const SocketHandle listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    const SocketHandle connecting = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(connecting, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return false;
    const SocketHandle accepted = ::accept(listener, nullptr, nullptr);
    closeSocket(NativeHandle(listener));
    makeNonBlocking(accepted);
    pair = {NativeHandle(accepted), NativeHandle(connecting)};
    return true;
}

void sendText(NativeHandle socket, const char *text)
{
    ::send(static_cast<SocketHandle>(socket), text, int(std::strlen(text)), 0);
}

// What the accepted end finds, looked at until it is not `unlike` (a packet
// on the loopback takes a moment) or a second has passed.
Platform::SocketInput inputOtherThan(NativeHandle socket, Platform::SocketInput unlike)
{
    Platform::SocketInput seen = unlike;
    for (int i = 0; i < 100 && seen == unlike; ++i) {
        seen = Platform::dropSocketInput(socket, 1 << 20);
        if (seen == unlike)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
}

bool goneWithinASecond(NativeHandle socket)
{
    for (int i = 0; i < 100; ++i) {
        if (Platform::socketPeerGone(socket))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Bytes are dropped, a half-close reads as the peer's end without it being
// gone (it still reads what is sent), and a peer that closed is gone once
// something sent to it has been answered with a reset.
void socketPeersAreToldApart()
{
    LoopbackPair pair;
    CHECK(makeLoopbackPair(pair));
    CHECK(Platform::dropSocketInput(pair.accepted, 1 << 20) == Platform::SocketInput::Nothing);
    sendText(pair.connecting, "after the request");
    CHECK(inputOtherThan(pair.accepted, Platform::SocketInput::Nothing) == Platform::SocketInput::Dropped);
    CHECK(!Platform::socketPeerGone(pair.accepted));

    Platform::shutdownSending(pair.connecting);
    CHECK(inputOtherThan(pair.accepted, Platform::SocketInput::Nothing) == Platform::SocketInput::Ended);
    CHECK(!Platform::socketPeerGone(pair.accepted));
    sendText(pair.accepted, "answer");
    char received[16] = {};
    CHECK(::recv(static_cast<SocketHandle>(pair.connecting), received, sizeof received, 0) == 6);

    closeSocket(pair.connecting);
    CHECK(!Platform::socketPeerGone(pair.accepted)); // a close looks like a half-close until written to
    sendText(pair.accepted, "interim");
    CHECK(goneWithinASecond(pair.accepted));
    closeSocket(pair.accepted);
}

void pipeCarriesBytesThenEnds()
{
    NativeHandle readEnd = Platform::invalidHandle;
    NativeHandle writeEnd = Platform::invalidHandle;
    CHECK(Platform::createPipe(readEnd, writeEnd));
    const std::string line = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    CHECK(Platform::writeAll(writeEnd, line.data(), static_cast<long long>(line.size())));
    char buffer[256];
    const long long count = Platform::readSome(readEnd, buffer, sizeof buffer);
    CHECK(count == static_cast<long long>(line.size()));
    CHECK(count > 0 && std::string(buffer, static_cast<size_t>(count)) == line);

    // The writer is gone: the end of the input, and it stays ended.
    Platform::closeHandle(writeEnd);
    CHECK(Platform::readSome(readEnd, buffer, sizeof buffer) == 0);
    CHECK(Platform::readSome(readEnd, buffer, sizeof buffer) == 0);
    Platform::closeHandle(readEnd);
}

// Far more than a pipe holds, so the write only completes in many partial
// writes while the reader, which started on an empty pipe, drains it.
void largeWriteArrivesWhole()
{
    NativeHandle readEnd = Platform::invalidHandle;
    NativeHandle writeEnd = Platform::invalidHandle;
    CHECK(Platform::createPipe(readEnd, writeEnd));
    std::string payload(4 << 20, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 % 251);

    std::string received;
    std::thread reader([&] { received = readToEnd(readEnd); });
    CHECK(Platform::writeAll(writeEnd, payload.data(), static_cast<long long>(payload.size())));
    Platform::closeHandle(writeEnd);
    reader.join();
    CHECK(received.size() == payload.size());
    CHECK(received == payload);
    Platform::closeHandle(readEnd);
}

#ifdef __linux__
// A pipe given a larger buffer takes an answer of several times the default
// 64 KiB before anyone reads it. Its reader waits for the writer to finish,
// and, so that a pipe left at its default size fails here instead of hanging,
// only for so long.
void enlargedPipeTakesALargeAnswerAtOnce()
{
    NativeHandle readEnd = Platform::invalidHandle;
    NativeHandle writeEnd = Platform::invalidHandle;
    CHECK(Platform::createPipe(readEnd, writeEnd));
    Platform::enlargePipeBuffer(writeEnd, 1 << 20);
    const std::string answer(256 * 1024, 'a');

    std::mutex mutex;
    std::condition_variable written;
    bool done = false;
    bool writtenAlone = false;
    std::string received;
    std::thread reader([&] {
        std::unique_lock<std::mutex> lock(mutex);
        writtenAlone = written.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
        lock.unlock();
        received = readToEnd(readEnd);
    });
    CHECK(Platform::writeAll(writeEnd, answer.data(), static_cast<long long>(answer.size())));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    written.notify_one();
    Platform::closeHandle(writeEnd);
    reader.join();
    CHECK(writtenAlone);
    CHECK(received == answer);
    Platform::closeHandle(readEnd);

    // Anything but a pipe is left as it is.
    Platform::enlargePipeBuffer(Platform::invalidHandle, 1 << 20);
}
#endif

// Without the reader a write fails; on POSIX it would end the process with
// SIGPIPE unless the layer had turned that off.
void writeWithoutReaderFails()
{
    NativeHandle readEnd = Platform::invalidHandle;
    NativeHandle writeEnd = Platform::invalidHandle;
    CHECK(Platform::createPipe(readEnd, writeEnd));
    Platform::closeHandle(readEnd);
    const std::string line = "{}\n";
    CHECK(!Platform::writeAll(writeEnd, line.data(), static_cast<long long>(line.size())));
    CHECK(!Platform::writeAll(writeEnd, line.data(), static_cast<long long>(line.size())));
    Platform::closeHandle(writeEnd);
}

// A thread writing into a pipe that nobody reads is let go by the interrupt,
// and every later write given it fails at once.
void interruptEndsABlockedWrite()
{
    NativeHandle readEnd = Platform::invalidHandle;
    NativeHandle writeEnd = Platform::invalidHandle;
    CHECK(Platform::createPipe(readEnd, writeEnd));
    Platform::IoInterrupt interrupt;
    const std::string answer(4 << 20, 'a'); // far more than a pipe holds
    std::atomic<int> result{-1};
    std::thread writer(
        [&] { result = Platform::writeAll(writeEnd, answer.data(), (long long)answer.size(), &interrupt); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    interrupt.raise();
    writer.join();
    CHECK(result == 0);
    CHECK(!Platform::writeAll(writeEnd, "b", 1, &interrupt));
    Platform::closeHandle(writeEnd);
    Platform::closeHandle(readEnd);
}

// A thread waiting for input that never comes is let go by the interrupt, and
// so is every later read given it; input that does come is read as before.
void interruptEndsAWaitingRead()
{
    NativeHandle readEnd = Platform::invalidHandle;
    NativeHandle writeEnd = Platform::invalidHandle;
    CHECK(Platform::createPipe(readEnd, writeEnd));
    Platform::IoInterrupt interrupt;
    char buffer[16];
    CHECK(Platform::writeAll(writeEnd, "ab", 2));
    CHECK(Platform::readSome(readEnd, buffer, sizeof buffer, &interrupt) == 2);

    std::atomic<long long> result{-2};
    std::thread reader([&] { result = Platform::readSome(readEnd, buffer, sizeof buffer, &interrupt); });
    // Whether the reader is already waiting or only about to, the read ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    interrupt.raise();
    reader.join();
    CHECK(result == Platform::readInterrupted);
    CHECK(interrupt.isRaised());
    CHECK(Platform::writeAll(writeEnd, "c", 1));
    CHECK(Platform::readSome(readEnd, buffer, sizeof buffer, &interrupt) == Platform::readInterrupted);
    Platform::closeHandle(writeEnd);
    Platform::closeHandle(readEnd);
}

// Once caught, a stop request leaves the process running and is seen on the
// handle the event loop watches.
void stopRequestsAreCaught()
{
    CHECK(Platform::catchStopRequests(0));
    const NativeHandle handle = Platform::stopRequestHandle();
    CHECK(handle != Platform::invalidHandle);
#ifdef _WIN32
    // The console's events cannot be raised without a console of our own;
    // the event is there and not set.
    CHECK(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0) == WAIT_TIMEOUT);
#else
    pollfd entry{int(handle), POLLIN, 0};
    CHECK(::poll(&entry, 1, 0) == 0);
    CHECK(std::raise(SIGTERM) == 0);
    CHECK(::poll(&entry, 1, 10000) == 1);
    CHECK(std::raise(SIGINT) == 0);
    CHECK(::poll(&entry, 1, 10000) == 1);
#endif
}

void invalidHandleReadsAsEndAndCannotBeWritten()
{
    char buffer[16];
    CHECK(Platform::readSome(Platform::invalidHandle, buffer, sizeof buffer) == 0);
    CHECK(!Platform::writeAll(Platform::invalidHandle, "x", 1));
}

void openFileLimitIsReported()
{
    CHECK(Platform::openFileLimit() > 0);
}

// Copies standard input to standard output through the layer; the scripts
// feed it files and pipes and compare.
int echoStandardInput()
{
    char buffer[64 * 1024];
    for (;;) {
        const long long count = Platform::readSome(Platform::standardInput(), buffer, sizeof buffer);
        if (count <= 0)
            return 0;
        if (!Platform::writeAll(Platform::standardOutput(), buffer, count))
            return 3;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    Platform::prepareProcess();
    if (argc > 1 && std::strcmp(argv[1], "--echo") == 0)
        return echoStandardInput();

    pipeCarriesBytesThenEnds();
    largeWriteArrivesWhole();
    writeWithoutReaderFails();
#ifdef __linux__
    enlargedPipeTakesALargeAnswerAtOnce();
#endif
    invalidHandleReadsAsEndAndCannotBeWritten();
    interruptEndsAWaitingRead();
    interruptEndsABlockedWrite();
    stopRequestsAreCaught();
    openFileLimitIsReported();
    socketPeersAreToldApart();

    if (failures > 0) {
        std::fprintf(stderr, "platform tests: %d check(s) failed\n", failures);
        return 1;
    }
    std::fprintf(stderr, "platform tests: all passed\n");
    return 0;
}
