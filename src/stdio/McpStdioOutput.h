#pragma once

#include "budget/MemoryBudget.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Writes all of `bytes` and flushes them; one call per response line. False
// when they could not all be written (the reader is gone, the output is
// closed or broken).
using McpByteSink = std::function<bool(const QByteArray &bytes)>;

// The writing side of the stdio transport. Requests are answered on whatever
// thread completes them and in any order; their lines are queued here and a
// writer thread of its own writes them, in the order queued, so that no
// thread that answers ever waits for a reader of standard output (except the
// reading thread, which writes its own answers itself when nothing is queued).
// Made on the thread that reads the input. Bounded:
// the reading side asks for room before it takes the next request, and gets
// it only while fewer than maxStdioRequestsInFlight requests are unanswered
// and fewer than maxPendingStdioOutputBytes wait to be written, and, while
// any wait to be written, only once no request is unanswered. Once a write
// fails, the output is gone: it says so once, and drops every line after.
class McpStdioOutput
{
public:
    explicit McpStdioOutput(McpByteSink sink);
    ~McpStdioOutput();

    McpStdioOutput(const McpStdioOutput &) = delete;
    McpStdioOutput &operator=(const McpStdioOutput &) = delete;

    // Waits until another request may be taken, and counts it as unanswered;
    // false (at once) when the output is gone or takes no more requests.
    bool admitRequest();
    // A request taken has its answer: a line to write, or none when empty.
    // `memory` (what the request and its answer hold in the memory budget)
    // is kept until the line has been written.
    void answer(const QByteArray &line, MemoryReservation memory = MemoryReservation());
    // Waits until every request taken is answered and written, or the output
    // is gone; true in the first case.
    bool drain();
    bool isGone() const;

    // For a stop: no further request is taken (a reader waiting for room is
    // let go); the answers of those taken are still written.
    void stopTaking();
    // For a stop whose time is up: answers not written yet are dropped, and
    // so is every answer still to come; drain() returns. A write under way
    // is left to whoever can end it (the sink's own interrupt).
    void abandon();

private:
    struct Line
    {
        QByteArray bytes;
        MemoryReservation memory;
    };

    void writeLines();
    // Writes one line with the lock released meanwhile; the lock is held again
    // on return.
    void write(std::unique_lock<std::mutex> &lock, Line line);

    McpByteSink sink;
    const qint64 maxInFlight;
    const qint64 maxPending;
    mutable std::mutex mutex;
    std::condition_variable linesQueued; // the writer waits for lines
    std::condition_variable roomMade;    // the reading thread waits for room, or for the end
    std::deque<Line> lines;
    qint64 pendingBytes = 0; // queued or being written
    qint64 unanswered = 0;
    bool gone = false;
    bool abandoned = false; // gone on purpose: nothing to warn about
    bool taking = true;
    bool stopping = false;
    bool writing = false; // a line is being written, by one thread or the other
    const std::thread::id readingThread;
    std::thread writer;
};
