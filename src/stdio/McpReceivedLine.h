#pragma once

#include <QByteArray>

// What the stdio transport does with a line as it arrives, before the line
// is handled: skip it when blank, and log it.

// Whether the line holds nothing but white space, as QString::trimmed()
// judges it once the line is read as UTF-8.
bool isBlankLine(const QByteArray &line);

// Writes the debug line "[MCP] Received line:" with the line, quoted, byte
// for byte as `qDebug() << "[MCP] Received line:" << QString::fromUtf8(line)`
// writes it, and returns the line as the message layer is to read it: the
// line read as UTF-8 and written back, which for a line of ASCII is the line
// itself.
QByteArray logReceivedLine(const QByteArray &line);
