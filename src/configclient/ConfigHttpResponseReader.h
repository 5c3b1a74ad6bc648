#pragma once

#include "budget/JsonParseCost.h"
#include "http/HttpChunkDecoder.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <limits>

// Reads one HTTP/1.1 answer from bytes that may arrive split at any point:
// status line, headers, then a body framed by Content-Length, by chunks, or by
// the end of the connection. Pure: no sockets, no event loop. Both the header
// block and the body are bounded; past either bound reading stops at once, so
// the rest of an oversized answer is never kept. So is what the body will cost
// in memory once parsed: an answer of small values that would not fit fails
// as soon as that is certain.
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
        BodyTooCostly, // its charge in memory (bytes, parse, response) passed maxBodyCharge
    };

    // `maxBodyCharge` bounds what the body would cost in memory once parsed
    // and answered (MemoryBudget::answerCharge), checked as it arrives.
    ConfigHttpResponseReader(qint64 maxHeaderBytes, qint64 maxBodyBytes,
                             qint64 maxBodyCharge = std::numeric_limits<qint64>::max());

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
    // What the body received so far will cost in memory (MemoryBudget::answerCharge).
    qint64 bodyCharge() const;

    // A whole body and its figures (JsonParseCost).
    struct KnownBody
    {
        QByteArray bytes;
        qint64 parsedBytes = 0;
        qint64 compactBytes = 0;
    };
    // The last whole body read on this thread, with the figures worked out
    // as it arrived, when `body` is that body; null otherwise.
    static const KnownBody *knownBody(const QByteArray &body);

private:
    void feedBytes(const char *data, qsizetype size);
    void fail(Failure kind);
    // Works out the figures of the body bytes that came since the last time
    // and fails the answer once they pass maxBodyCharge; once the answer is
    // done, keeps them for the next body on this thread.
    void scanBody();
    // Takes one line (without its line end) from the pending bytes; false when
    // no whole line has arrived yet.
    bool takeLine(const char *&data, const char *end, QByteArray &line);
    bool parseStatusLine(const QByteArray &line);
    bool parseHeaderLine(const QByteArray &line);
    void startBody();
    bool appendBody(const char *data, qsizetype size);

    const qint64 maxHeaderBytes;
    const qint64 maxBodyBytes;
    const qint64 maxBodyCharge;
    State currentState = State::StatusLine;
    Failure failureKind = Failure::None;
    bool anyByte = false;

    HttpLineSplitter lines;
    qint64 headerBytes = 0; // of the lines taken so far, line ends included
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
    JsonParseCost bodyCost;
    qsizetype scannedBytes = 0;   // of bodyBytes, fed to bodyCost or compared
    KnownBody expected;           // the last body read on this thread when this one started
    bool repeatsLastBody = false; // so far the body repeats it, and is not scanned
    bool bodySettled = false;
    qint64 excess = 0;
};
