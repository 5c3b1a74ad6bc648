#pragma once

#include <QJsonObject>
#include <QString>

// The folder that holds the Visuals folder, worked out from a configuration:
// its documentsPath member when that is a non-empty string (taken unchanged,
// whether or not the folder exists), else the platform's writable documents
// folder. `configured`, when given, says which of the two it is.
QString documentsPathFrom(const QJsonObject &config, bool *configured = nullptr);

// config.json beside the executable.
QString configJsonPath();

// The documents path as config.json says it now, read afresh on every call:
// a file that is missing, unreadable or not a JSON object counts as an empty
// configuration. Logs nothing.
QString documentsPathFromConfigJson();
