/*
 * Bounds the requests in flight and the answer bytes waiting, while one writer thread passes
 * answers to the sink in the order they were queued. admitRequest blocks until both counts are
 * below their limits; answer frees the request's slot and queues its line. Each admitted request
 * needs exactly one answer call, or drain keeps waiting. A failed write sets gone, which releases
 * admitRequest and drain with false.
 */
#include "McpStdioOutput.h"

#include "ResourceLimits.h"

#include <QDebug>

#include <utility>

McpStdioOutput::McpStdioOutput(McpByteSink sink)
    : sink(std::move(sink))
    , maxInFlight(
          ResourceLimits::effective("maxStdioRequestsInFlight", ResourceLimits::maxStdioRequestsInFlight))
    , maxPending(
          ResourceLimits::effective("maxPendingStdioOutputBytes", ResourceLimits::maxPendingStdioOutputBytes))
    , writer([this] { writeLines(); })
{}

McpStdioOutput::~McpStdioOutput()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    writer.join();
}

bool McpStdioOutput::admitRequest()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Tested before the answer's size is known, so requests already admitted can still push
    // pendingBytes past maxPending.
    changed.wait(lock, [this] { return gone || (unanswered < maxInFlight && pendingBytes < maxPending); });
    if (gone)
        return false;
    ++unanswered;
    return true;
}

void McpStdioOutput::answer(const QByteArray &line)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // An empty line counts as an answer too, so a request without a reply still frees its
        // slot.
        --unanswered;
        if (!gone && !line.isEmpty()) {
            lines.push_back(line);
            pendingBytes += line.size();
        }
    }
    changed.notify_all();
}

bool McpStdioOutput::drain()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return gone || (unanswered == 0 && pendingBytes == 0); });
    return !gone;
}

bool McpStdioOutput::isGone() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return gone;
}

void McpStdioOutput::writeLines()
{
    for (;;) {
        QByteArray line;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return stopping || !lines.empty(); });
            // Empty here means stopping was set; lines queued before destruction are still written
            // first.
            if (lines.empty())
                return;
            line = std::move(lines.front());
            lines.pop_front();
        }
        const bool written = sink(line);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Subtracted only once the sink has returned, so drain does not report success while
            // the last line is still being written.
            pendingBytes -= line.size();
            if (!written) {
                gone = true;
                pendingBytes = 0;
                lines.clear();
            }
        }
        changed.notify_all();
        if (!written) {
            // Nobody reads the answers any more: the reading side stops, as
            // reading on would only run requests whose results are lost.
            // HTTP is not affected.
            qWarning() << "[MCP] Standard output is gone, stopping MCP I/O thread.";
            return;
        }
    }
}
