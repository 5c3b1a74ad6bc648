#include "platform/Platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

HANDLE toHandle(Platform::NativeHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

bool isUsable(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

Platform::NativeHandle standardHandle(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return isUsable(handle) ? reinterpret_cast<Platform::NativeHandle>(handle) : Platform::invalidHandle;
}

// A console holds UTF-16 text; ReadFile and WriteFile would convert it from
// and to the console's code page, which mangles everything that is not ASCII.
bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// ReadFile and WriteFile count in DWORD; larger requests go in pieces.
constexpr long long maxTransfer = 1 << 20;

// How long a pipe in non-blocking mode is left alone before it is tried again.
constexpr DWORD nonBlockingRetryMs = 5;

// UTF-8 of console input not handed out yet, and a high surrogate whose low
// half has not been read yet. Only the I/O thread reads the console.
std::string pendingConsoleBytes;
wchar_t carriedSurrogate = 0;

long long readConsole(HANDLE handle, char *buffer, long long capacity)
{
    while (pendingConsoleBytes.empty()) {
        wchar_t text[4096];
        DWORD offset = 0;
        if (carriedSurrogate != 0) {
            text[0] = carriedSurrogate;
            carriedSurrogate = 0;
            offset = 1;
        }
        DWORD count = 0;
        if (!ReadConsoleW(handle, text + offset, DWORD(sizeof text / sizeof text[0]) - offset, &count,
                          nullptr) ||
            count == 0)
            return 0;
        count += offset;
        // Ctrl+Z at the start of a line is how a console user ends the input.
        if (text[0] == 0x1A)
            return 0;
        if (IS_HIGH_SURROGATE(text[count - 1]))
            carriedSurrogate = text[--count];
        if (count == 0)
            continue;
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, int(count), nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            return 0;
        pendingConsoleBytes.resize(size_t(size));
        WideCharToMultiByte(CP_UTF8, 0, text, int(count), pendingConsoleBytes.data(), size, nullptr, nullptr);
    }
    const size_t count = std::min(pendingConsoleBytes.size(), size_t(capacity));
    std::memcpy(buffer, pendingConsoleBytes.data(), count);
    pendingConsoleBytes.erase(0, count);
    return static_cast<long long>(count);
}

bool writeConsole(HANDLE handle, const char *data, long long size)
{
    constexpr long long pieceBytes = 64 * 1024;
    while (size > 0) {
        // Cut between UTF-8 sequences, never inside one.
        long long piece = std::min(size, pieceBytes);
        while (piece > 0 && piece < size && (static_cast<unsigned char>(data[piece]) & 0xC0) == 0x80)
            --piece;
        if (piece == 0)
            piece = std::min(size, pieceBytes);
        const int wide = MultiByteToWideChar(CP_UTF8, 0, data, int(piece), nullptr, 0);
        if (wide <= 0)
            return false;
        std::wstring text(size_t(wide), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, data, int(piece), text.data(), wide);
        const wchar_t *next = text.data();
        DWORD left = DWORD(wide);
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, next, left, &written, nullptr) || written == 0)
                return false;
            next += written;
            left -= written;
        }
        data += piece;
        size -= piece;
    }
    return true;
}

// Set by the console's control handler; watched by the event loop.
HANDLE stopEvent = nullptr;
std::atomic<long long> closeGrace{0};

BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SetEvent(stopEvent);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process once this returns: holding it here
        // gives the orderly stop the time to end the process itself.
        SetEvent(stopEvent);
        Sleep(DWORD(closeGrace.load()));
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// A read or write that is to end early is synchronous I/O of its thread,
// which CancelSynchronousIo() ends; the threads are known while they wait.
struct Platform::IoInterrupt::State
{
    std::atomic<bool> raised{false};
    std::mutex mutex;
    std::vector<HANDLE> threads; // inside a read or write given this interrupt
};

Platform::IoInterrupt::IoInterrupt() : d(std::make_unique<State>()) {}

