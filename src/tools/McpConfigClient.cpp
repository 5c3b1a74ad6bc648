#include "McpServer.h"

#include "ConfigAnswerMemo.h"
#include "ConfigHttpClient.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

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

QJsonObject parseJsonObject(const QByteArray &body, bool *ok, QString *error)
{
    QJsonObject object;
    if (ConfigAnswerMemo::find(body, &object)) {
        setOutcome(ok, error, true, QString());
        return object;
    }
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
    object = document.object();
    ConfigAnswerMemo::remember(body, object);
    return object;
}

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
    const QUrl url = baseUrl().resolved(QUrl(QStringLiteral("/config")));
    const QString failed = patch ? QStringLiteral("HTTP POST failed: ") : QStringLiteral("HTTP GET failed: ");

    // The main application's API is plain HTTP on this machine; other schemes
    // are refused with the words Qt's network layer uses for them.
    if (url.scheme() != QLatin1String("http")) {
        setOutcome(ok, error, false, failed + QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
        return {};
    }

    if (!configClient)
        configClient = new ConfigHttpClient(this);
    const ConfigHttpResult result =
        patch
            ? configClient->send("POST", url, "application/json",
                                 QJsonDocument(*patch).toJson(QJsonDocument::Compact), configRequestTimeoutMs)
            : configClient->send("GET", url, {}, {}, configRequestTimeoutMs);

    if (result.timedOut) {
        setOutcome(ok, error, false, QStringLiteral("HTTP timeout"));
        return {};
    }
    if (!result.transportError.isEmpty()) {
        setOutcome(ok, error, false, failed + result.transportError);
        return {};
    }
    // Every status of 400 and above is a failure in the words Qt's network
    // layer used for it, with the server's own reason phrase.
    if (result.status >= 400) {
        setOutcome(ok, error, false,
                   failed + QStringLiteral("Error transferring %1 - server replied: %2")
                                .arg(result.url.toString(), QString::fromLatin1(result.reasonPhrase)));
        return {};
    }
    return parseJsonObject(result.body, ok, error);
}

QJsonObject McpServer::fetchConfig(bool *ok, QString *error)
{
    return sendConfigRequest(nullptr, ok, error);
}

QJsonObject McpServer::postConfig(const QJsonObject &patch, bool *ok, QString *error)
{
    return sendConfigRequest(&patch, ok, error);
}
