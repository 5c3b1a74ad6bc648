#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <sys/socket.h>

// A raw HTTP peer on a loopback port that answers the n-th request with the
// n-th scripted answer (the last one repeats), byte for byte, so tests can
// send what the stand-in never would: other framings, redirects, endless
// answers, connections closed at odd moments.
class ScriptedHttpPeer : public QObject
{
public:
    // Scripted "answers" that answer nothing: the request is read, then its
    // connection is closed, or reset.
    static QByteArray closeWithoutAnswer() { return QByteArrayLiteral("<close>"); }
    static QByteArray resetWithoutAnswer() { return QByteArrayLiteral("<reset>"); }

    explicit ScriptedHttpPeer(QList<QByteArray> answers, bool closeAfterAnswer = false)
        : answers(std::move(answers)), closeAfterAnswer(closeAfterAnswer)
    {
        listening = server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                socket->setParent(this);
                ++connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++closedConnections; });
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())); }

    // Ends every connection now, from outside the event loop, as a peer does
    // that closes idle connections on its own time.
    void closeConnections()
    {
        for (QTcpSocket *socket : findChildren<QTcpSocket *>()) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->disconnectFromHost();
        }
    }

    QList<QByteArray> answers;
    // After the answer, keep writing this forever (while the client reads).
    QByteArray endlessChunk;

    QList<QByteArray> requests; // each whole request, head and body
    int connections = 0;
    int closedConnections = 0;
    bool listening = false;

private:
    void onReadyRead(QTcpSocket *socket)
    {
        QByteArray &pending = buffers[socket];
        pending += socket->readAll();
        for (;;) {
            const qsizetype headEnd = pending.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            qsizetype length = 0;
            const qsizetype field = pending.left(headEnd).toLower().indexOf("\r\ncontent-length:");
            if (field >= 0)
                length = pending.mid(field + 17, pending.indexOf("\r\n", field + 2) - field - 17)
                             .trimmed()
                             .toLongLong();
            if (pending.size() < headEnd + 4 + length)
                return;
            requests << pending.left(headEnd + 4 + length);
            pending.remove(0, headEnd + 4 + length);
            const QByteArray &answer = answers.at(qMin(requests.size(), answers.size()) - 1);
            if (answer == closeWithoutAnswer()) {
                socket->disconnectFromHost();
                return;
            }
            if (answer == resetWithoutAnswer()) {
                // Closing with a zero linger time sends a reset, not an end.
                const linger reset{1, 0};
                setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                socket->abort();
                return;
            }
            socket->write(answer);
            if (!endlessChunk.isEmpty()) {
                stream(socket);
            } else if (closeAfterAnswer) {
                socket->flush();
                socket->disconnectFromHost();
                return;
            }
        }
    }

    void stream(QTcpSocket *socket)
    {
        auto *timer = new QTimer(socket);
        const QPointer<QTcpSocket> target(socket);
        connect(timer, &QTimer::timeout, this, [this, target] {
            if (target && target->state() == QAbstractSocket::ConnectedState &&
                target->bytesToWrite() < 1 << 20)
                target->write(endlessChunk);
        });
        timer->start(1);
    }

    QTcpServer server;
    bool closeAfterAnswer;
    QHash<QTcpSocket *, QByteArray> buffers;
};
