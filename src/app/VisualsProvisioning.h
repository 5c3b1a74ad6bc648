#pragma once

#include <QJsonObject>
#include <QString>

QString resolveDocumentsPath(const QJsonObject &initialConfig);

// Extracts Visuals.zip when the Visuals folder is missing or empty, then makes
// the five sub-folders. Never fails; problems are logged.
void provisionVisuals(const QString &documentsPath);
