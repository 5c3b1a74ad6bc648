#pragma once

#include "HttpChunkDecoder.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Reads one HTTP/1.1 answer from bytes that may arrive split at any point:
// status line, headers, then a body framed by Content-Length, by chunks, or by
// the end of the connection. Pure: no sockets, no event loop. Both the header
// block and the body are bounded; past either bound reading stops at once, so
// the rest of an oversized answer is never kept.
class ConfigHttpResponseReader
{
public:
    enum class State {
        StatusLine,
        Headers,
        Body,       // Content-Length bytes
        Chunked,    // chunks up to the last one and its trailer lines
        UntilClose, // no framing: the body ends with the connection
        Done,
        Failed,
    };

    enum class Failure {
        None,
        Closed,    // the connection ended before the answer did
        Malformed, // not an HTTP answer this reader understands
        HeaderTooLarge,
        BodyTooLarge,
    };

    ConfigHttpResponseReader(qint64 maxHeaderBytes, qint64 maxBodyBytes);

    // Consumes bytes until the answer is complete or has failed; bytes after
    // the end of the answer are counted in excessBytes(), never kept.
    void feed(const char *data, qsizetype size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }
    // The peer closed the connection.
    void connectionClosed();

    State state() const { return currentState; }
    bool isDone() const { return currentState == State::Done; }
    bool hasFailed() const { return currentState == State::Failed; }
    Failure failure() const { return failureKind; }
    bool receivedAnyByte() const { return anyByte; }

    int status() const { return statusCode; }
    const QByteArray &reasonPhrase() const { return reason; }
    const QByteArray &location() const { return locationHeader; }
    const QByteArray &body() const { return bodyBytes; }
    QByteArray takeBody() { return std::move(bodyBytes); }
    // Whether the connection may carry another request once this answer is done.
    bool keepAlive() const { return connectionReusable; }
    qint64 excessBytes() const { return excess; }

private:
    void fail(Failure kind);
    // Takes one line (without its line end) from the pending bytes; false when
    // no whole line has arrived yet.
    bool takeLine(const char *&data, const char *end, QByteArray &line);
    bool parseStatusLine(const QByteArray &line);
    bool parseHeaderLine(const QByteArray &line);
    void startBody();
    bool appendBody(const char *data, qsizetype size);

    const qint64 maxHeaderBytes;
    const qint64 maxBodyBytes;
    State currentState = State::StatusLine;
    Failure failureKind = Failure::None;
    bool anyByte = false;

    QByteArray partialLine;
    qint64 headerBytes = 0;
    int statusCode = 0;
    bool http10 = false;
    QByteArray reason;
    QByteArray locationHeader;
    qint64 contentLength = -1;
    QList<QByteArray> transferCodings;
    bool closeRequested = false;
    bool keepAliveRequested = false;
    bool connectionReusable = false;
    qint64 remaining = 0; // of the Content-Length body
    HttpChunkDecoder chunks;
    QByteArray bodyBytes;
    qint64 excess = 0;
};
