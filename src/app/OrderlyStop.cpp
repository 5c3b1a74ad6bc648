/*
 * Runs the shutdown as a small state machine driven by the event loop. A stop request reaches
 * begin(), which closes both transports to new work and starts two timers. The end of the stdio
 * session, the HTTP server's drained signal and the second timer then lead to finishWhenDone(),
 * which ends the event loop once nothing holds the stop. The stdio report comes from another
 * thread, so its flag is atomic and the check is posted to this object's thread.
 */
#include "app/OrderlyStop.h"

#include "budget/ResourceLimits.h"
#include "httpserver/McpHttpServer.h"
#include "platform/Platform.h"
#include "stdio/McpStdioThread.h"
#include "tools/McpServer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

#include <algorithm>

namespace {

int boundMs(ResourceLimits::Bound bound)
{
    return int(ResourceLimits::effective(bound));
}

} // namespace

OrderlyStop::OrderlyStop(McpHttpServer *http, McpServer *tools, McpStdioThread *stdio, QObject *parent)
    : QObject(parent), http(http), tools(tools), stdio(stdio)
{
    answerBound.setSingleShot(true);
    flushBound.setSingleShot(true);
    connect(&answerBound, &QTimer::timeout, this, &OrderlyStop::onAnswerBound);
    connect(&flushBound, &QTimer::timeout, this, &OrderlyStop::onFlushBound);
    connect(http, &McpHttpServer::drained, this, &OrderlyStop::finishWhenDone);
}

OrderlyStop::~OrderlyStop() = default;

bool OrderlyStop::watchStopRequests()
{
    if (!Platform::catchStopRequests(ResourceLimits::effective(ResourceLimits::stopAnswerMs) +
                                     ResourceLimits::effective(ResourceLimits::stopFlushMs)))
        return false;
    const Platform::NativeHandle handle = Platform::stopRequestHandle();
#ifdef Q_OS_WIN
    auto *watcher = new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(handle), this);
    connect(watcher, &QWinEventNotifier::activated, this, [this, watcher] {
        watcher->setEnabled(false);
        begin();
    });
#else
    auto *watcher = new QSocketNotifier(qintptr(handle), QSocketNotifier::Read, this);
    connect(watcher, &QSocketNotifier::activated, this, [this, watcher] {
        // One request is enough; the stop is bounded.
        watcher->setEnabled(false);
        begin();
    });
#endif
    notifier = watcher;
    return true;
}

void OrderlyStop::stdioEnded()
{
    stdioDone = true;
    // The flag is set before the check is posted, so the check sees it. Without a stop under way
    // the check returns at once, and begin() looks at the flag again later.
    QMetaObject::invokeMethod(this, &OrderlyStop::finishWhenDone, Qt::QueuedConnection);
}

int OrderlyStop::remainingMs() const
{
    // With bounds of, say, 3000 and 1000 ms, 1500 ms into the stop leaves 2500; past 4000 ms the
    // result stays 0.
    const qint64 whole = boundMs(ResourceLimits::stopAnswerMs) + boundMs(ResourceLimits::stopFlushMs);
    return int(std::max<qint64>(0, stopping ? whole - since.elapsed() : whole));
}

void OrderlyStop::begin()
{
    // A repeated request must not restart the timers, which would stretch the bounds.
    if (stopping)
        return;
    stopping = true;
    since.start();
    qDebug() << "[MCP] Stop requested, answering the calls in flight before exiting.";
    http->stopAccepting();
    stdio->stop().stopReading();
    answerBound.start(boundMs(ResourceLimits::stopAnswerMs));
    // Both timers count from now, so this one has to span both bounds.
    flushBound.start(boundMs(ResourceLimits::stopAnswerMs) + boundMs(ResourceLimits::stopFlushMs));
    // If stdio has already ended and HTTP is idle, no later event need come to finish the stop.
    finishWhenDone();
}

void OrderlyStop::onAnswerBound()
{
    if (finished)
        return;
    qWarning() << "[MCP] Calls still waiting after" << boundMs(ResourceLimits::stopAnswerMs)
               << "ms are answered with an error.";
    tools->stopConfigRequests();
}

void OrderlyStop::onFlushBound()
{
    if (finished)
        return;
    qWarning() << "[MCP] Answers not taken within" << boundMs(ResourceLimits::stopFlushMs)
               << "ms more are dropped.";
    http->closeAll();
    stdio->stop().giveUpOutput();
    // This single-shot timer is inactive once it has fired, so finishWhenDone() no longer asks
    // about HTTP work. It still waits for stdioEnded().
    finishWhenDone();
}

void OrderlyStop::finishWhenDone()
{
    if (!stopping || finished || !stdioDone)
        return;
    // After the flush bound, connections still handling a call (nothing left
    // to write to: they were closed) no longer hold the stop.
    if (flushBound.isActive() && http->hasWorkInFlight())
        return;
    finished = true;
    answerBound.stop();
    flushBound.stop();
    qDebug() << "[MCP] Quorvane MCP server stopped.";
    QCoreApplication::exit(0);
}
