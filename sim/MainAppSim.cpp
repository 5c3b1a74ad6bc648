/*
 * Serves a JSON state over HTTP on loopback and records what clients ask of it. Each accepted
 * socket gets a SimConnection, whose requestReceived signal leads to handleRequest(); paths under
 * /_sim/ go on to handleControl(), the others are recorded, and of those only /config gets more
 * than a 404. After construction the state changes only through changeState(), which drops the
 * cached JSON that stateJson() rebuilds on demand. A behaviour alters the answer to /config after
 * the request has been carried out.
 */
#include "MainAppSim.h"

#include "budget/ResourceLimits.h"
#include "config/ConfigExposer.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QTcpSocket>

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray errorBody(const QString &text)
{
    return compact({{QStringLiteral("error"), text}});
}

// Leaves *object untouched on failure. An empty body, malformed JSON and a valid array such as [1]
// are all refused; {} is accepted.
bool parseObject(const QByteArray &body, QJsonObject *object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *object = document.object();
    return true;
}

} // namespace

MainAppSim::MainAppSim(const QJsonObject &state, QObject *parent) : QObject(parent), currentState(state)
{
    connect(&server, &QTcpServer::newConnection, this, &MainAppSim::onNewConnection);
}

bool MainAppSim::listenOnLoopback(quint16 port)
{
    if (!server.listen(QHostAddress::LocalHost, port))
        return false;
    // For port 0 the system picks the number, so the real one is read back for baseUrl().
    listeningPort = server.serverPort();
    return true;
}

void MainAppSim::onNewConnection()
{
    const qint64 bound = ResourceLimits::effective(ResourceLimits::maxSimConnections);
    // Drains the queue, as several sockets may be waiting. With a bound of 2 and two connections
    // open, a third is aborted before it is counted and gets no SimConnection.
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        if (openConnections >= bound) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *connection = new SimConnection(socket, this);
        ++openConnections;
        // The count falls when the object is destroyed. The pointer then serves only as a key to
        // take out of the set, so that a connection that dies unanswered does not stay
        // outstanding.
        connect(connection, &QObject::destroyed, this, [this, connection] {
            --openConnections;
            awaitingAnswer.remove(connection);
        });
        connect(connection, &SimConnection::answerSettled, this,
                [this, connection] { awaitingAnswer.remove(connection); });
        connect(connection, &SimConnection::answerDropped, this, [this] { ++dropped; });
        connect(connection, &SimConnection::clientLeftEarly, this, [this] { ++abandoned; });
        connect(
            connection, &SimConnection::requestReceived, this,
            [this, connection](const SimRecordedRequest &request) { handleRequest(connection, request); });
    }
}

QUrl MainAppSim::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(listeningPort));
}

void MainAppSim::setBehaviour(const SimBehaviour &behaviour)
{
    currentBehaviour = behaviour;
    // Counting starts afresh, so the next covered request takes delaysMs[0] even if the same
    // behaviour is set again.
    coveredRequests = 0;
}

void MainAppSim::setState(const QJsonObject &state)
{
    changeState(state);
}

QJsonObject MainAppSim::sampleState()
{
    bool ok = false;
    QString error;
    const QJsonObject sample = loadStateFile(QStringLiteral(":/sim/sample-config.json"), &ok, &error);
    if (!ok)
        qWarning() << "[Sim] Sample configuration unusable:" << error;
    return sample;
}

// ok and error must both point somewhere, as they are written without a check; error is set only
// on failure.
QJsonObject MainAppSim::loadStateFile(const QString &path, bool *ok, QString *error)
{
    *ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot open %1: %2").arg(path, file.errorString());
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("Invalid JSON in %1: %2").arg(path, parseError.errorString());
        return {};
    }
    if (!document.isObject()) {
        *error = QStringLiteral("%1 does not hold a JSON object").arg(path);
        return {};
    }
    *ok = true;
    return document.object();
}

