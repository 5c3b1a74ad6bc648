#pragma once

#include "SimConnection.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUrl>

// How the stand-in misbehaves on /config, for tests. The defaults answer
// normally. The request itself is still handled (a POST is still applied);
// only the answer changes.
struct SimBehaviour
{
    int delayMs = 0; // answer this much later, without holding up other connections
    int status = 0;  // 0: the normal status
    bool replaceBody = false;
    QByteArray body; // sent as is when replaceBody is set (may be empty or not JSON)
    QString method;  // "GET" or "POST" to misbehave on one method only; empty: both
    // Per request: the n-th request to /config that this behaviour covers is
    // answered after delaysMs[n]; those past the list after delayMs.
    QList<int> delaysMs = {};
};

// Stand-in for the main application's configuration API on 127.0.0.1:
// GET /config answers the whole state, POST /config deep-merges the patch and
// answers the new whole state. A control endpoint lets another process read
// the request record and set the behaviour:
//   GET /_sim/requests, DELETE /_sim/requests,
//   POST /_sim/behaviour {"delayMs","delaysMs","status","body","bodyFile","method"} ({} resets;
//   "bodyFile" names a file whose bytes become the body),
//   GET /_sim/state, PUT /_sim/state (replaces the whole state).
// Connections are kept alive between requests (HTTP/1.1), so a client that
// reuses its connections is served as the main application would serve it.
class MainAppSim : public QObject
{
    Q_OBJECT
public:
    explicit MainAppSim(const QJsonObject &state = sampleState(), QObject *parent = nullptr);

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listenOnLoopback(quint16 port = 0);
    quint16 port() const { return listeningPort; }
    QUrl baseUrl() const;

    QJsonObject state() const { return currentState; }
    void setState(const QJsonObject &state);

    // Every change of the state is written to this file (indented JSON).
    void setSaveFile(const QString &path) { saveFile = path; }

    QList<SimRecordedRequest> requests() const { return recorded; }
    void clearRequests()
    {
        recorded.clear();
        peakOutstanding = outstandingRequests();
    }

    SimBehaviour behaviour() const { return currentBehaviour; }
    void setBehaviour(const SimBehaviour &behaviour);
    void resetBehaviour() { setBehaviour(SimBehaviour()); }

    // Delayed answers that found their client gone (it gave up and closed).
    int droppedAnswers() const { return dropped; }
    // Requests whose client closed the connection before their answer was due.
    int abandonedRequests() const { return abandoned; }

    // Requests to /config received and not yet answered: now, and the most at
    // once since the last clearRequests().
    int outstandingRequests() const { return int(awaitingAnswer.size()); }
    int peakOutstandingRequests() const { return peakOutstanding; }

    // The sample configuration shipped with the stand-in.
    static QJsonObject sampleState();
    // Reads a configuration file; it must hold one JSON object.
    static QJsonObject loadStateFile(const QString &path, bool *ok, QString *error);
    static bool saveStateFile(const QString &path, const QJsonObject &state, QString *error);

signals:
    void requestRecorded();

private slots:
    void onNewConnection();

private:
    void handleRequest(SimConnection *connection, const SimRecordedRequest &request);
    void handleConfig(SimConnection *connection, const SimRecordedRequest &request);
    void handleControl(SimConnection *connection, const SimRecordedRequest &request);
    void changeState(const QJsonObject &state);
    const QByteArray &stateJson();

    QTcpServer server;
    int openConnections = 0;

    QJsonObject currentState;
    QByteArray stateJsonCache; // compact JSON of currentState; empty until needed
    QString saveFile;
    QList<SimRecordedRequest> recorded;
    SimBehaviour currentBehaviour;
    int coveredRequests = 0; // requests the current behaviour has applied to
    QSet<SimConnection *> awaitingAnswer;
    int peakOutstanding = 0;
    quint16 listeningPort = 0;
    int dropped = 0;
    int abandoned = 0;
};
