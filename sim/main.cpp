#include "MainAppSim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

// quorvane-main-sim: a stand-in for the main application's configuration API,
// so the MCP server can be tried and tested without the real application.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-main-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves GET and POST /config on 127.0.0.1 like the main application does. "
                       "Prints the port it listens on as one line on stdout."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("Start from the configuration in <file> "
                                                         "(default: the sample shipped with the stand-in)."),
                                          QStringLiteral("file"));
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Listen on <port>; 0 picks a free one (default 8080)."),
        QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption saveOption(QStringLiteral("save"),
                                        QStringLiteral("Write every change back to the --config file."));
    parser.addOptions({configOption, portOption, saveOption});
    parser.process(app);

    bool portOk = false;
    // toUInt() gives 0 for unreadable text, and 0 is a valid request for a free port, so portOk
    // has to be tested too. 65535 passes; 65536 would become 0 in the cast to quint16 further
    // down.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        qWarning() << "[Sim] Invalid port:" << parser.value(portOption);
        return 2;
    }

    QJsonObject state;
    QString configPath;
    if (parser.isSet(configOption)) {
        // Made absolute here so that saving does not depend on the working directory later on.
        configPath = QFileInfo(parser.value(configOption)).absoluteFilePath();
        bool ok = false;
        QString error;
        state = MainAppSim::loadStateFile(configPath, &ok, &error);
        if (!ok) {
            qWarning() << "[Sim]" << error;
            return 2;
        }
    } else {
        if (parser.isSet(saveOption)) {
            qWarning() << "[Sim] --save needs a --config file to write to.";
            return 2;
        }
        state = MainAppSim::sampleState();
    }

    MainAppSim sim(state);
    if (parser.isSet(saveOption))
        sim.setSaveFile(configPath);
    if (!sim.listenOnLoopback(static_cast<quint16>(port))) {
        qWarning() << "[Sim] Cannot listen on 127.0.0.1 port" << port;
        return 1;
    }

    // Asks the simulator for its port because the requested one may have been 0. Stdout into a
    // pipe is buffered, so without the flush a waiting parent would not see the line.
    std::printf("%u\n", unsigned(sim.port()));
    std::fflush(stdout);
    qDebug() << "[Sim] Serving /config on" << sim.baseUrl().toString();
    return app.exec();
}