Platform::IoInterrupt::~IoInterrupt() = default;

void Platform::IoInterrupt::raise()
{
    if (d->raised.exchange(true))
        return;
    // A thread may have looked at the flag just before it was raised and be
    // about to start its read or write: cancelling goes on until it has left.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        {
            const std::lock_guard<std::mutex> lock(d->mutex);
            if (d->threads.empty())
                return;
            for (const HANDLE thread : d->threads)
                CancelSynchronousIo(thread);
        }
        Sleep(1);
    }
}

bool Platform::IoInterrupt::isRaised() const
{
    return d->raised.load();
}

namespace {

// Counts the calling thread among those waiting on `interrupt` while it lives.
class InterruptibleIo
{
public:
    explicit InterruptibleIo(Platform::IoInterrupt *interrupt) : interrupt(interrupt)
    {
        if (!interrupt)
            return;
        thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
        if (!thread)
            return;
        const std::lock_guard<std::mutex> lock(interrupt->state().mutex);
        interrupt->state().threads.push_back(thread);
    }
    ~InterruptibleIo()
    {
        if (!thread)
            return;
        {
            const std::lock_guard<std::mutex> lock(interrupt->state().mutex);
            std::vector<HANDLE> &threads = interrupt->state().threads;
            threads.erase(std::find(threads.begin(), threads.end(), thread));
        }
        CloseHandle(thread);
    }
    bool interrupted() const { return interrupt && interrupt->isRaised(); }

private:
    Platform::IoInterrupt *interrupt;
    HANDLE thread = nullptr;
};

} // namespace

namespace Platform {

void holdClosedStandardStreams()
{
    // A process started without standard handles (by a GUI program or a
    // service) reads the end of input and writes into nothing, as on POSIX.
    const struct
    {
        DWORD which;
        DWORD access;
    } streams[] = {
        {STD_INPUT_HANDLE, GENERIC_READ},
        {STD_OUTPUT_HANDLE, GENERIC_WRITE},
        {STD_ERROR_HANDLE, GENERIC_WRITE},
    };
    for (const auto &stream : streams) {
        if (isUsable(GetStdHandle(stream.which)))
            continue;
        const HANDLE nullDevice = CreateFileW(L"NUL", stream.access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (isUsable(nullDevice))
            SetStdHandle(stream.which, nullDevice);
    }
}

void ignoreBrokenPipe()
{
    // Windows has no such signal: a write to a pipe whose reader is gone
    // already fails with ERROR_NO_DATA or ERROR_BROKEN_PIPE.
}

void raiseOpenFileLimit()
{
    // Files and sockets are kernel handles, of which a process may hold
    // millions; there is no smaller limit to raise.
}

void keepFreedMemory(long long, long long)
{
    // The process heap keeps freed blocks for reuse on its own terms.
}

void enlargePipeBuffer(NativeHandle, long long)
{
    // A pipe's buffer is set by whoever creates it.
}

bool canOpenFiles(int)
{
    // Handles are not a small per-process table on Windows.
    return true;
}

void shutdownSending(NativeHandle socket)
{
    ::shutdown(static_cast<SOCKET>(socket), SD_SEND);
}

SocketInput dropSocketInput(NativeHandle socket, long long maxBytes)
{
    char scrap[16 * 1024];
    long long dropped = 0;
    while (dropped < maxBytes) {
        // The sockets this is used on are non-blocking (Qt makes them so).
        const int got = ::recv(static_cast<SOCKET>(socket), scrap,
                               int(std::min<long long>(sizeof scrap, maxBytes - dropped)), 0);
        if (got > 0) {
            dropped += got;
            continue;
        }
        if (got == 0)
            return SocketInput::Ended;
        const int error = WSAGetLastError();
        if (error == WSAEINTR)
            continue;
        if (error == WSAEWOULDBLOCK)
            break;
        return SocketInput::Broken;
    }
    return dropped > 0 ? SocketInput::Dropped : SocketInput::Nothing;
}

bool socketPeerGone(NativeHandle socket)
{
    // Windows reports a peer that only ended its sending side as a hang-up
    // too, so only an error (a reset) or a pending socket error tells it gone.
    WSAPOLLFD watched{};
    watched.fd = static_cast<SOCKET>(socket);
    watched.events = POLLWRNORM;
    const int ready = WSAPoll(&watched, 1, 0);
    if (ready > 0 && (watched.revents & (POLLERR | POLLNVAL)) != 0)
        return true;
    int error = 0;
    int length = sizeof error;
    return getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error),
                      &length) == 0 &&
           error != 0;
}

