#include "McpServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPair>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Two distinct ports that nobody listened on a moment ago.
QPair<quint16, quint16> freeLoopbackPorts()
{
    QTcpServer first;
    QTcpServer second;
    if (!first.listen(QHostAddress::LocalHost, 0) || !second.listen(QHostAddress::LocalHost, 0))
        return {0, 0};
    return {first.serverPort(), second.serverPort()};
}

} // namespace

McpServerProcess::McpServerProcess(const QString &serverBinary)
    : environment(QProcessEnvironment::systemEnvironment()), binary(serverBinary)
{
    const QPair<quint16, quint16> ports = freeLoopbackPorts();
    port = ports.first;
    QDir(workDir.path()).mkpath("app");
    QDir(workDir.path()).mkpath("home/.config");
    environment.insert("HOME", homeDir());
    environment.insert("XDG_CONFIG_HOME", homeDir() + "/.config");
    environment.remove("XDG_DOCUMENTS_DIR");
    environment.insert("QUORVANE_MCP_HTTP_PORT", QString::number(port));
    // Never reach a real main application that may run on this machine.
    environment.insert("QUORVANE_HTTP_URL", QStringLiteral("http://127.0.0.1:%1").arg(ports.second));
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [this] { collect(); });
    QObject::connect(&child, &QProcess::readyReadStandardError, [this] { collect(); });
}

McpServerProcess::~McpServerProcess()
{
    stop();
}

QString McpServerProcess::applicationDir() const
{
    return workDir.filePath("app");
}

QString McpServerProcess::homeDir() const
{
    return workDir.filePath("home");
}

void McpServerProcess::setEnvironmentValue(const QString &name, const QString &value)
{
    environment.insert(name, value);
}

void McpServerProcess::runInPlace(const QString &workingDirectory)
{
    inPlaceWorkingDirectory = workingDirectory;
}

bool McpServerProcess::start(QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!workDir.isValid() || port == 0)
        return fail(QStringLiteral("no temporary folder or no free port"));
    QString program = binary;
    QString workingDirectory = inPlaceWorkingDirectory;
    if (workingDirectory.isEmpty()) {
        program = applicationDir() + "/quorvane-mcp";
        workingDirectory = applicationDir();
        if (!QFile::exists(program) && !QFile::copy(binary, program))
            return fail(QStringLiteral("cannot copy %1").arg(binary));
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner | QFile::ExeUser);
    }

    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(workingDirectory);
    if (launchPrefix.isEmpty())
        child.start(program, {});
    else
        child.start(launchPrefix.first(), launchPrefix.mid(1) + QStringList{program});
    if (!child.waitForStarted(30000))
        return fail(child.errorString());
    return true;
}

void McpServerProcess::stop()
{
    if (child.state() == QProcess::NotRunning)
        return;
    child.kill();
    child.waitForFinished(10000);
}

bool McpServerProcess::write(const QByteArray &bytes)
{
    return child.write(bytes) == bytes.size() && child.waitForBytesWritten(30000);
}

void McpServerProcess::collect()
{
    outputBuffer += child.readAllStandardOutput();
    errorBuffer += child.readAllStandardError();
}

bool McpServerProcess::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    collect();
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        QObject::connect(&child, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QObject::connect(&child, &QProcess::readyReadStandardError, &loop, &QEventLoop::quit);
        QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
        loop.exec();
        collect();
    }
    return true;
}

bool McpServerProcess::readLine(QByteArray &line, int timeoutMs)
{
    if (!waitUntil([this] { return outputBuffer.contains('\n'); }, timeoutMs))
        return false;
    const qsizetype end = outputBuffer.indexOf('\n');
    line = outputBuffer.left(end);
    outputBuffer.remove(0, end + 1);
    return true;
}

QJsonObject McpServerProcess::request(const QJsonObject &message, bool *ok)
{
    QByteArray line;
    const bool answered = sendLine(QJsonDocument(message).toJson(QJsonDocument::Compact)) && readLine(line);
    if (ok)
        *ok = answered;
    return answered ? QJsonDocument::fromJson(line).object() : QJsonObject();
}

QByteArray McpServerProcess::pendingOutput()
{
    collect();
    return outputBuffer;
}

QByteArray McpServerProcess::standardError()
{
    collect();
    return errorBuffer;
}

bool McpServerProcess::waitForStandardError(const QByteArray &text, int timeoutMs)
{
    return waitUntil([this, &text] { return errorBuffer.contains(text); }, timeoutMs);
}

QByteArray McpServerProcess::postMcp(const QByteArray &body, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    return answer + socket.readAll();
}
