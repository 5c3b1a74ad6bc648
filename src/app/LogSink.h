#pragma once

#include "platform/Platform.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// Where log lines go instead of straight to standard error. Some clients
// pipe our standard error and never read it; a write there then blocks, and
// with it whatever logged: both transports stop answering. Here a line is
// queued, never waited for, and a writer thread of its own writes the queue
// out. While the lines queued and being written pass maxPendingLogBytes (the
// output is not being read), further lines are dropped and counted; once the
// output has taken everything queued, the writer reports their number in one
// line. The writer uses nothing but its own state and the output, so it may
// outlive everything else at the end of the process.
class LogSink
{
public:
    explicit LogSink(Platform::NativeHandle output);
    // Ends the writer once it has written what is queued; it waits for the
    // output to take that (the process-wide sink is never destroyed).
    ~LogSink();
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    // Queues one line (ending in "\n"), or counts it as dropped; never waits
    // for the output. A line is taken when the queue is empty, whatever its
    // size, so that a long line still reaches a reader that keeps up.
    void write(QByteArray line);
    // Waits until everything queued has been written (and the drops, if any,
    // reported), at most `timeoutMs`; false when that did not happen in time.
    bool flush(int timeoutMs);
    // Lines dropped so far.
    qint64 droppedLines() const;

    // The text of the report of `count` dropped lines, with its "\n".
    static QByteArray droppedReport(qint64 count);

    // Sends the framework's log lines, formatted as its own handler formats
    // them, to a sink over standard error. Made once and never destroyed:
    // lines logged at the very end of the process still go through it.
    static LogSink &installForStandardError();

private:
    struct State;
    std::shared_ptr<State> state;
};