long long openFileLimit()
{
    return noOpenFileLimit;
}

NativeHandle standardInput()
{
    return standardHandle(STD_INPUT_HANDLE);
}

NativeHandle standardOutput()
{
    return standardHandle(STD_OUTPUT_HANDLE);
}

NativeHandle standardError()
{
    return standardHandle(STD_ERROR_HANDLE);
}

bool catchStopRequests(long long closeGraceMs)
{
    closeGrace = std::max(0LL, closeGraceMs);
    if (!stopEvent)
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return stopEvent && SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

NativeHandle stopRequestHandle()
{
    return stopEvent ? reinterpret_cast<NativeHandle>(stopEvent) : invalidHandle;
}

long long readSome(NativeHandle nativeHandle, char *buffer, long long capacity, IoInterrupt *interrupt)
{
    const HANDLE handle = toHandle(nativeHandle);
    const InterruptibleIo reading(interrupt);
    if (reading.interrupted())
        return readInterrupted;
    if (capacity <= 0 || !isUsable(handle))
        return 0;
    if (isConsole(handle)) {
        const long long count = readConsole(handle, buffer, capacity);
        return reading.interrupted() ? readInterrupted : count;
    }
    const DWORD wanted = DWORD(std::min(capacity, maxTransfer));
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(handle, buffer, wanted, &count, nullptr)) {
            if (reading.interrupted())
                return readInterrupted;
            // An empty pipe in non-blocking mode; ERROR_BROKEN_PIPE (the
            // writer is gone) and every other error end the input.
            if (GetLastError() == ERROR_NO_DATA) {
                Sleep(nonBlockingRetryMs);
                continue;
            }
            return 0;
        }
        // An empty read ends the input, as the C runtime has it: a file at
        // its end reads so, and so does a pipe under Wine.
        return reading.interrupted() ? readInterrupted : count;
    }
}

bool writeAll(NativeHandle nativeHandle, const char *data, long long size, IoInterrupt *interrupt)
{
    const HANDLE handle = toHandle(nativeHandle);
    const InterruptibleIo writing(interrupt);
    if (!isUsable(handle) || writing.interrupted())
        return false;
    if (size > 0 && isConsole(handle))
        return writeConsole(handle, data, size) && !writing.interrupted();
    while (size > 0) {
        DWORD count = 0;
        if (!WriteFile(handle, data, DWORD(std::min(size, maxTransfer)), &count, nullptr) ||
            writing.interrupted())
            return false;
        if (count == 0) {
            // A full pipe in non-blocking mode takes nothing and reports
            // success; anything else taking nothing will not take more later.
            if (GetFileType(handle) != FILE_TYPE_PIPE)
                return false;
            Sleep(nonBlockingRetryMs);
            continue;
        }
        data += count;
        size -= count;
    }
    return true;
}

bool createPipe(NativeHandle &readEnd, NativeHandle &writeEnd)
{
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!CreatePipe(&reading, &writing, nullptr, 0))
        return false;
    readEnd = reinterpret_cast<NativeHandle>(reading);
    writeEnd = reinterpret_cast<NativeHandle>(writing);
    return true;
}

void closeHandle(NativeHandle handle)
{
    if (isUsable(toHandle(handle)))
        CloseHandle(toHandle(handle));
}

} // namespace Platform
