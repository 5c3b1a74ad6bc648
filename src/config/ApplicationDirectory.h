#pragma once

#include <QString>

// The folder that holds the executable: config.json, Visuals.zip and the DMX
// files are found from it. Unit tests point it at a temporary folder instead
// of copying the test binary around.
QString applicationDirectory();

// An empty path restores the real application directory.
void setApplicationDirectoryOverride(const QString &path);