bool MainAppSim::saveStateFile(const QString &path, const QJsonObject &state, QString *error)
{
    // QSaveFile writes to a temporary file that commit() renames into place, so a failed save
    // leaves the old file whole. An earlier write error makes commit() fail too, so checking
    // commit() covers both.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

const QByteArray &MainAppSim::stateJson()
{
    // Written once per change, not once per GET: benchmarks measure the server
    // through the stand-in, so the stand-in should cost as little as it can.
    if (stateJsonCache.isEmpty())
        stateJsonCache = compact(currentState);
    return stateJsonCache;
}

void MainAppSim::changeState(const QJsonObject &state)
{
    currentState = state;
    // Cleared before the early return, otherwise stateJson() would go on answering with the old
    // state when no save file is set. A failed save is only logged, and the new state stays in
    // force.
    stateJsonCache.clear();
    if (saveFile.isEmpty())
        return;
    QString error;
    if (!saveStateFile(saveFile, currentState, &error))
        qWarning() << "[Sim] Could not save the configuration to" << saveFile << ":" << error;
}

void MainAppSim::handleRequest(SimConnection *connection, const SimRecordedRequest &request)
{
    // Control requests leave before anything is recorded, so reading the record or setting a
    // behaviour neither shows up in it nor uses up a delay.
    if (request.path.startsWith(QLatin1String("/_sim/"))) {
        handleControl(connection, request);
        return;
    }

    recorded.append(request);
    // Inserted before any answer is given, since answerSettled takes it out again. With two
    // connections already waiting, a request on a third raises a peak of 2 to 3.
    awaitingAnswer.insert(connection);
    peakOutstanding = qMax(peakOutstanding, outstandingRequests());
    emit requestRecorded();

    if (request.path != QLatin1String("/config")) {
        connection->answer(404, errorBody(QStringLiteral("Not found: ") + request.path));
        return;
    }
    handleConfig(connection, request);
}

void MainAppSim::handleConfig(SimConnection *connection, const SimRecordedRequest &request)
{
    const QString &method = request.method;
    int status = 200;
    QByteArray body;
    if (method == QLatin1String("GET")) {
        body = stateJson();
    } else if (method == QLatin1String("POST")) {
        QJsonObject patch;
        if (parseObject(request.body, &patch)) {
            QJsonObject merged = currentState;
            // The main application merges a patch the way the server's own
            // start-up configuration is merged.
            ConfigExposer::mergeInto(merged, patch);
            changeState(merged);
            body = stateJson();
        } else {
            status = 400;
            body = errorBody(QStringLiteral("The patch must be one JSON object"));
        }
    } else {
        status = 405;
        body = errorBody(QStringLiteral("Only GET and POST are served on /config"));
    }

    const SimBehaviour &behaviour = currentBehaviour;
    // A request whose method the behaviour does not cover gets its normal answer and is not
    // counted, so it takes no place in delaysMs.
    if (!behaviour.method.isEmpty() && behaviour.method != method) {
        connection->answer(status, body);
        return;
    }
    // The state has already changed by now: a valid POST answered with a forced 500 is still
    // merged.
    if (behaviour.status != 0)
        status = behaviour.status;
    if (behaviour.replaceBody)
        body = behaviour.body;
    // With delaysMs {100, 200} and delayMs 5, the first covered request gets 100 ms, the second
    // 200 and all later ones 5.
    const int covered = coveredRequests++;
    connection->answer(status, body,
                       covered < behaviour.delaysMs.size() ? behaviour.delaysMs.at(covered)
                                                           : behaviour.delayMs);
}

void MainAppSim::handleControl(SimConnection *connection, const SimRecordedRequest &request)
{
    const QString &method = request.method;
    const QString &path = request.path;
    if (path == QLatin1String("/_sim/requests") && method == QLatin1String("GET")) {
        QJsonArray list;
        for (const SimRecordedRequest &entry : qAsConst(recorded)) {
            list.append(QJsonObject{{QStringLiteral("method"), entry.method},
                                    {QStringLiteral("path"), entry.path},
                                    {QStringLiteral("contentType"), QString::fromUtf8(entry.contentType)},
                                    {QStringLiteral("body"), QString::fromUtf8(entry.body)}});
        }
        connection->answer(200, QJsonDocument(list).toJson(QJsonDocument::Compact));
        return;
    }
    if (path == QLatin1String("/_sim/requests") && method == QLatin1String("DELETE")) {
        clearRequests();
        connection->answer(200, "{}");
        return;
    }
    if (path == QLatin1String("/_sim/state") && method == QLatin1String("GET")) {
        connection->answer(200, stateJson());
        return;
    }
    QJsonObject object;
    const bool bodyIsObject = parseObject(request.body, &object);
    if (path == QLatin1String("/_sim/state") && method == QLatin1String("PUT")) {
        if (!bodyIsObject) {
            connection->answer(400, errorBody(QStringLiteral("The state must be one JSON object")));
            return;
        }
        changeState(object);
        connection->answer(200, stateJson());
        return;
    }
    if (path == QLatin1String("/_sim/behaviour") && method == QLatin1String("POST")) {
        if (!bodyIsObject) {
            connection->answer(400, errorBody(QStringLiteral("The behaviour must be one JSON object")));
            return;
        }
        // Built from the defaults, not from the behaviour in force, so each field left out goes
        // back to normal. A delay or status that is not a number reads as 0.
        SimBehaviour behaviour;
        behaviour.delayMs = object.value(QStringLiteral("delayMs")).toInt(0);
        behaviour.status = object.value(QStringLiteral("status")).toInt(0);
        // Presence decides: an empty "body" forces an empty answer, while leaving it out keeps the
        // real one unless a file is named below.
        behaviour.replaceBody = object.contains(QStringLiteral("body"));
        behaviour.body = object.value(QStringLiteral("body")).toString().toUtf8();
        // A body too large for a request of its own (benchmarks answer tens
        // of megabytes) is read from a file instead.
        const QString bodyFile = object.value(QStringLiteral("bodyFile")).toString();
        if (!bodyFile.isEmpty()) {
            QFile file(bodyFile);
            // Refused before setBehaviour() is reached, so the behaviour in force stays as it was.
            if (!file.open(QIODevice::ReadOnly)) {
                connection->answer(400, errorBody(QStringLiteral("Cannot read ") + bodyFile));
                return;
            }
            behaviour.replaceBody = true;
            behaviour.body = file.readAll();
        }
        // handleConfig() compares this with the request's method exactly, hence the upper case:
        // "post" becomes "POST". Left out, it stays empty and the behaviour covers every method.
        behaviour.method = object.value(QStringLiteral("method")).toString().toUpper();
        for (const QJsonValue &delay : object.value(QStringLiteral("delaysMs")).toArray())
            behaviour.delaysMs << delay.toInt(0);
        setBehaviour(behaviour);
        connection->answer(200, "{}");
        return;
    }
    connection->answer(
        404, errorBody(QStringLiteral("Unknown control request: ") + method + QLatin1Char(' ') + path));
}
