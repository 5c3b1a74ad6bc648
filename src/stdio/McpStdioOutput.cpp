#include "stdio/McpStdioOutput.h"

#include "budget/ResourceLimits.h"

#include <QDebug>

#include <utility>

McpStdioOutput::McpStdioOutput(McpByteSink sink)
    : sink(std::move(sink))
    , maxInFlight(ResourceLimits::effective(ResourceLimits::maxStdioRequestsInFlight))
    , maxPending(ResourceLimits::effective(ResourceLimits::maxPendingStdioOutputBytes))
    , readingThread(std::this_thread::get_id())
    , writer([this] { writeLines(); })
{}

McpStdioOutput::~McpStdioOutput()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    linesQueued.notify_all();
    writer.join();
}

bool McpStdioOutput::admitRequest()
{
    std::unique_lock<std::mutex> lock(mutex);
    // While answers wait to be written, one request at a time: a client that
    // is not taking its answers then adds them one by one, each after the
    // check of its share in the memory budget, instead of a burst of them.
    roomMade.wait(lock, [this] {
        return gone || !taking ||
               (unanswered < maxInFlight && pendingBytes < maxPending &&
                (pendingBytes == 0 || unanswered == 0));
    });
    if (gone || !taking)
        return false;
    ++unanswered;
    return true;
}

void McpStdioOutput::answer(const QByteArray &line, MemoryReservation memory)
{
    std::unique_lock<std::mutex> lock(mutex);
    --unanswered;
    if (!gone && !line.isEmpty()) {
        pendingBytes += line.size();
        // Answered where the input is read (no tool ran) while nothing else
        // is to be written: written at once, without waking the writer.
        // Waiting here for a slow reader of the output holds back only the
        // input, as the bounds would anyway.
        const bool onReadingThread = std::this_thread::get_id() == readingThread;
        if (onReadingThread && lines.empty() && !writing) {
            write(lock, {line, std::move(memory)});
            return;
        }
        lines.push_back({line, std::move(memory)});
        lock.unlock();
        linesQueued.notify_one();
        if (!onReadingThread)
            roomMade.notify_all();
        return;
    }
    const bool wakeReader = std::this_thread::get_id() != readingThread;
    lock.unlock();
    memory.release(); // nothing to write: what the request held goes back now
    if (wakeReader)
        roomMade.notify_all();
}

bool McpStdioOutput::drain()
{
    std::unique_lock<std::mutex> lock(mutex);
    roomMade.wait(lock, [this] { return gone || (unanswered == 0 && pendingBytes == 0); });
    return !gone;
}

bool McpStdioOutput::isGone() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return gone;
}

void McpStdioOutput::stopTaking()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        taking = false;
    }
    roomMade.notify_all();
}

void McpStdioOutput::abandon()
{
    std::deque<Line> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (gone)
            return;
        gone = true;
        abandoned = true;
        taking = false;
        pendingBytes = 0;
        dropped.swap(lines);
    }
    for (Line &line : dropped)
        line.memory.release();
    linesQueued.notify_all();
    roomMade.notify_all();
}

void McpStdioOutput::writeLines()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        linesQueued.wait(lock, [this] { return stopping || gone || (!lines.empty() && !writing); });
        if (gone || lines.empty())
            return;
        Line line = std::move(lines.front());
        lines.pop_front();
        write(lock, std::move(line));
    }
}

void McpStdioOutput::write(std::unique_lock<std::mutex> &lock, Line line)
{
    // One writer at a time, whichever thread: lines keep the order in which
    // they were queued.
    writing = true;
    lock.unlock();
    const bool written = sink(line.bytes);
    // Written: what it held leaves memory now, and the budget with it (a
    // stdio line waiting for room may then go on).
    const qsizetype size = line.bytes.size();
    line.memory.release(); // for every copy, wherever the callbacks that carried it linger
    line = Line();
    lock.lock();
    writing = false;
    if (!abandoned) // abandoning counted it out already
        pendingBytes -= size;
    const bool firstFailure = !written && !gone && !abandoned;
    if (!written) {
        gone = true;
        pendingBytes = 0;
        for (Line &dropped : lines)
            dropped.memory.release();
        lines.clear();
    }
    // Only who may be waiting is woken: the writer when lines queued up
    // meanwhile (or the output is gone), the reading thread when another
    // thread made room.
    const bool wakeWriter = gone || !lines.empty();
    const bool wakeReader = gone || std::this_thread::get_id() != readingThread;
    lock.unlock();
    if (wakeWriter)
        linesQueued.notify_one();
    if (wakeReader)
        roomMade.notify_all();
    if (firstFailure) {
        // Nobody reads the answers any more: the reading side stops, as
        // reading on would only run requests whose results are lost. HTTP is
        // not affected.
        qWarning() << "[MCP] Standard output is gone, stopping MCP I/O thread.";
    }
    lock.lock();
}
