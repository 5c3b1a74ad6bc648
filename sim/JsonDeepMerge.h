#pragma once

#include <QJsonObject>

// Applies a configuration patch the way the stand-in's main application does:
// where both sides hold an object the two are merged member by member, every
// other value of the patch (arrays and null included) replaces the old one.
void deepMerge(QJsonObject &target, const QJsonObject &patch);
