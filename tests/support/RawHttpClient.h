#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSignalSpy>
#include <QTcpSocket>

// A loopback client that writes raw bytes and collects every byte the server
// sends back, including what arrives together with the close.
class RawHttpClient : public QObject
{
public:
    explicit RawHttpClient(quint16 port)
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { received += socket.readAll(); });
        connect(&socket, &QTcpSocket::disconnected, this, [this] {
            if (socket.isOpen()) // still open after a close by the server; not after abort()
                received += socket.readAll();
            closed = true;
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool waitConnected()
    {
        if (socket.state() == QAbstractSocket::ConnectedState)
            return true;
        QSignalSpy connected(&socket, &QTcpSocket::connected);
        return connected.wait(10000);
    }

    bool send(const QByteArray &bytes)
    {
        if (!waitConnected())
            return false;
        socket.write(bytes);
        return socket.flush() || socket.bytesToWrite() == 0;
    }

    bool waitClosed(int timeoutMs = 20000)
    {
        if (closed)
            return true;
        QSignalSpy disconnected(&socket, &QTcpSocket::disconnected);
        return disconnected.wait(timeoutMs) || closed;
    }

    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
};

// One whole exchange on a fresh connection: everything the server sent until it
// closed, or a marker when it never closed.
inline QByteArray httpExchange(quint16 port, const QByteArray &request)
{
    RawHttpClient client(port);
    if (!client.send(request))
        return QByteArrayLiteral("<could not send>");
    if (!client.waitClosed())
        return QByteArrayLiteral("<not closed>") + client.received;
    return client.received;
}

inline QByteArray postMcp(const QByteArray &body, const QByteArray &extraHeaders = QByteArray())
{
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The body in chunks of at most chunkBytes each, the last chunk included.
inline QByteArray chunkedBody(const QByteArray &body, qsizetype chunkBytes)
{
    QByteArray chunks;
    for (qsizetype at = 0; at < body.size(); at += chunkBytes) {
        const QByteArray piece = body.mid(at, chunkBytes);
        chunks += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return chunks + "0\r\n\r\n";
}

inline QByteArray plainResponseBytes(const QByteArray &statusAndReason, const QByteArray &body)
{
    return "HTTP/1.1 " + statusAndReason + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

inline QByteArray jsonResponseBytes(const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

inline QByteArray responseBody(const QByteArray &response)
{
    const qsizetype blankLine = response.indexOf("\r\n\r\n");
    return blankLine < 0 ? QByteArray() : response.mid(blankLine + 4);
}

inline QByteArray statusLine(const QByteArray &response)
{
    return response.left(response.indexOf("\r\n"));
}
