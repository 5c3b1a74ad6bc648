#pragma once

#include "budget/MemoryBudget.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class ConfigHttpRequest;
class QTcpSocket;

// What one request to the main application's API came to.
struct ConfigHttpResult
{
    bool timedOut = false;
    bool cancelled = false; // given up by ConfigHttpClient::cancel()
    // Empty when an answer arrived whole; else the network-level description
    // (the words the network layer of Qt used, e.g. "Connection refused").
    QString transportError;
    int status = 0;
    QByteArray reasonPhrase;
    QByteArray body;
    QUrl url; // where the answer came from, after any followed redirect
    // What the body is charged in the memory budget (its bytes, its parse, a
    // response around it); it goes back with the last copy.
    MemoryReservation memory;
};

using ConfigHttpCallback = std::function<void(const ConfigHttpResult &result)>;

// A small HTTP/1.1 client for the main application's local API, living on the
// main thread: no thread hop, buffered reads, and one idle keep-alive
// connection per host and port. Nothing waits: each request runs on its own
// connection while others run on theirs, and reports when it has ended.
// Answers are bounded in size and redirects never leave the host and port
// asked for. A request that may have reached the peer is never sent again on
// its own, except a GET.
class ConfigHttpClient : public QObject
{
    Q_OBJECT
public:
    explicit ConfigHttpClient(QObject *parent = nullptr);
    ~ConfigHttpClient() override;

    // Names a request under way; 0 names none.
    using RequestId = quint64;

    // Sends one request (plain http only); `done` gets the whole answer,
    // redirects included, or why there is none, at most timeoutMs after this
    // call. It runs once, from the event loop, never inside send().
    // contentType is sent when not empty.
    RequestId send(const QByteArray &method, const QUrl &url, const QByteArray &contentType,
                   const QByteArray &body, int timeoutMs, ConfigHttpCallback done);

    // Gives up a request under way: its connection closes at once, and its
    // `done` reports it cancelled, from the event loop. Nothing happens for a
    // request that has already reported.
    void cancel(RequestId request);

    // Ends every request under way now, as failed with `reason` (their
    // connections closed), each reported from the event loop.
    void abandonAll(const QString &reason);

private:
    friend class ConfigHttpRequest;

    QTcpSocket *takeIdleConnection(const QString &origin);
    void keepIdleConnection(const QString &origin, QTcpSocket *socket);
    void dropIdleConnection(QTcpSocket *socket);

    QHash<QString, QTcpSocket *> idleConnections;
    QHash<RequestId, ConfigHttpRequest *> underWay;
    RequestId lastRequest = 0;
};
