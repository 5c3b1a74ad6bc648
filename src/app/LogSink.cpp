#include "app/LogSink.h"

#include "budget/ResourceLimits.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

struct LogSink::State
{
    explicit State(Platform::NativeHandle output)
        : output(output), maxPending(ResourceLimits::effective(ResourceLimits::maxPendingLogBytes))
    {}

    // The writer's loop: one line at a time, the lock released meanwhile.
    void writeLines()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            queued.wait(lock, [this] { return stopping || !lines.empty() || unreported > 0; });
            QByteArray line;
            if (!lines.empty()) {
                line = std::move(lines.front());
                lines.pop_front();
            } else if (unreported > 0) {
                // Everything queued has been taken: the output is read again.
                line = droppedReport(std::exchange(unreported, 0));
                pendingBytes += line.size();
            } else {
                return; // stopping, and nothing left
            }
            writing = true;
            lock.unlock();
            const bool written = Platform::writeAll(output, line.constData(), line.size());
            lock.lock();
            writing = false;
            pendingBytes -= line.size();
            // An output that fails (closed) takes nothing more; what is
            // queued is dropped as if written, so that nobody waits for it.
            if (!written) {
                pendingBytes = 0;
                lines.clear();
                unreported = 0;
            }
            if (lines.empty() && unreported == 0)
                drained.notify_all();
        }
    }

    bool idle() const { return lines.empty() && !writing && unreported == 0; }

    const Platform::NativeHandle output;
    const qint64 maxPending;
    std::mutex mutex;
    std::condition_variable queued;  // the writer waits for lines
    std::condition_variable drained; // flush() waits for an empty queue
    std::deque<QByteArray> lines;
    qint64 pendingBytes = 0; // queued or being written
    qint64 unreported = 0;   // dropped since the last report
    qint64 dropped = 0;      // dropped in all
    bool writing = false;
    bool stopping = false;
};

namespace {

// The process-wide sink, for the message handler; set once, never freed.
LogSink *standardErrorSink = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QByteArray line = qFormatLogMessage(type, context, message).toUtf8();
    line += '\n';
    standardErrorSink->write(std::move(line));
    // The process ends right after a fatal line: it gets a moment to go out
    // with those before it, but no more than a moment.
    if (type == QtFatalMsg)
        standardErrorSink->flush(int(ResourceLimits::effective(ResourceLimits::stopFlushMs)));
}

} // namespace

LogSink::LogSink(Platform::NativeHandle output) : state(std::make_shared<State>(output))
{
    // The writer holds the state too: a sink never destroyed leaves its
    // writer running to the end of the process, on state that stays.
    std::thread([writerState = state] { writerState->writeLines(); }).detach();
}

LogSink::~LogSink()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    state->stopping = true;
    state->queued.notify_all();
    state->drained.wait(lock, [this] { return state->idle(); });
}

void LogSink::write(QByteArray line)
{
    const std::lock_guard<std::mutex> lock(state->mutex);
    if (state->pendingBytes > 0 && state->pendingBytes + line.size() > state->maxPending) {
        ++state->unreported;
        ++state->dropped;
        return;
    }
    state->pendingBytes += line.size();
    state->lines.push_back(std::move(line));
    state->queued.notify_one();
}

bool LogSink::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->drained.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                   [this] { return state->idle(); });
}

qint64 LogSink::droppedLines() const
{
    const std::lock_guard<std::mutex> lock(state->mutex);
    return state->dropped;
}

QByteArray LogSink::droppedReport(qint64 count)
{
    // As qWarning() << "[MCP] Standard error was not read:" << count << "log lines dropped." writes it.
    return "[MCP] Standard error was not read: " + QByteArray::number(count) + " log lines dropped.\n";
}

LogSink &LogSink::installForStandardError()
{
    if (!standardErrorSink) {
        standardErrorSink = new LogSink(Platform::standardError());
        qInstallMessageHandler(handleMessage);
    }
    return *standardErrorSink;
}
