#include "configclient/ConfigHttpClient.h"

#include "platform/Platform.h"

#include "budget/ResourceLimits.h"
#include "configclient/ConfigAnswerCharge.h"
#include "configclient/ConfigHttpResponseReader.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace {

// Descriptors a name lookup may need: the lookup thread's wake-up descriptor,
// the resolver's own file or socket, and the connection itself.
constexpr int lookupDescriptors = 3;

QString originOf(const QUrl &url)
{
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(80));
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && originOf(a) == originOf(b);
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QByteArray requestBytes(const QByteArray &method, const QUrl &url, const QByteArray &contentType,
                        const QByteArray &body)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != 80)
        host += ':' + QByteArray::number(url.port());

    QByteArray bytes;
    bytes.reserve(128 + contentType.size() + body.size());
    bytes += method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!contentType.isEmpty())
        bytes += "Content-Type: " + contentType + "\r\n";
    if (method != "GET")
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "Connection: keep-alive\r\n\r\n";
    bytes += body;
    return bytes;
}

} // namespace

// One request and its answer on one connection, fresh or reused.
class ConfigHttpExchange : public QObject
{
    Q_OBJECT
public:
    ConfigHttpExchange(QTcpSocket *socket, bool reused, const QUrl &url, bool isGet, QByteArray request,
                       qint64 maxBodyBytes, QObject *parent)
        : QObject(parent)
        , reader(ResourceLimits::maxHeaderBlockBytes, maxBodyBytes, ConfigAnswerCharge::room())
        , socket(socket)
        , reused(reused)
        , url(url)
        , isGet(isGet)
        , request(std::move(request))
        , maxBodyBytes(maxBodyBytes)
    {}

    ~ConfigHttpExchange() override
    {
        if (socket)
            discard(socket);
    }

    void start()
    {
        connect(&charge, &ConfigAnswerCharge::mayRetry, this, &ConfigHttpExchange::onRoomFreed);
        // Bounded, so that reading can stop while the answer waits for memory.
        socket->setReadBufferSize(ResourceLimits::socketReadBufferBytes);
        connect(socket, &QTcpSocket::readyRead, this, &ConfigHttpExchange::onReadyRead);
        connect(socket, &QTcpSocket::errorOccurred, this, &ConfigHttpExchange::onErrorOccurred);
        connect(socket, &QTcpSocket::disconnected, this, &ConfigHttpExchange::onDisconnected);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { requestWritten = true; });
        if (reused) {
            socket->write(request);
            return;
        }
        connect(socket, &QTcpSocket::connected, this, &ConfigHttpExchange::onConnected);
        // A host name is looked up on a pool thread, and starting a thread
        // with no descriptor left aborts the whole process inside GLib.
        if (QHostAddress(url.host()).isNull() && !Platform::canOpenFiles(lookupDescriptors)) {
            failTransport(QStringLiteral("No file descriptor left to look up %1").arg(url.host()));
            return;
        }
        // Failures (no descriptor left, an unusable address) may be reported
        // from within this call.
        socket->connectToHost(url.host(), quint16(url.port(80)));
    }

    // A reused connection that failed in a way that shows the request did not
    // reach the peer: it is worth one try on a fresh connection.
    bool shouldRetry() const { return retryable; }

    // Gives the connection up now, so that the peer sees it closed at once.
    void abandon()
    {
        finishedFlag = true;
        charge.finish(false);
        if (socket)
            discard(std::exchange(socket, nullptr));
    }

    // Hands the connection over for reuse when the answer left it clean.
    QTcpSocket *takeReusableSocket()
    {
        if (!socket || !reader.isDone() || !reader.keepAlive() || reader.excessBytes() != 0 ||
            socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() != 0)
            return nullptr;
        socket->disconnect(this);
        return std::exchange(socket, nullptr);
    }

    ConfigAnswerCharge charge;
    ConfigHttpResponseReader reader;
    QString transportError;

signals:
    void finished();

