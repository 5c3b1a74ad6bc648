/*
 * Drives one server child for a test: start() launches it, sendLine() feeds its input, and the two
 * wait methods run the event loop until the collected output holds what they look for. Output
 * reaches the buffers through signal handlers that run while Qt handles the child's events, so a
 * test has to wait before it looks at them. Nothing is taken out of the buffers, so both waits
 * also find text that came earlier.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// Runs a copy of quorvane-mcp in a temporary folder, with a temporary home,
// and collects its standard output and standard error.
class ServerProcess
{
public:
    // The child is ended while the buffers still exist: they are declared after process, so they
    // are destroyed before it, and the output handlers append to them.
    ~ServerProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    bool start(quint16 httpPort, const QString &mainAppUrl)
    {
        if (!dir.isValid())
            return false;
        const QString binary = dir.filePath(QStringLiteral("quorvane-mcp"));
        // QFile::copy() does not overwrite, so a second start() on the same object returns false
        // here.
        if (!QFile::copy(QStringLiteral(QV_SERVER_BINARY), binary))
            return false;
        QDir(dir.path()).mkpath(QStringLiteral("home"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home/.config")));
        environment.insert(QStringLiteral("QUORVANE_MCP_HTTP_PORT"), QString::number(httpPort));
        environment.insert(QStringLiteral("QUORVANE_HTTP_URL"), mainAppUrl);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { standardOutput += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { standardError += process.readAllStandardError(); });
        process.start(binary, QStringList());
        return process.waitForStarted(10000);
    }

    bool waitForLog(const QByteArray &text, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return standardError.contains(text); }, timeoutMs);
    }

    void sendLine(const QByteArray &line) { process.write(line + '\n'); }

    // The response line on standard output whose "id" is the given one.
    QJsonObject waitForResponse(const QJsonValue &id, int timeoutMs = 20000)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QByteArray &line : standardOutput.split('\n')) {
                    const QJsonObject response = QJsonDocument::fromJson(line).object();
                    // A line that is still arriving does not parse and gives an empty object,
                    // which is passed over until the rest is there. The first match wins, so a
                    // reused id finds the older response.
                    if (response.contains(QStringLiteral("id")) &&
                        response.value(QStringLiteral("id")) == id) {
                        found = response;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    QTemporaryDir dir;
    QProcess process;
    QByteArray standardOutput;
    QByteArray standardError;
};
