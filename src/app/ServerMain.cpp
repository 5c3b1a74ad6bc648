/*
 * Runs the server process from start-up to exit status. Descriptors, heap and log sink are set up
 * before the application object exists; the configuration is then merged, handed to the exposer
 * and used to find the documents folder. The HTTP server and the stdio thread both work on one
 * McpServer. Control then stays in the event loop until a stop, after which the thread is joined
 * and the log flushed.
 */
#include "app/ServerMain.h"

#include "app/InitialConfig.h"
#include "app/LogSink.h"
#include "app/OrderlyStop.h"
#include "app/VisualsProvisioning.h"
#include "budget/ResourceLimits.h"
#include "config/ConfigExposer.h"
#include "httpserver/McpHttpServer.h"
#include "platform/Platform.h"
#include "stdio/McpStdioThread.h"
#include "tools/McpConfigServer.h"
#include "tools/McpServer.h"

#include <QCoreApplication>
#include <QDebug>

quint16 httpPortFromValue(const QByteArray &value)
{
    if (value.isEmpty())
        return defaultHttpPort;
    bool ok = false;
    // Parsed as 64 bits so that the range test sees the real number: 70000 is refused below,
    // whereas a bare cast to 16 bits would turn it into 4464. Text such as "80a" clears `ok` and
    // also gives the default.
    const qlonglong port = QString::fromUtf8(value).toLongLong(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        return defaultHttpPort;
    return static_cast<quint16>(port);
}

quint16 httpPortFromEnvironment()
{
    return httpPortFromValue(qgetenv("QUORVANE_MCP_HTTP_PORT"));
}

int runQuorvaneMcp(int argc, char *argv[])
{
    // Before the framework opens its first descriptor.
    Platform::prepareProcess();
    Platform::keepFreedMemory(ResourceLimits::keptFreedHeapBytes, ResourceLimits::largestReusedHeapBlock);
    Platform::enlargePipeBuffer(Platform::standardOutput(), ResourceLimits::stdoutPipeBytes);
    // Before the first line: nothing that logs is to wait for standard error.
    LogSink &log = LogSink::installForStandardError();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Bellanox"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("bellanox.com"));
    QCoreApplication::setApplicationName(QStringLiteral("QuorvaneMcp"));

    qDebug() << "[MCP] Quorvane MCP server starting...";
    qDebug() << "[MCP] Application dir:" << QCoreApplication::applicationDirPath();

    auto *exposer = new ConfigExposer(&app);

    QJsonObject initialConfig = loadConfigJson();
    const QJsonObject settingsConfig = loadSettingsConfig();
    mergeJsonObjects(initialConfig, settingsConfig);

    if (initialConfig.isEmpty()) {
        qDebug() << "[MCP] No initial configuration loaded.";
    } else {
        exposer->updateConfigFromJson(initialConfig);
        qDebug() << "[MCP] Initial configuration loaded (config.json + Settings), top-level keys:"
                 << initialConfig.keys();
    }

    const QString documentsPath = resolveDocumentsPath(initialConfig);
    provisionVisuals(documentsPath);

    auto *configServer = new McpConfigServer(exposer, documentsPath, &app);
    auto *mcpServer = new McpServer(configServer, &app);

    const quint16 port = httpPortFromEnvironment();
    auto *httpServer = new McpHttpServer(mcpServer, &app);
    // A failed start is not fatal, since the stdio transport does not depend on it.
    if (!httpServer->start(port)) {
        qWarning() << "[MCP] HTTP transport could not be started on port" << port
                   << ". Only stdio transport will be available.";
    }

    // Declared after the application object, so that the thread has been
    // joined before the objects it reaches are destroyed.
    McpStdioThread stdio(mcpServer);
    OrderlyStop stop(httpServer, mcpServer, &stdio);
    if (!stop.watchStopRequests())
        qWarning() << "[MCP] Stop requests cannot be caught: SIGINT and SIGTERM end the process at once.";
    // The callback holds `stop` by reference, and `stop` is destroyed before `stdio`. The join
    // after the event loop is therefore needed while both are still alive; leaving it to the end
    // of the scope would be too late.
    if (!stdio.start([&stop] { stop.stdioEnded(); })) {
        qWarning() << "[MCP] Could not start the MCP I/O thread.";
        return 1;
    }

    qDebug() << "[MCP] Quorvane MCP server event loop starting...";
    const int status = app.exec();
    // The stop has ended the thread, or has made it end now.
    stdio.join();
    // The wait is the time the stop has left plus a separate allowance for the last lines, so a
    // stop that used up its time still gets them some.
    log.flush(stop.remainingMs() + int(ResourceLimits::effective(ResourceLimits::stopLastLogLinesMs)));
    return status;
}
