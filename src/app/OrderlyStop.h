#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>

class LogSink;
class McpHttpServer;
class McpServer;
class McpStdioThread;

// Ends the process in order on a stop request (SIGINT, SIGTERM, or the
// console's close on Windows): both transports stop taking requests, the
// calls in flight are answered (those still waiting on the main application
// after stopAnswerMs with their error), their answers get stopFlushMs to be
// written, and then the event loop ends with status 0. Without a request the
// process runs until it is ended from outside, as before; the end of standard
// input still stops only the stdio transport.
class OrderlyStop : public QObject
{
    Q_OBJECT
public:
    OrderlyStop(McpHttpServer *http, McpServer *tools, McpStdioThread *stdio, QObject *parent = nullptr);
    ~OrderlyStop() override;

    // Watches the stop requests the platform layer catches; false when they
    // cannot be caught (they then end the process as they did before).
    bool watchStopRequests();

    // From the I/O thread, once its session has returned (for whatever reason).
    void stdioEnded();

    // Milliseconds left of the stop's bounds (the whole when not stopping).
    int remainingMs() const;

public slots:
    void begin();

private:
    void onAnswerBound();
    void onFlushBound();
    void finishWhenDone();

    McpHttpServer *http;
    McpServer *tools;
    McpStdioThread *stdio;
    QObject *notifier = nullptr;
    QTimer answerBound;
    QTimer flushBound;
    QElapsedTimer since;
    std::atomic<bool> stdioDone{false};
    bool stopping = false;
    bool finished = false;
};
