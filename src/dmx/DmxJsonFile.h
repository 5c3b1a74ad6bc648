#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// Reading and writing of one DMX JSON file. The callers own the messages; these
// routines only say which step failed.

enum class DmxReadStatus { Ok, NotFound, CannotOpen, ParseError };

struct DmxReadResult
{
    DmxReadStatus status = DmxReadStatus::Ok;
    QJsonDocument document;
    QString parseError; // the parser's text, for ParseError
};

DmxReadResult readDmxJsonFile(const QString &path);

enum class DmxWriteStatus { Ok, CannotCreateDirectory, CannotWrite };

struct DmxWriteResult
{
    DmxWriteStatus status = DmxWriteStatus::Ok;
    QString directory; // absolute path of the folder, for CannotCreateDirectory
};

// Writes the document indented. The file is replaced only once the new
// content is completely on disk; on any failure the old file stays as it was.
DmxWriteResult writeDmxJsonFile(const QString &path, const QJsonDocument &document);
