#pragma once

#include <QJsonArray>
#include <QString>
#include <QVariantList>

class DmxMemory;

QString defaultDmxFixturesPath();

// Both return false with a message in *error (when given) on failure, and set
// *error to the empty string on success. The path may be a file path, a
// "file://" URL, or empty (or blank) for the default file. Every fixture is
// normalised on the way in and on the way out.
bool loadDmxFixtures(const QString &path, QVariantList *fixtures, QString *error = nullptr);
bool saveDmxFixtures(const QString &path, const QVariantList &fixtures, QString *error = nullptr);

// The same operations on JSON objects, for callers that hold JSON anyway: they
// skip the variant-map round trip of every record and give identical files
// and identical records. Non-object elements are skipped by the loader and
// saved as fully defaulted fixtures by the writer.
bool loadDmxFixtureObjects(const QString &path, QJsonArray *fixtures, QString *error = nullptr);
bool saveDmxFixtureObjects(const QString &path, const QJsonArray &fixtures, QString *error = nullptr);

// The records of the file as they are, before normalisation, from either
// layout (non-object elements included). With `memory`, the file's bytes and
// their parse are charged before they are held.
bool readDmxFixtureRecords(const QString &path, QJsonArray *records, QString *error = nullptr,
                           DmxMemory *memory = nullptr);
