#include "tools/McpServer.h"

#include "budget/ResourceLimits.h"
#include "configclient/ConfigAnswerMemo.h"
#include "configclient/ConfigCallQueue.h"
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

QString callDeadlineText()
{
    return QStringLiteral("bound configCallDeadlineMs: %1 ms for the whole call")
        .arg(ResourceLimits::effective(ResourceLimits::configCallDeadlineMs));
}

// What the tools see of one answer of the main application.
ConfigOutcome outcomeOf(const ConfigHttpResult &result, const QString &failed, bool cutByDeadline)
{
    if (result.cancelled)
        return failure(failed + QStringLiteral("Given up: its client has left"));
    if (result.timedOut && cutByDeadline)
        return failure(QStringLiteral("HTTP timeout (%1)").arg(callDeadlineText()));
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

    const std::shared_ptr<ConfigTurn> callTurn = turn;
    const auto refuse = [this, callTurn](ConfigCallback done, const QString &error) {
        QMetaObject::invokeMethod(
            this,
            [this, callTurn, done = std::move(done), refused = failure(error)] {
                TurnScope scope(*this, callTurn);
                done(refused);
            },
            Qt::QueuedConnection);
    };

    // The main application's API is plain HTTP on this machine; other schemes
    // are refused with the words Qt's network layer uses for them. Nothing is
    // sent any more once the server is stopping.
    if (refusingRequests) {
        refuse(std::move(done), failed + QString::fromLatin1(stoppingText));
        return;
    }
    if (url.scheme() != QLatin1String("http")) {
        refuse(std::move(done), failed + QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
        return;
    }

    // Within a call's turn, each request keeps within what is left of the
    // call's time, and a read is not sent for a client that has left.
    qint64 timeoutMs = ResourceLimits::effective(ResourceLimits::configRequestTimeoutMs);
    bool cutByDeadline = false;
    if (callTurn) {
        if (callTurn->deadlinePassed()) {
            refuse(std::move(done), QStringLiteral("Configuration call out of time (%1); its next request "
                                                   "was not sent")
                                        .arg(callDeadlineText()));
            return;
        }
        if (!patch && callTurn->callerLeft()) {
            refuse(std::move(done), ConfigCallQueue::leftError());
            return;
        }
        if (callTurn->remainingMs() < timeoutMs) {
            timeoutMs = callTurn->remainingMs();
            cutByDeadline = true;
        }
    }

    if (!configClient)
        configClient = new ConfigHttpClient(this);
    auto report = [this, failed, callTurn, cutByDeadline, isPost = patch != nullptr,
                   done = std::move(done)](const ConfigHttpResult &result) {
        if (isPost)
            ++answeredPosts;
        // The call goes on in its turn: its next request is made from here.
        if (callTurn)
            callTurn->setAbort(nullptr);
        TurnScope scope(*this, callTurn);
        done(outcomeOf(result, failed, cutByDeadline));
    };
    if (patch) {
        // Once sent, a write runs to its end, whoever is still waiting for it.
        configClient->send("POST", url, "application/json",
                           QJsonDocument(*patch).toJson(QJsonDocument::Compact), int(timeoutMs),
                           std::move(report));
        return;
    }
    const ConfigHttpClient::RequestId request =
        configClient->send("GET", url, {}, {}, int(timeoutMs), std::move(report));
    if (callTurn)
        callTurn->setAbort([this, request] { configClient->cancel(request); });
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
