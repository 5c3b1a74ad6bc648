#include "SimConnection.h"

#include "budget/ResourceLimits.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool asksToClose(const QByteArray &connectionHeader)
{
    for (const QByteArray &token : connectionHeader.split(',')) {
        if (token.trimmed().toLower() == "close")
            return true;
    }
    return false;
}

} // namespace

SimConnection::SimConnection(QTcpSocket *socket, QObject *parent) : QObject(parent), socket(socket)
{
    socket->setParent(this);
    // While an answer is outstanding nothing is read, so a client that keeps
    // sending can fill no more than this.
    socket->setReadBufferSize(ResourceLimits::effective(ResourceLimits::socketReadBufferBytes));
    connect(socket, &QTcpSocket::readyRead, this, &SimConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &SimConnection::onDisconnected);
    // Bytes may have arrived before the connection was handed over.
    QTimer::singleShot(0, this, &SimConnection::readRequests);
}

void SimConnection::onReadyRead()
{
    readRequests();
}

void SimConnection::onDisconnected()
{
    // An outstanding answer still comes due; it counts itself as dropped and
    // ends this connection then.
    if (!awaitingAnswer) {
        deleteLater();
        return;
    }
    emit clientLeftEarly();
}

void SimConnection::readRequests()
{
    // answer() given from within requestReceived comes back here; the loop
    // below goes on with the next request.
    if (reading)
        return;
    reading = true;
    while (!awaitingAnswer && !closing) {
        QByteArray bytes = std::exchange(carriedOver, QByteArray());
        bytes += socket->readAll();
        if (bytes.isEmpty())
            break;
        const HttpRequestReader::Status verdict = reader.append(bytes);
        if (verdict == HttpRequestReader::Status::NeedMore)
            continue;
        if (verdict != HttpRequestReader::Status::Complete) {
            refuse(verdict);
            break;
        }
        const SimRecordedRequest request{reader.method().toUpper(),
                                         QUrl::fromEncoded(reader.path().toLatin1()).path(),
                                         reader.header("content-type"), reader.body()};
        closeAfterAnswer = asksToClose(reader.header("connection"));
        carriedOver = reader.bytesAfterRequest();
        reader = HttpRequestReader();
        awaitingAnswer = true;
        emit requestReceived(request);
    }
    reading = false;
}

QByteArray SimConnection::responseHeader(int status, qsizetype bodySize) const
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    bytes += "Content-Type: application/json\r\n";
    bytes += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    if (closeAfterAnswer)
        bytes += "Connection: close\r\n";
    bytes += "\r\n";
    return bytes;
}

// Answers are written by hand so that a delayed one can be sent from a timer
// long after the request was handled, and so that any body, even one that is
// not JSON, goes out byte for byte. The body is written apart from its header
// so that answers waiting to go out share it instead of each holding a copy
// (benchmarks make the stand-in serve answers of tens of megabytes).
void SimConnection::answer(int status, const QByteArray &body, int delayMs)
{
    const QByteArray header = responseHeader(status, body.size());
    if (delayMs <= 0) {
        deliver(header, body);
        return;
    }
    QTimer::singleShot(delayMs, this, [this, header, body] { deliver(header, body); });
}

void SimConnection::deliver(const QByteArray &header, const QByteArray &body)
{
    awaitingAnswer = false;
    emit answerSettled();
    if (socket->state() != QAbstractSocket::ConnectedState) {
        emit answerDropped();
        deleteLater();
        return;
    }
    socket->write(header);
    socket->write(body);
    if (closeAfterAnswer) {
        closing = true;
        socket->disconnectFromHost();
        return;
    }
    readRequests();
}

void SimConnection::refuse(HttpRequestReader::Status verdict)
{
    int status = 400;
    if (verdict == HttpRequestReader::Status::ForbiddenOrigin)
        status = 403;
    else if (verdict == HttpRequestReader::Status::HeaderTooLarge)
        status = 431;
    else if (verdict == HttpRequestReader::Status::PayloadTooLarge)
        status = 413;
    else if (verdict == HttpRequestReader::Status::NotImplemented)
        status = 501;
    closeAfterAnswer = true;
    closing = true;
    const QByteArray body = QByteArrayLiteral("{\"error\":\"Unusable request\"}");
    socket->write(responseHeader(status, body.size()) + body);
    socket->disconnectFromHost();
}