private:
    static void discard(QTcpSocket *socket)
    {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }

    void finish()
    {
        if (finishedFlag)
            return;
        finishedFlag = true;
        charge.finish(reader.isDone()); // a failed answer gives its charge back now
        if (!reader.isDone() && socket) {
            // Whatever else the peer sends is dropped by the kernel, not kept.
            discard(std::exchange(socket, nullptr));
        }
        emit finished();
    }

    // A GET may be sent again when no byte of its answer came (the peer had
    // closed the kept connection meanwhile; reading twice changes nothing).
    // Anything else only when not a byte of it was written: once written, it
    // may have reached the peer and been acted on, answer or not.
    bool mayResend() const { return isGet ? !reader.receivedAnyByte() : !requestWritten; }

    void failTransport(const QString &text)
    {
        if (reused && mayResend())
            retryable = true;
        transportError = text;
        finish();
    }

    void afterRead()
    {
        if (reader.isDone()) {
            if (!charge.isWaiting())
                finish();
            return;
        }
        if (!reader.hasFailed())
            return;
        switch (reader.failure()) {
        case ConfigHttpResponseReader::Failure::BodyTooLarge:
            transportError =
                QStringLiteral("Answer larger than %1 bytes (bound maxConfigAnswerBytes)").arg(maxBodyBytes);
            break;
        case ConfigHttpResponseReader::Failure::BodyTooCostly:
            transportError =
                QStringLiteral("Answer larger than %1 bytes once parsed (bound maxParsedJsonBytes)")
                    .arg(ConfigAnswerCharge::room());
            break;
        case ConfigHttpResponseReader::Failure::HeaderTooLarge:
            transportError = QStringLiteral("Answer header larger than %1 bytes (bound maxHeaderBlockBytes)")
                                 .arg(ResourceLimits::maxHeaderBlockBytes);
            break;
        case ConfigHttpResponseReader::Failure::Malformed:
            transportError = QStringLiteral("Invalid HTTP answer");
            break;
        case ConfigHttpResponseReader::Failure::Closed:
        case ConfigHttpResponseReader::Failure::None:
            transportError = QStringLiteral("Connection closed");
            break;
        }
        finish();
    }

    void drain()
    {
        if (charge.isWaiting())
            return;
        if (socket && socket->bytesAvailable() > 0) {
            reader.feed(socket->readAll());
            chargeAnswer();
        }
    }

    // What the answer will cost once parsed and answered is taken as it
    // arrives. While it does not fit, reading stops (the socket's bounded
    // buffer then holds the peer back) until room is given back or the
    // request's time bound ends it. An answer that could not fit even alone
    // has failed in the reader.
    void chargeAnswer()
    {
        if (!reader.hasFailed())
            charge.cover(reader.bodyCharge());
    }

    void onRoomFreed()
    {
        if (finishedFlag)
            return;
        chargeAnswer();
        if (charge.isWaiting())
            return;
        if (socket && socket->state() == QAbstractSocket::UnconnectedState)
            onDisconnected();
        else
            onReadyRead();
    }

    void onConnected()
    {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->write(request);
    }

    void onReadyRead()
    {
        if (finishedFlag)
            return;
        drain();
        afterRead();
    }

    void onDisconnected()
    {
        if (finishedFlag || charge.isWaiting()) // what the peer sent is still to be read
            return;
        drain();
        if (!reader.isDone() && !reader.hasFailed()) {
            reader.connectionClosed();
            if (reader.hasFailed() && reused && !reader.receivedAnyByte()) {
                failTransport(QStringLiteral("Connection closed"));
                return;
            }
        }
        afterRead();
    }

    void onErrorOccurred(QAbstractSocket::SocketError error)
    {
        if (finishedFlag)
            return;
        switch (error) {
        case QAbstractSocket::RemoteHostClosedError:
            onDisconnected();
            return;
        // The words of Qt's own HTTP layer, which earlier versions of this
        // client passed on and callers may match.
        case QAbstractSocket::ConnectionRefusedError:
            failTransport(QStringLiteral("Connection refused"));
            return;
        case QAbstractSocket::HostNotFoundError:
            failTransport(QStringLiteral("Host %1 not found").arg(url.host()));
            return;
        default:
            failTransport(socket->errorString());
            return;
        }
    }

    QTcpSocket *socket;
    const bool reused;
    const QUrl url;
    const bool isGet;
    const QByteArray request;
    const qint64 maxBodyBytes;
    bool finishedFlag = false;
    bool retryable = false;
    bool requestWritten = false; // some of its bytes reached the system, so maybe the peer
};

