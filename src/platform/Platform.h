#pragma once

#include <cstdint>
#include <memory>

// All operating-system code of the server, behind one small interface with
// one implementation per system (PlatformPosix.cpp, PlatformWindows.cpp).
// Plain C++ on purpose: without Qt, the Windows file can be compiled and
// tested with a cross compiler on any build machine.
namespace Platform {

// A file descriptor on POSIX, a HANDLE on Windows.
using NativeHandle = std::intptr_t;
constexpr NativeHandle invalidHandle = -1;

// Reported by openFileLimit() when nothing limits open files.
constexpr long long noOpenFileLimit = INT64_MAX;

// Everything the process needs before any library opens a file or a socket:
// holdClosedStandardStreams(), ignoreBrokenPipe(), raiseOpenFileLimit().
void prepareProcess();

// Standard input, output or error closed at start is replaced by the null
// device. Otherwise the next file opened would take its number: a socket or
// an event notifier would be read as input or receive log lines.
void holdClosedStandardStreams();

// A write to a pipe or socket whose reader is gone fails with an error
// instead of ending the process.
void ignoreBrokenPipe();

// Raises the soft limit of open files as far as the system allows, so that
// many clients cannot starve the server's own files and threads.
void raiseOpenFileLimit();

// The limit of open files in force now, or noOpenFileLimit.
long long openFileLimit();

// Whether `count` more files could be opened right now. Some work cannot fail
// gracefully without spare descriptors (a name lookup starts a thread whose
// wake-up descriptor, when it cannot be made, aborts the process), so it asks
// first and reports a failure instead.
bool canOpenFiles(int count);

// Lets the C library keep up to `keptBytes` of freed memory for the next
// allocations, and serve blocks of up to `largestHeapBlock` from that memory,
// instead of handing pages back to the system and taking fresh ones (each a
// page fault) for every answer of some tens of kilobytes. Does nothing where
// the allocator decides this alone.
void keepFreedMemory(long long keptBytes, long long largestHeapBlock);

// Asks the system for a buffer of `bytes` behind `handle` when it is a pipe,
// so that a writer of answers larger than the default (64 KiB on Linux)
// hands each over in one go instead of waiting for the reader to take its
// start. The system may grant less (or, for anything but a pipe, nothing);
// either is fine.
void enlargePipeBuffer(NativeHandle handle, long long bytes);

// Ends the sending side of a connected socket (a half-close): the peer reads
// everything sent so far and then its end, while this side can still read.
void shutdownSending(NativeHandle socket);

// What a connected socket's input held when it was read without waiting.
enum class SocketInput {
    Nothing, // no byte yet; the peer may still send
    Dropped, // bytes that were read and dropped (more may follow)
    Ended,   // the peer's end: it sends no more, but may still be reading
    Broken,  // the connection was reset: the peer is gone
};

// Reads what has arrived on a connected socket, without waiting, and drops it
// (at most `maxBytes` in one call).
SocketInput dropSocketInput(NativeHandle socket, long long maxBytes);

// Whether a connected socket's peer is gone for good (the connection was
// reset, or closed in both directions), looked at without waiting. A peer
// that only ended its sending side is not gone.
bool socketPeerGone(NativeHandle socket);

NativeHandle standardInput();
NativeHandle standardOutput();
NativeHandle standardError();

// Stop requests from outside: SIGINT and SIGTERM on POSIX; Ctrl+C,
// Ctrl+Break, the console's close, log-off and shut-down on Windows. Once
// caught, a request no longer ends the process at once: it makes
// stopRequestHandle() signalled for the event loop to see (on POSIX a pipe's
// read end becomes readable, on Windows a manual-reset event is set), and
// nothing else (the handlers do no more than that, as a signal handler may).
// Windows ends the process as soon as the handler of a close, log-off or
// shut-down returns, so that handler holds the process for `closeGraceMs`
// (the system allows about five seconds), time for an orderly stop to end it
// first. False when they could not be caught.
bool catchStopRequests(long long closeGraceMs);
NativeHandle stopRequestHandle();

// Lets one thread end another's wait to read or write, so that a thread
// blocked on standard input, or on an output nobody takes, can be stopped and
// joined. Once raised it stays raised: a readSome() or writeAll() given it
// gives up, at once when it was already waiting, and at its start when called
// later.
class IoInterrupt
{
public:
    IoInterrupt();
    ~IoInterrupt();
    IoInterrupt(const IoInterrupt &) = delete;
    IoInterrupt &operator=(const IoInterrupt &) = delete;

    // Any thread; returns once the reads and writes under way have ended.
    void raise();
    bool isRaised() const;

    struct State;
    State &state() const { return *d; }

private:
    std::unique_ptr<State> d;
};

constexpr long long readInterrupted = -1;

// Reads at most `capacity` bytes into `buffer`, waiting until some are there
// (also on a non-blocking descriptor). Returns how many were read; 0 means the
// input has ended, and so does any error that reading again cannot mend;
// readInterrupted when `interrupt` was raised.
long long readSome(NativeHandle handle, char *buffer, long long capacity, IoInterrupt *interrupt = nullptr);

// Writes all `size` bytes, across partial writes and interruptions. Nothing is
// buffered here, so once it returns true the bytes are with the reader's side.
// False when the reader is gone, the handle cannot be written, or `interrupt`
// was raised (some of the bytes may have been written then).
bool writeAll(NativeHandle handle, const char *data, long long size, IoInterrupt *interrupt = nullptr);

// An anonymous pipe whose ends child processes do not inherit; the layer's
// own tests drive reading and writing through it.
bool createPipe(NativeHandle &readEnd, NativeHandle &writeEnd);
void closeHandle(NativeHandle handle);

} // namespace Platform
