#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonDocument>
#include <QString>

#include <initializer_list>

class DmxMemory;

// Reading and writing of one DMX JSON file. The callers own the messages; these
// routines only say which step failed.

enum class DmxReadStatus { Ok, NotFound, CannotOpen, ParseError, NoRoom };

struct DmxReadResult
{
    DmxReadStatus status = DmxReadStatus::Ok;
    QJsonDocument document;
    QString parseError; // the parser's text, for ParseError
};

// With `memory`, the file's bytes and their parse are charged before they are
// held (NoRoom, with the text in memory->failure(), when they cannot be).
DmxReadResult readDmxJsonFile(const QString &path, DmxMemory *memory = nullptr);

enum class DmxWriteStatus { Ok, CannotCreateDirectory, CannotWrite };

struct DmxWriteResult
{
    DmxWriteStatus status = DmxWriteStatus::Ok;
    QString directory; // absolute path of the folder, for CannotCreateDirectory
};

// Writes the document indented. The file is replaced only once the new
// content is completely on disk; on any failure the old file stays as it was.
DmxWriteResult writeDmxJsonFile(const QString &path, const QJsonDocument &document);
// The same from the document's compact JSON, indented as it is written, in
// pieces: the indented text is never held whole.
DmxWriteResult writeDmxJsonFile(const QString &path, std::initializer_list<QByteArrayView> compact);
