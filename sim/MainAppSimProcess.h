#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

// Runs quorvane-main-sim as a child process on a free loopback port, for tests
// that need the stand-in in another process. Talks to its control endpoint
// with blocking calls (a local event loop, at most a few seconds each).
class MainAppSimProcess
{
public:
    explicit MainAppSimProcess(const QString &binary);
    ~MainAppSimProcess();

    MainAppSimProcess(const MainAppSimProcess &) = delete;
    MainAppSimProcess &operator=(const MainAppSimProcess &) = delete;

    // Starts the stand-in with the given extra arguments (--port 0 is added
    // unless one is given) and waits until it has printed its port.
    bool start(const QStringList &arguments = {}, QString *error = nullptr);
    void stop();

    quint16 port() const { return listeningPort; }
    QUrl baseUrl() const;
    QProcess &process() { return child; }

    // Control endpoint: the request record, the behaviour and the state.
    QJsonArray requests(bool *ok = nullptr);
    bool clearRequests();
    bool setBehaviour(const QJsonObject &behaviour);
    bool setState(const QJsonObject &state);
    QJsonObject state(bool *ok = nullptr);

private:
    QByteArray control(const QByteArray &verb, const QString &path, const QByteArray &body, bool *ok);

    QString binaryPath;
    QProcess child;
    quint16 listeningPort = 0;
};
