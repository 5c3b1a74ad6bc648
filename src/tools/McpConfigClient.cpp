#include "tools/McpServer.h"

#include "budget/ResourceLimits.h"
#include "configclient/ConfigAnswerMemo.h"
#include "configclient/ConfigHttpClient.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaObject>

#include <utility>

namespace {

const QUrl defaultBaseUrl(QStringLiteral("http://localhost:8080"));

const char stoppingText[] = "Server is stopping";

ConfigOutcome failure(const QString &text)
{
    return {{}, false, text, {}};
}

ConfigOutcome parseJsonObject(const QByteArray &body)
{
    QJsonObject object;
    if (ConfigAnswerMemo::find(body, &object))
        return {object, true, {}, {}};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failure(QStringLiteral("Invalid JSON: ") + parseError.errorString());
    if (!document.isObject())
        return failure(QStringLiteral("Expected JSON object"));
    object = document.object();
    ConfigAnswerMemo::remember(body, object);
    return {object, true, {}, {}};
}

// What the tools see of one answer of the main application.
ConfigOutcome outcomeOf(const ConfigHttpResult &result, const QString &failed)
{
    if (result.timedOut)
        return failure(QStringLiteral("HTTP timeout"));
    if (!result.transportError.isEmpty())
        return failure(failed + result.transportError);
    // Every status of 400 and above is a failure in the words Qt's network
    // layer used for it, with the server's own reason phrase.
    if (result.status >= 400) {
        return failure(failed + QStringLiteral("Error transferring %1 - server replied: %2")
                                    .arg(result.url.toString(), QString::fromLatin1(result.reasonPhrase)));
    }
    ConfigOutcome outcome = parseJsonObject(result.body);
    if (outcome.ok)
        outcome.memory = result.memory;
    return outcome;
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

void McpServer::sendConfigRequest(const QJsonObject *patch, ConfigCallback done)
{
    const QUrl url = baseUrl().resolved(QUrl(QStringLiteral("/config")));
    const QString failed = patch ? QStringLiteral("HTTP POST failed: ") : QStringLiteral("HTTP GET failed: ");

    // The main application's API is plain HTTP on this machine; other schemes
    // are refused with the words Qt's network layer uses for them. Nothing is
    // sent any more once the server is stopping.
    if (refusingRequests || url.scheme() != QLatin1String("http")) {
        const ConfigOutcome refused = failure(
            failed + (refusingRequests ? QString::fromLatin1(stoppingText)
                                       : QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme())));
        QMetaObject::invokeMethod(
            this, [done = std::move(done), refused] { done(refused); }, Qt::QueuedConnection);
        return;
    }

    if (!configClient)
        configClient = new ConfigHttpClient(this);
    auto report = [failed, done = std::move(done)](const ConfigHttpResult &result) {
        done(outcomeOf(result, failed));
    };
    if (patch) {
        configClient->send(
            "POST", url, "application/json", QJsonDocument(*patch).toJson(QJsonDocument::Compact),
            int(ResourceLimits::effective(ResourceLimits::configRequestTimeoutMs)), std::move(report));
    } else {
        configClient->send("GET", url, {}, {},
                           int(ResourceLimits::effective(ResourceLimits::configRequestTimeoutMs)),
                           std::move(report));
    }
}

void McpServer::stopConfigRequests()
{
    refusingRequests = true;
    if (configClient)
        configClient->abandonAll(QString::fromLatin1(stoppingText));
}

void McpServer::fetchConfig(ConfigCallback done)
{
    sendConfigRequest(nullptr, std::move(done));
}

void McpServer::postConfig(const QJsonObject &patch, ConfigCallback done)
{
    sendConfigRequest(&patch, std::move(done));
}
