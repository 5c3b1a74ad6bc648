#include "MainAppSimProcess.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {
constexpr int startTimeoutMs = 15000;
constexpr int controlTimeoutMs = 10000;
} // namespace

MainAppSimProcess::MainAppSimProcess(const QString &binary) : binaryPath(binary)
{
    // Standard error passes through to this process's own; standard output stays readable here, as
    // the port arrives on it.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

MainAppSimProcess::~MainAppSimProcess()
{
    stop();
}

bool MainAppSimProcess::start(const QStringList &arguments, QString *error)
{
    QStringList all = arguments;
    if (!all.contains(QStringLiteral("--port")))
        all << QStringLiteral("--port") << QStringLiteral("0");
    child.start(binaryPath, all);
    if (!child.waitForStarted(startTimeoutMs)) {
        if (error)
            *error = QStringLiteral("cannot start %1: %2").arg(binaryPath, child.errorString());
        return false;
    }

    const QDeadlineTimer deadline(startTimeoutMs);
    // Part of a line is not enough: "80" may be the start of "8080". One deadline covers the whole
    // loop, so output arriving in small pieces cannot stretch the wait.
    while (!child.canReadLine()) {
        if (deadline.hasExpired() || !child.waitForReadyRead(int(deadline.remainingTime()))) {
            if (error)
                *error =
                    QStringLiteral("%1 printed no port (exit code %2)").arg(binaryPath).arg(child.exitCode());
            stop();
            return false;
        }
    }
    bool ok = false;
    const uint port = child.readLine().trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        if (error)
            *error = QStringLiteral("%1 printed no valid port").arg(binaryPath);
        stop();
        return false;
    }
    listeningPort = static_cast<quint16>(port);
    return true;
}

void MainAppSimProcess::stop()
{
    if (child.state() == QProcess::NotRunning)
        return;
    // A child still running 5 seconds after the request to end is killed, so this waits about 10
    // seconds at most.
    child.terminate();
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished(5000);
    }
}

QUrl MainAppSimProcess::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(listeningPort));
}

QByteArray MainAppSimProcess::control(const QByteArray &verb, const QString &path, const QByteArray &body,
                                      bool *ok)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(baseUrl().resolved(QUrl(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QBuffer buffer;
    buffer.setData(body);
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, &buffer);

    // A local event loop makes the call synchronous: the reply or the timer, whichever comes
    // first, ends it. Other events of this thread are handled meanwhile.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(controlTimeoutMs);
    loop.exec();

    // Settled before abort() below, which would finish the reply as well. An HTTP error status
    // such as 400 also counts as failure, though its body is still returned.
    const bool finished = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    if (!reply->isFinished())
        reply->abort();
    const QByteArray answer = reply->readAll();
    delete reply;
    if (ok)
        *ok = finished;
    return answer;
}

QJsonArray MainAppSimProcess::requests(bool *ok)
{
    // A failed request and an empty record both give an empty array; only ok tells them apart.
    return QJsonDocument::fromJson(control("GET", QStringLiteral("/_sim/requests"), {}, ok)).array();
}

bool MainAppSimProcess::clearRequests()
{
    bool ok = false;
    control("DELETE", QStringLiteral("/_sim/requests"), {}, &ok);
    return ok;
}

bool MainAppSimProcess::setBehaviour(const QJsonObject &behaviour)
{
    bool ok = false;
    control("POST", QStringLiteral("/_sim/behaviour"),
            QJsonDocument(behaviour).toJson(QJsonDocument::Compact), &ok);
    return ok;
}

bool MainAppSimProcess::setState(const QJsonObject &state)
{
    bool ok = false;
    control("PUT", QStringLiteral("/_sim/state"), QJsonDocument(state).toJson(QJsonDocument::Compact), &ok);
    return ok;
}

QJsonObject MainAppSimProcess::state(bool *ok)
{
    return QJsonDocument::fromJson(control("GET", QStringLiteral("/_sim/state"), {}, ok)).object();
}
