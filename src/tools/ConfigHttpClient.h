#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class ConfigHttpExchange;
class QDeadlineTimer;
class QTcpSocket;

// What one request to the main application's API came to.
struct ConfigHttpResult
{
    bool timedOut = false;
    // Empty when an answer arrived whole; else the network-level description
    // (the words the network layer of Qt used, e.g. "Connection refused").
    QString transportError;
    int status = 0;
    QByteArray reasonPhrase;
    QByteArray body;
    QUrl url; // where the answer came from, after any followed redirect
};

// A small HTTP/1.1 client for the main application's local API, living on the
// main thread: no thread hop, buffered reads, and one idle keep-alive
// connection per host and port. While a request waits, the thread's other
// events keep flowing, so requests may nest; each has its own connection.
// Answers are bounded in size and redirects never leave the host and port
// asked for.
class ConfigHttpClient : public QObject
{
    Q_OBJECT
public:
    explicit ConfigHttpClient(QObject *parent = nullptr);
    ~ConfigHttpClient() override;

    // Sends one request (plain http only) and waits at most timeoutMs for the
    // whole answer, redirects included. contentType is sent when not empty.
    ConfigHttpResult send(const QByteArray &method, const QUrl &url, const QByteArray &contentType,
                          const QByteArray &body, int timeoutMs);

private:
    // One attempt on an idle connection (when allowed) or a fresh one; null
    // when the deadline passed first.
    std::unique_ptr<ConfigHttpExchange> runExchange(const QUrl &url, const QByteArray &request, bool mayReuse,
                                                    const QDeadlineTimer &deadline, qint64 maxBodyBytes);
    QTcpSocket *takeIdleConnection(const QString &origin);
    void keepIdleConnection(const QString &origin, QTcpSocket *socket);
    void dropIdleConnection(QTcpSocket *socket);

    QHash<QString, QTcpSocket *> idleConnections;
};
