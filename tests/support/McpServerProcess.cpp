/*
 * Runs the server binary as a child process in a temporary folder, with an environment and
 * loopback ports of its own, and talks to it over standard input and output or HTTP. Settings go
 * into the environment first, and start() hands them to the child. From then on collect() moves
 * output into two buffers, and the waiting methods run a local event loop until a buffer holds
 * what they look for. Reading a line or a response takes it out of the output buffer, while the
 * error buffer only grows.
 */
#include "McpServerProcess.h"

#include "RawHttpClient.h"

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
    // Port 0 lets the system choose. Both sockets listen at once, so the two numbers differ; they
    // close on return, which frees the ports for use. A pair of zeros makes start() fail.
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
    // The environment begins as a copy of the test's own, so an inherited value would reach the
    // server.
    environment.remove("XDG_DOCUMENTS_DIR");
    environment.insert("QUORVANE_MCP_HTTP_PORT", QString::number(port));
    // Never reach a real main application that may run on this machine.
    environment.insert("QUORVANE_HTTP_URL", QStringLiteral("http://127.0.0.1:%1").arg(ports.second));
    // Log text on standard error must not mix with the lines that readLine() and waitForResponse()
    // parse.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [this] { collect(); });
    QObject::connect(&child, &QProcess::readyReadStandardError, [this] { collect(); });
}

McpServerProcess::~McpServerProcess()
{
    // Stops the child while the buffers its output signals write to still exist.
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

void McpServerProcess::tightenBounds(std::initializer_list<TestLimits::Tightened> bounds)
{
    environment.insert(QString::fromLatin1(ResourceLimits::testLimitsVariable),
                       QString::fromLatin1(TestLimits::text(bounds)));
}

void McpServerProcess::setHttpPort(quint16 httpPort)
{
    // The member and the variable change together, as postMcp() connects to the port the server
    // was told.
    port = httpPort;
    environment.insert("QUORVANE_MCP_HTTP_PORT", QString::number(port));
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
        // QFile::copy does not overwrite, so a program already in the folder is kept and a second
        // start reuses it.
        if (!QFile::exists(program) && !QFile::copy(binary, program))
            return fail(QStringLiteral("cannot copy %1").arg(binary));
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner | QFile::ExeUser);
    }

    // Changes to the environment after this point do not reach the running child.
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(workingDirectory);
    // A prefix of {"a", "b"} runs a with the arguments b and the program's path.
    if (launchPrefix.isEmpty())
        child.start(program, {});
    else
        child.start(launchPrefix.first(), launchPrefix.mid(1) + QStringList{program});
    if (!child.waitForStarted(30000))
        return fail(child.errorString());
    return true;
}

bool McpServerProcess::startServing(QString *error)
{
    if (!start(error))
        return false;
    // A started process may not be serving yet, so this waits for its log line.
    if (waitForStandardError("[MCP] Quorvane MCP server event loop starting..."))
        return true;
    if (error)
        *error =
            QStringLiteral("the event loop never started: ") + QString::fromUtf8(errorBuffer.right(2000));
    return false;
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
    // The condition is tested before the deadline, so even a timeout of 0 checks once what has
    // already arrived.
    const QDeadlineTimer deadline(timeoutMs);
    collect();
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        // Ends each round after 50 ms at the latest, so that a silent child cannot hold up the
        // deadline check.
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
    // On a timeout an unfinished line stays in the buffer and `line` is left unchanged.
    if (!waitUntil([this] { return outputBuffer.contains('\n'); }, timeoutMs))
        return false;
    const qsizetype end = outputBuffer.indexOf('\n');
    line = outputBuffer.left(end);
    outputBuffer.remove(0, end + 1);
    return true;
}

QJsonObject McpServerProcess::request(const QJsonObject &message, bool *ok)
{
    return request(QJsonDocument(message).toJson(QJsonDocument::Compact), ok);
}

QJsonObject McpServerProcess::request(const QByteArray &line, bool *ok)
{
    QByteArray response;
    // Takes the oldest unread line whatever its id, so earlier output must have been read;
    // waitForResponse() picks by id.
    const bool answered = sendLine(line) && readLine(response);
    if (ok)
        *ok = answered;
    return answered ? QJsonDocument::fromJson(response).object() : QJsonObject();
}

QJsonObject McpServerProcess::waitForResponse(const QJsonValue &id, int timeoutMs)
{
    QJsonObject found;
    waitUntil(
        [&] {
            // Each check scans from the start, and lines that do not match stay in order. With
            // "ab\ncd\n" the second line has start 3 and end 5, and removing 3 bytes from 3 takes
            // its line break too.
            qsizetype start = 0;
            for (qsizetype end = outputBuffer.indexOf('\n'); end >= 0;
                 start = end + 1, end = outputBuffer.indexOf('\n', start)) {
                const QJsonObject response =
                    QJsonDocument::fromJson(outputBuffer.mid(start, end - start)).object();
                // The type counts: id 1 does not match "1". A null id matches only where the field
                // is present.
                if (response.contains("id") && response.value("id") == id) {
                    found = response;
                    outputBuffer.remove(start, end + 1 - start);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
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
    // Text written before the call counts too, since the error buffer is never cut.
    return waitUntil([this, &text] { return errorBuffer.contains(text); }, timeoutMs);
}

QByteArray McpServerProcess::sanitizerReport()
{
    collect();
    if (!errorBuffer.contains("AddressSanitizer") && !errorBuffer.contains("LeakSanitizer") &&
        !errorBuffer.contains("runtime error"))
        return {};
    return errorBuffer.right(4000);
}

QByteArray McpServerProcess::postMcp(const QByteArray &body, int timeoutMs)
{
    RawHttpClient client(port);
    // The leading :: picks the free function that builds the request, not this method.
    if (!client.send(::postMcp(body, "Content-Type: application/json\r\n")))
        return {};
    // The result is not checked: after a timeout the caller gets whatever had arrived.
    client.waitClosed(timeoutMs);
    return client.received;
}