// One request from send() to its end: its attempts on kept or fresh
// connections, the redirects it follows, and its time bound. Reports once and
// then deletes itself.
class ConfigHttpRequest : public QObject
{
    Q_OBJECT
public:
    ConfigHttpRequest(ConfigHttpClient *client, ConfigHttpClient::RequestId id, const QByteArray &method,
                      const QUrl &url, const QByteArray &contentType, const QByteArray &body,
                      ConfigHttpCallback done)
        : QObject(client)
        , client(client)
        , id(id)
        , method(method)
        , contentType(contentType)
        , body(body)
        , maxBodyBytes(ResourceLimits::effective(ResourceLimits::maxConfigAnswerBytes))
        , done(std::move(done))
    {
        result.url = url;
    }

    // Ends the request now, as failed for `reason`; reported from the event loop.
    void abandon(const QString &reason)
    {
        if (completed)
            return;
        result.transportError = reason;
        starting = true; // report from the event loop, not from inside the caller
        complete();
        starting = false;
    }

    void start(int timeoutMs)
    {
        deadline.setSingleShot(true);
        // Not early: a bound cut to what is left of a call's time must end
        // with that time, not before it with time left for one more request.
        deadline.setTimerType(Qt::PreciseTimer);
        connect(&deadline, &QTimer::timeout, this, &ConfigHttpRequest::onDeadline);
        deadline.start(timeoutMs);
        starting = true;
        attempt(true);
        starting = false;
    }

    void cancel()
    {
        result.cancelled = true;
        // Reported later even now: the caller is in the middle of something.
        starting = true;
        complete();
        starting = false;
    }

private:
    void attempt(bool mayReuse)
    {
        QTcpSocket *socket = mayReuse ? client->takeIdleConnection(originOf(result.url)) : nullptr;
        const bool reused = socket != nullptr;
        if (!socket)
            socket = new QTcpSocket(client);
        exchange =
            new ConfigHttpExchange(socket, reused, result.url, method == "GET",
                                   requestBytes(method, result.url, contentType, body), maxBodyBytes, this);
        connect(exchange, &ConfigHttpExchange::finished, this, &ConfigHttpRequest::onExchangeFinished);
        exchange->start();
    }

    void onExchangeFinished()
    {
        // Deleted later: it is inside its own signal.
        ConfigHttpExchange *ended = std::exchange(exchange, nullptr);
        ended->disconnect(this);
        ended->deleteLater();
        if (ended->shouldRetry()) {
            attempt(false);
            return;
        }
        if (!ended->transportError.isEmpty()) {
            result.transportError = ended->transportError;
            complete();
            return;
        }

        ConfigHttpResponseReader &reader = ended->reader;
        if (QTcpSocket *socket = ended->takeReusableSocket())
            client->keepIdleConnection(originOf(result.url), socket);
        result.status = reader.status();
        result.reasonPhrase = reader.reasonPhrase();
        if (!isRedirect(result.status) || reader.location().isEmpty()) {
            result.body = reader.takeBody();
            result.memory = ended->charge.reservation();
            complete();
            return;
        }

        // Only the host and port the caller named ever see the request (and
        // a POST's body): a redirect elsewhere is a failure, never followed.
        const QUrl target = result.url.resolved(QUrl::fromEncoded(reader.location()));
        if (!sameOrigin(result.url, target)) {
            result.transportError =
                QStringLiteral("Redirect to another host or port not followed: ") + target.toString();
            complete();
            return;
        }
        if (redirects >= ResourceLimits::maxConfigRedirects) {
            result.transportError = QStringLiteral("Too many redirects (bound maxConfigRedirects: %1)")
                                        .arg(ResourceLimits::maxConfigRedirects);
            complete();
            return;
        }
        ++redirects;
        // As browsers and Qt's own HTTP layer do: 303, and 301/302 after a
        // POST, continue as a GET without a body.
        if (result.status == 303 || ((result.status == 301 || result.status == 302) && method == "POST")) {
            method = "GET";
            contentType.clear();
            body.clear();
        }
        result.url = target;
        attempt(true);
    }

