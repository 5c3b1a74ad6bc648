#pragma once

#include "TestLimits.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Runs a copy of quorvane-mcp as a child process in a clean setting: the copy
// sits in its own temporary application directory (put config.json, Visuals.zip
// or DMX files there before start()), HOME and XDG_CONFIG_HOME point into a
// temporary folder, the HTTP transport gets a free loopback port and the main
// application's address points at a port nobody listens on. Needs a running
// QCoreApplication; waits spin a local event loop.
class McpServerProcess
{
public:
    explicit McpServerProcess(const QString &serverBinary);
    ~McpServerProcess();

    McpServerProcess(const McpServerProcess &) = delete;
    McpServerProcess &operator=(const McpServerProcess &) = delete;

    QString applicationDir() const;
    QString homeDir() const;
    quint16 httpPort() const { return port; }

    // Overrides one variable of the child's environment; call before start().
    void setEnvironmentValue(const QString &name, const QString &value);
    // Tightens bounds in the child (QUORVANE_MCP_TEST_LIMITS); call before start().
    void tightenBounds(std::initializer_list<TestLimits::Tightened> bounds);
    // The HTTP port the child is told to use instead of the free one picked;
    // call before start().
    void setHttpPort(quint16 httpPort);
    // Starts the server binary itself, where it lies (an installed one), from
    // `workingDirectory`, instead of a copy in applicationDir(); call before start().
    void runInPlace(const QString &workingDirectory);
    // Starts the server through another program (e.g. prlimit and its
    // options, ending in "--"); call before start().
    void setLaunchPrefix(const QStringList &prefix) { launchPrefix = prefix; }

    bool start(QString *error = nullptr);
    // Starts and waits until the event loop runs: both transports serve.
    bool startServing(QString *error = nullptr);
    void stop();
    QProcess &process() { return child; }

    bool write(const QByteArray &bytes);
    bool sendLine(const QByteArray &line) { return write(line + '\n'); }
    void closeInput() { child.closeWriteChannel(); }

    // The next line of standard output without its "\n"; false when none
    // arrived in time.
    bool readLine(QByteArray &line, int timeoutMs = 30000);
    // Sends one request as a compact line and returns the next response.
    QJsonObject request(const QJsonObject &message, bool *ok = nullptr);
    QJsonObject request(const QByteArray &line, bool *ok = nullptr);
    // Takes the response line whose "id" is the given one out of what
    // standard output brought, leaving the others; an empty object when none
    // came in time.
    QJsonObject waitForResponse(const QJsonValue &id, int timeoutMs = 30000);

    // One POST /mcp on its own loopback connection to the HTTP transport: the
    // whole answer (status line, headers, body) as received until the server
    // closes, or what arrived before the time ran out.
    QByteArray postMcp(const QByteArray &body, int timeoutMs = 30000);

    // Standard output not yet taken by readLine(), and all standard error so far.
    QByteArray pendingOutput();
    QByteArray standardError();
    bool waitForStandardError(const QByteArray &text, int timeoutMs = 30000);
    // The end of standard error when a sanitizer reported there; empty otherwise.
    QByteArray sanitizerReport();

    bool waitUntil(const std::function<bool()> &condition, int timeoutMs);

private:
    void collect();

    QTemporaryDir workDir;
    QProcess child;
    QProcessEnvironment environment;
    QByteArray outputBuffer;
    QByteArray errorBuffer;
    QString binary;
    QString inPlaceWorkingDirectory;
    QStringList launchPrefix;
    quint16 port = 0;
};
