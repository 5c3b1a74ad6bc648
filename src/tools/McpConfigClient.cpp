#include "McpServer.h"

#include "McpToolCallGate.h"

#include <QByteArray>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// Upper bound for one GET or POST against the main application. Tools that
// chain requests add these bounds up.
constexpr int configRequestTimeoutMs = 5000;

const QUrl defaultBaseUrl(QStringLiteral("http://localhost:8080"));

void setOutcome(bool *ok, QString *error, bool success, const QString &text)
{
    if (ok)
        *ok = success;
    if (error)
        *error = text;
}

// Waits for the reply without freezing the thread: the local loop keeps
// delivering socket activity, timers and queued calls, so other tool calls may
// run to their end meanwhile. The gate learns when the wait is over, so that no
// new call starts above one that could return.
bool waitForReply(QNetworkReply *reply, int timeoutMs, QString *error)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    McpToolCallGate::Wait wait;
    const auto waitOver = [&loop, &wait] {
        wait.answerArrived();
        loop.quit();
    };
    QObject::connect(reply, &QNetworkReply::finished, &loop, waitOver);
    QObject::connect(&timer, &QTimer::timeout, &loop, waitOver);
    timer.start(timeoutMs);
    // A reply can already be finished (e.g. an immediate local failure); then
    // its finished signal may have been emitted before we connected.
    if (!reply->isFinished())
        loop.exec();
    if (timer.isActive() || reply->isFinished())
        return true;
    reply->abort();
    if (error)
        *error = QStringLiteral("HTTP timeout");
    return false;
}

QJsonObject parseJsonObject(const QByteArray &body, bool *ok, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setOutcome(ok, error, false, QStringLiteral("Invalid JSON: ") + parseError.errorString());
        return {};
    }
    if (!document.isObject()) {
        setOutcome(ok, error, false, QStringLiteral("Expected JSON object"));
        return {};
    }
    setOutcome(ok, error, true, QString());
    return document.object();
}

struct ConfigRequestKind
{
    const char *failurePrefix;
    const char *statusMessage;
};

const ConfigRequestKind getRequest{"HTTP GET failed: ", "HTTP GET /config returned %1"};
const ConfigRequestKind postRequest{"HTTP POST failed: ", "HTTP POST /config returned %1"};

} // namespace

QUrl McpServer::baseUrl()
{
    const QByteArray value = qgetenv("QUORVANE_HTTP_URL");
    if (!value.isEmpty()) {
        const QUrl url(QString::fromUtf8(value), QUrl::TolerantMode);
        if (url.isValid())
            return url;
    }
    return defaultBaseUrl;
}

QJsonObject McpServer::sendConfigRequest(const QJsonObject *patch, bool *ok, QString *error)
{
    if (!networkManager)
        networkManager = new QNetworkAccessManager(this);

    QNetworkRequest request(baseUrl().resolved(QUrl(QStringLiteral("/config"))));
    QNetworkReply *reply = nullptr;
    if (patch) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = networkManager->post(request, QJsonDocument(*patch).toJson(QJsonDocument::Compact));
    } else {
        reply = networkManager->get(request);
    }
    const ConfigRequestKind &kind = patch ? postRequest : getRequest;

    QString waitError;
    if (!waitForReply(reply, configRequestTimeoutMs, &waitError)) {
        reply->deleteLater();
        setOutcome(ok, error, false, waitError);
        return {};
    }

    const QNetworkReply::NetworkError transportError = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();

    if (transportError != QNetworkReply::NoError) {
        setOutcome(ok, error, false, QLatin1String(kind.failurePrefix) + reply->errorString());
        return {};
    }
    if (status >= 400) {
        setOutcome(ok, error, false, QString::fromLatin1(kind.statusMessage).arg(status));
        return {};
    }
    return parseJsonObject(body, ok, error);
}

QJsonObject McpServer::fetchConfig(bool *ok, QString *error)
{
    return sendConfigRequest(nullptr, ok, error);
}

QJsonObject McpServer::postConfig(const QJsonObject &patch, bool *ok, QString *error)
{
    return sendConfigRequest(&patch, ok, error);
}
