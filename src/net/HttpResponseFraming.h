#pragma once

#include <QByteArray>
#include <QString>

// The complete bytes of the two kinds of response this transport sends. Every
// response closes the connection, and no other header is ever written.
QByteArray plainHttpResponse(int status, const QByteArray &reasonPhrase, const QString &body);
QByteArray jsonHttpResponse(const QByteArray &compactJson);
