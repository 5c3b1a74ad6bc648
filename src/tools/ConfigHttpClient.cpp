#include "ConfigHttpClient.h"

#include "Platform.h"

#include "McpToolCallGate.h"

#include "ConfigHttpResponseReader.h"
#include "ResourceLimits.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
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
    ConfigHttpExchange(QTcpSocket *socket, bool reused, const QUrl &url, QByteArray request,
                       qint64 maxBodyBytes)
        : reader(ResourceLimits::maxHeaderBlockBytes, maxBodyBytes)
        , socket(socket)
        , reused(reused)
        , url(url)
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
        connect(socket, &QTcpSocket::readyRead, this, &ConfigHttpExchange::onReadyRead);
        connect(socket, &QTcpSocket::errorOccurred, this, &ConfigHttpExchange::onErrorOccurred);
        connect(socket, &QTcpSocket::disconnected, this, &ConfigHttpExchange::onDisconnected);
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
        // from within this call; the waiter looks at isFinished() first.
        socket->connectToHost(url.host(), quint16(url.port(80)));
    }

    bool isFinished() const { return finishedFlag; }
    // A reused connection that ended before any byte of the answer came: the
    // peer had closed it while idle, so the request is worth one fresh try.
    bool shouldRetry() const { return retryable; }

    // Hands the connection over for reuse when the answer left it clean.
    QTcpSocket *takeReusableSocket()
    {
        if (!socket || !reader.isDone() || !reader.keepAlive() || reader.excessBytes() != 0 ||
            socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() != 0)
            return nullptr;
        socket->disconnect(this);
        return std::exchange(socket, nullptr);
    }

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
        if (!reader.isDone() && socket) {
            // Whatever else the peer sends is dropped by the kernel, not kept.
            discard(std::exchange(socket, nullptr));
        }
        emit finished();
    }

    void failTransport(const QString &text)
    {
        if (reused && !reader.receivedAnyByte())
            retryable = true;
        transportError = text;
        finish();
    }

    void afterRead()
    {
        if (reader.isDone()) {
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
        if (socket && socket->bytesAvailable() > 0)
            reader.feed(socket->readAll());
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
        if (finishedFlag)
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
    const QByteArray request;
    const qint64 maxBodyBytes;
    bool finishedFlag = false;
    bool retryable = false;
};

namespace {

// The one place where a configuration request waits. The local loop keeps the
// thread's other events flowing (socket activity, timers, queued calls), so
// other tool calls may run to their end meanwhile. The tool-call gate learns
// when the wait is over, so that no new call starts above one that could
// return. True when the exchange finished within timeoutMs.
bool waitForExchange(ConfigHttpExchange &exchange, int timeoutMs)
{
    if (exchange.isFinished())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    McpToolCallGate::Wait wait;
    const auto waitOver = [&loop, &wait] {
        wait.answerArrived();
        loop.quit();
    };
    QObject::connect(&exchange, &ConfigHttpExchange::finished, &loop, waitOver);
    QObject::connect(&timer, &QTimer::timeout, &loop, waitOver);
    timer.start(timeoutMs);
    loop.exec();
    return exchange.isFinished();
}

} // namespace

ConfigHttpClient::ConfigHttpClient(QObject *parent) : QObject(parent) {}

ConfigHttpClient::~ConfigHttpClient() = default;

std::unique_ptr<ConfigHttpExchange> ConfigHttpClient::runExchange(const QUrl &url, const QByteArray &request,
                                                                  bool mayReuse,
                                                                  const QDeadlineTimer &deadline,
                                                                  qint64 maxBodyBytes)
{
    QTcpSocket *socket = mayReuse ? takeIdleConnection(originOf(url)) : nullptr;
    const bool reused = socket != nullptr;
    if (!socket)
        socket = new QTcpSocket(this);
    auto exchange = std::make_unique<ConfigHttpExchange>(socket, reused, url, request, maxBodyBytes);
    exchange->start();
    if (!waitForExchange(*exchange, int(qMax<qint64>(0, deadline.remainingTime()))))
        return nullptr;
    return exchange;
}

ConfigHttpResult ConfigHttpClient::send(const QByteArray &method, const QUrl &url,
                                        const QByteArray &contentType, const QByteArray &body, int timeoutMs)
{
    const qint64 maxBodyBytes =
        ResourceLimits::effective("maxConfigAnswerBytes", ResourceLimits::maxConfigAnswerBytes);
    const QDeadlineTimer deadline(timeoutMs);
    ConfigHttpResult result;
    result.url = url;
    QByteArray currentMethod = method;
    QByteArray currentContentType = contentType;
    QByteArray currentBody = body;

    for (int redirects = 0;; ++redirects) {
        const QByteArray request = requestBytes(currentMethod, result.url, currentContentType, currentBody);
        std::unique_ptr<ConfigHttpExchange> exchange =
            runExchange(result.url, request, true, deadline, maxBodyBytes);
        if (exchange && exchange->shouldRetry())
            exchange = runExchange(result.url, request, false, deadline, maxBodyBytes);
        if (!exchange) {
            result.timedOut = true;
            return result;
        }
        if (!exchange->transportError.isEmpty()) {
            result.transportError = exchange->transportError;
            return result;
        }

        ConfigHttpResponseReader &reader = exchange->reader;
        if (QTcpSocket *socket = exchange->takeReusableSocket())
            keepIdleConnection(originOf(result.url), socket);
        result.status = reader.status();
        result.reasonPhrase = reader.reasonPhrase();
        if (!isRedirect(result.status) || reader.location().isEmpty()) {
            result.body = reader.takeBody();
            return result;
        }

        // Only the host and port the caller named ever see the request (and
        // a POST's body): a redirect elsewhere is a failure, never followed.
        const QUrl target = result.url.resolved(QUrl::fromEncoded(reader.location()));
        if (!sameOrigin(result.url, target)) {
            result.transportError =
                QStringLiteral("Redirect to another host or port not followed: ") + target.toString();
            return result;
        }
        if (redirects >= ResourceLimits::maxConfigRedirects) {
            result.transportError = QStringLiteral("Too many redirects (bound maxConfigRedirects: %1)")
                                        .arg(ResourceLimits::maxConfigRedirects);
            return result;
        }
        // As browsers and Qt's own HTTP layer do: 303, and 301/302 after a
        // POST, continue as a GET without a body.
        if (result.status == 303 ||
            ((result.status == 301 || result.status == 302) && currentMethod == "POST")) {
            currentMethod = "GET";
            currentContentType.clear();
            currentBody.clear();
        }
        result.url = target;
    }
}

QTcpSocket *ConfigHttpClient::takeIdleConnection(const QString &origin)
{
    QTcpSocket *socket = idleConnections.take(origin);
    if (!socket)
        return nullptr;
    socket->disconnect(this);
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
