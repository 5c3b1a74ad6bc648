#pragma once

#include "http/HttpRequestReader.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

// One request as the stand-in received it; requests to the control endpoint
// under /_sim/ are not recorded.
struct SimRecordedRequest
{
    QString method;
    QString path;
    QByteArray contentType;
    QByteArray body;
};

// One client connection of the stand-in. Reads HTTP/1.1 requests one after
// another (keep-alive) and answers them in the order they came: the next
// request is read only once the previous one has its answer, so a delayed
// answer holds up its own connection and no other. `Connection: close` ends
// the connection after its answer. Deletes itself once the client is gone and
// no answer is outstanding.
class SimConnection : public QObject
{
    Q_OBJECT
public:
    SimConnection(QTcpSocket *socket, QObject *parent);

    // Answers the request last given by requestReceived, now or delayMs later.
    void answer(int status, const QByteArray &body, int delayMs = 0);

signals:
    void requestReceived(const SimRecordedRequest &request);
    // A delayed answer found its client gone (it gave up and closed).
    void answerDropped();
    // The client closed the connection while its request waited for its answer.
    void clientLeftEarly();
    // The answer to the last request has been written, or dropped.
    void answerSettled();

private slots:
    void onReadyRead();
    void onDisconnected();

private:
    void readRequests();
    void deliver(const QByteArray &header, const QByteArray &body);
    void refuse(HttpRequestReader::Status verdict);
    QByteArray responseHeader(int status, qsizetype bodySize) const;

    QTcpSocket *socket;
    HttpRequestReader reader;
    QByteArray carriedOver; // bytes after the last request, not yet given to the reader
    bool awaitingAnswer = false;
    bool closeAfterAnswer = false;
    bool closing = false;
    bool reading = false;
};
