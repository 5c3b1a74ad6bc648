#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// Dotted section paths such as "elements.maskView": member names joined by
// dots, with no array indexing and no escaping. Empty segments are dropped,
// so "elements..maskView" and ".elements.maskView." name the same path.
QStringList sectionPathSegments(const QString &key);

// The number of segments of a dotted path, counted without building them.
qsizetype sectionPathDepth(const QString &key);

// The tool error for a key with more segments than the bound allows, or an
// empty text. Checked before a key is split, looked up or made into a patch.
QString sectionKeyDepthError(const QString &key);

// The value at a dotted path. A JSON null member counts as absent, as does a
// path that runs through a non-object.
QJsonValue valueAtPath(const QJsonObject &root, const QString &key, bool *found);

// The patch that holds only the given path, one object per segment, with the
// value at the innermost member. An undefined value leaves that member out.
QJsonObject buildPatch(const QString &key, const QJsonValue &value, bool *ok);
