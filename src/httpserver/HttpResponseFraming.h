#pragma once

#include <QByteArray>
#include <QString>

// The complete bytes of the two kinds of response this transport sends. Every
// response closes the connection, and no other header is ever written, except
// Retry-After on a plain response when retryAfterSeconds is positive (503).
// Before either, a client that ended its sending side while its request was
// handled gets one interim response, interimProcessingResponse().
QByteArray plainHttpResponse(int status, const QByteArray &reasonPhrase, const QString &body,
                             int retryAfterSeconds = 0);
// A JSON body goes out with 200, except a refused modern request's (400, 404).
QByteArray jsonHttpResponse(const QByteArray &compactJson, int status = 200,
                            const QByteArray &reasonPhrase = QByteArrayLiteral("OK"));
// The bytes of that response before its body, which is written after them as
// it is: a large answer is then not copied once more to be framed.
QByteArray jsonHttpHeader(qsizetype bodySize, int status = 200,
                          const QByteArray &reasonPhrase = QByteArrayLiteral("OK"));

// "102 Processing", with no header: the request is being handled, its answer
// follows. Written only to a peer that has ended its input (see HttpPeerWatch).
QByteArray interimProcessingResponse();
