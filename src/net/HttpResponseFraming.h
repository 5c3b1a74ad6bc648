#pragma once

#include <QByteArray>
#include <QString>

// The complete bytes of the two kinds of response this transport sends. Every
// response closes the connection, and no other header is ever written, except
// Retry-After on a plain response when retryAfterSeconds is positive (503).
QByteArray plainHttpResponse(int status, const QByteArray &reasonPhrase, const QString &body,
                             int retryAfterSeconds = 0);
QByteArray jsonHttpResponse(const QByteArray &compactJson);
