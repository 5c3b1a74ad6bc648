#pragma once

#include <QJsonObject>
#include <QString>

class QSettings;

// config.json beside the executable; empty when missing or not an object.
QJsonObject loadConfigJson();
// The same from the file at `path`.
QJsonObject loadConfigJson(const QString &path);

// The group "config" of the main application's settings store.
QJsonObject loadSettingsConfig();
// The same from `store`, read only; tests hand in an INI file of their own so
// that the real store is never touched.
QJsonObject loadSettingsConfig(QSettings &store);

// Deep merge: objects merge at every depth, every other source value wins.
void mergeJsonObjects(QJsonObject &target, const QJsonObject &source);
