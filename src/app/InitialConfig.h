#pragma once

#include <QJsonObject>

// config.json beside the executable; empty when missing or not an object.
QJsonObject loadConfigJson();

// The group "config" of the main application's settings store.
QJsonObject loadSettingsConfig();

// Deep merge: objects merge at every depth, every other source value wins.
void mergeJsonObjects(QJsonObject &target, const QJsonObject &source);