    void onDeadline()
    {
        result.timedOut = true;
        complete();
    }

    void complete()
    {
        if (completed)
            return;
        completed = true;
        deadline.stop();
        // An attempt still under way ends now (its socket closed at once);
        // the object itself goes with this request.
        if (exchange)
            std::exchange(exchange, nullptr)->abandon();
        // Callers may start the next request from `done`; from inside send()
        // that would be a call within a call, so it waits for the event loop.
        if (starting) {
            QMetaObject::invokeMethod(this, &ConfigHttpRequest::report, Qt::QueuedConnection);
            return;
        }
        report();
    }

    void report()
    {
        client->underWay.remove(id);
        deleteLater();
        const ConfigHttpCallback callback = std::move(done);
        callback(result);
    }

    ConfigHttpClient *client;
    const ConfigHttpClient::RequestId id;
    QByteArray method;
    QByteArray contentType;
    QByteArray body;
    const qint64 maxBodyBytes;
    ConfigHttpCallback done;
    ConfigHttpResult result;
    QTimer deadline;
    ConfigHttpExchange *exchange = nullptr; // the attempt under way, a child of this request
    int redirects = 0;
    bool starting = false;
    bool completed = false;
};

ConfigHttpClient::ConfigHttpClient(QObject *parent) : QObject(parent) {}

ConfigHttpClient::~ConfigHttpClient() = default;

ConfigHttpClient::RequestId ConfigHttpClient::send(const QByteArray &method, const QUrl &url,
                                                   const QByteArray &contentType, const QByteArray &body,
                                                   int timeoutMs, ConfigHttpCallback done)
{
    const RequestId id = ++lastRequest;
    auto *request = new ConfigHttpRequest(this, id, method, url, contentType, body, std::move(done));
    underWay.insert(id, request);
    request->start(timeoutMs);
    return id;
}

void ConfigHttpClient::cancel(RequestId request)
{
    if (ConfigHttpRequest *underway = underWay.value(request))
        underway->cancel();
}

void ConfigHttpClient::abandonAll(const QString &reason)
{
    const QList<ConfigHttpRequest *> requests =
        findChildren<ConfigHttpRequest *>(QString(), Qt::FindDirectChildrenOnly);
    for (ConfigHttpRequest *request : requests)
        request->abandon(reason);
}

QTcpSocket *ConfigHttpClient::takeIdleConnection(const QString &origin)
{
    QTcpSocket *socket = idleConnections.take(origin);
    if (!socket)
        return nullptr;
    socket->disconnect(this);
    // The peer may have closed it a moment ago, unseen as the event loop has
    // not run since. Looked at now, without waiting, so that a request is
    // not written into a connection already known to be closed: once written
    // it could only be sent again at the risk of acting twice.
    socket->waitForReadyRead(0);
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
        return socket;
    socket->abort();
    socket->deleteLater();
    return nullptr;
}

void ConfigHttpClient::keepIdleConnection(const QString &origin, QTcpSocket *socket)
{
    if (idleConnections.contains(origin)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    idleConnections.insert(origin, socket);
    // A peer that closes an idle connection, or sends on it unasked, ends it.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropIdleConnection(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { dropIdleConnection(socket); });
}

void ConfigHttpClient::dropIdleConnection(QTcpSocket *socket)
{
    for (auto it = idleConnections.begin(); it != idleConnections.end(); ++it) {
        if (it.value() == socket) {
            idleConnections.erase(it);
            break;
        }
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

#include "ConfigHttpClient.moc"
