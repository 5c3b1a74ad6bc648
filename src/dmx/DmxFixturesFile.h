#pragma once

#include <QString>
#include <QVariantList>

QString defaultDmxFixturesPath();

// Both return false with a message in *error (when given) on failure.
// The path may be a file path, a "file://" URL, or empty for the default file.
bool loadDmxFixtures(const QString &path, QVariantList *fixtures, QString *error = nullptr);
bool saveDmxFixtures(const QString &path, const QVariantList &fixtures, QString *error = nullptr);
