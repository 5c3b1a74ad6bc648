#include "MainAppSim.h"

#include "ConfigExposer.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QPointer>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>

namespace {

QString methodName(QHttpServerRequest::Method method)
{
    const char *key = QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method));
    return key ? QString::fromLatin1(key).toUpper() : QStringLiteral("UNKNOWN");
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray errorBody(const QString &text)
{
    return compact({{QStringLiteral("error"), text}});
}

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

MainAppSim::MainAppSim(const QJsonObject &state, QObject *parent)
    : QAbstractHttpServer(parent), currentState(state)
{}

bool MainAppSim::listenOnLoopback(quint16 port)
{
    listeningPort = listen(QHostAddress::LocalHost, port);
    return listeningPort != 0;
}

QUrl MainAppSim::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(listeningPort));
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

void MainAppSim::changeState(const QJsonObject &state)
{
    currentState = state;
    if (saveFile.isEmpty())
        return;
    QString error;
    if (!saveStateFile(saveFile, currentState, &error))
        qWarning() << "[Sim] Could not save the configuration to" << saveFile << ":" << error;
}

bool MainAppSim::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const QString method = methodName(request.method());
    const QString path = request.url().path();
    if (path.startsWith(QLatin1String("/_sim/"))) {
        handleControl(request, method, path, socket);
        return true;
    }

    recorded.append({method, path, request.value("Content-Type"), request.body()});
    emit requestRecorded();

    if (path != QLatin1String("/config")) {
        answer(socket, 404, errorBody(QStringLiteral("Not found: ") + path));
        return true;
    }
    handleConfig(request, method, socket);
    return true;
}

void MainAppSim::handleConfig(const QHttpServerRequest &request, const QString &method, QTcpSocket *socket)
{
    int status = 200;
    QByteArray body;
    if (method == QLatin1String("GET")) {
        body = compact(currentState);
    } else if (method == QLatin1String("POST")) {
        QJsonObject patch;
        if (parseObject(request.body(), &patch)) {
            QJsonObject merged = currentState;
            // The main application merges a patch the way the server's own
            // start-up configuration is merged.
            ConfigExposer::mergeInto(merged, patch);
            changeState(merged);
            body = compact(currentState);
        } else {
            status = 400;
            body = errorBody(QStringLiteral("The patch must be one JSON object"));
        }
    } else {
        status = 405;
        body = errorBody(QStringLiteral("Only GET and POST are served on /config"));
    }

    const SimBehaviour &behaviour = currentBehaviour;
    if (!behaviour.method.isEmpty() && behaviour.method != method) {
        answer(socket, status, body);
        return;
    }
    if (behaviour.status != 0)
        status = behaviour.status;
    if (behaviour.replaceBody)
        body = behaviour.body;
    answer(socket, status, body, behaviour.delayMs);
}

void MainAppSim::handleControl(const QHttpServerRequest &request, const QString &method, const QString &path,
                               QTcpSocket *socket)
{
    if (path == QLatin1String("/_sim/requests") && method == QLatin1String("GET")) {
        QJsonArray list;
        for (const SimRecordedRequest &entry : qAsConst(recorded)) {
            list.append(QJsonObject{{QStringLiteral("method"), entry.method},
                                    {QStringLiteral("path"), entry.path},
                                    {QStringLiteral("contentType"), QString::fromUtf8(entry.contentType)},
                                    {QStringLiteral("body"), QString::fromUtf8(entry.body)}});
        }
        answer(socket, 200, QJsonDocument(list).toJson(QJsonDocument::Compact));
        return;
    }
    if (path == QLatin1String("/_sim/requests") && method == QLatin1String("DELETE")) {
        clearRequests();
        answer(socket, 200, "{}");
        return;
    }
    if (path == QLatin1String("/_sim/state") && method == QLatin1String("GET")) {
        answer(socket, 200, compact(currentState));
        return;
    }
    QJsonObject object;
    const bool bodyIsObject = parseObject(request.body(), &object);
    if (path == QLatin1String("/_sim/state") && method == QLatin1String("PUT")) {
        if (!bodyIsObject) {
            answer(socket, 400, errorBody(QStringLiteral("The state must be one JSON object")));
            return;
        }
        changeState(object);
        answer(socket, 200, compact(currentState));
        return;
    }
    if (path == QLatin1String("/_sim/behaviour") && method == QLatin1String("POST")) {
        if (!bodyIsObject) {
            answer(socket, 400, errorBody(QStringLiteral("The behaviour must be one JSON object")));
            return;
        }
        SimBehaviour behaviour;
        behaviour.delayMs = object.value(QStringLiteral("delayMs")).toInt(0);
        behaviour.status = object.value(QStringLiteral("status")).toInt(0);
        behaviour.replaceBody = object.contains(QStringLiteral("body"));
        behaviour.body = object.value(QStringLiteral("body")).toString().toUtf8();
        behaviour.method = object.value(QStringLiteral("method")).toString().toUpper();
        setBehaviour(behaviour);
        answer(socket, 200, "{}");
        return;
    }
    answer(socket, 404,
           errorBody(QStringLiteral("Unknown control request: ") + method + QLatin1Char(' ') + path));
}

void MainAppSim::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    answer(socket, 404, errorBody(QStringLiteral("Not found: ") + request.url().path()));
}

// Answers are written by hand so that a delayed one can be sent from a timer
// long after the request was handled, and so that any body, even one that is
// not JSON, goes out byte for byte.
void MainAppSim::answer(QTcpSocket *socket, int status, const QByteArray &body, int delayMs)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    response += "Content-Type: application/json\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    response += body;

    if (delayMs <= 0) {
        socket->write(response);
        return;
    }
    const QPointer<QTcpSocket> target(socket);
    QTimer::singleShot(delayMs, this, [this, target, response] {
        if (target && target->state() == QAbstractSocket::ConnectedState)
            target->write(response);
        else
            ++dropped;
    });
}
