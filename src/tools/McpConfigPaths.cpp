/*
 * Turns dotted section keys into lookups and patches on JSON objects. valueAtPath() and
 * buildPatch() both split through sectionPathSegments(), so a key reads and writes the same place;
 * neither checks the depth, which callers do first with sectionKeyDepthError().
 */
#include "tools/McpConfigPaths.h"

#include "budget/ResourceLimits.h"

QStringList sectionPathSegments(const QString &key)
{
    return key.split(QLatin1Char('.'), Qt::SkipEmptyParts);
}

qsizetype sectionPathDepth(const QString &key)
{
    qsizetype segments = 0;
    bool inSegment = false;
    for (const QChar c : key) {
        const bool separator = c == QLatin1Char('.');
        // A segment is counted at its first character, so "a..b" gives 2 and "..." gives 0,
        // matching the split.
        if (!separator && !inSegment)
            ++segments;
        inSegment = !separator;
    }
    return segments;
}

QString sectionKeyDepthError(const QString &key)
{
    const qint64 bound = ResourceLimits::effective(ResourceLimits::maxSectionKeySegments);
    if (sectionPathDepth(key) <= bound)
        return {};
    return QStringLiteral("Section key has more than %1 segments").arg(bound);
}

QJsonValue valueAtPath(const QJsonObject &root, const QString &key, bool *found)
{
    // Cleared first, so that each early return reports absence.
    if (found)
        *found = false;
    const QStringList segments = sectionPathSegments(key);
    if (segments.isEmpty())
        return QJsonValue();

    QJsonValue current = root;
    for (const QString &segment : segments) {
        if (!current.isObject())
            return QJsonValue();
        const QJsonValue member = current.toObject().value(segment);
        if (member.isUndefined() || member.isNull())
            return QJsonValue();
        current = member;
    }
    if (found)
        *found = true;
    return current;
}

QJsonObject buildPatch(const QString &key, const QJsonValue &value, bool *ok)
{
    if (ok)
        *ok = false;
    const QStringList segments = sectionPathSegments(key);
    if (segments.isEmpty())
        return {};

    QJsonObject patch;
    patch.insert(segments.last(), value);
    // Wraps from the inside out: for "a.b.c" the object holding c goes into b, then into a.
    for (qsizetype i = segments.size() - 2; i >= 0; --i)
        patch = QJsonObject{{segments.at(i), patch}};
    if (ok)
        *ok = true;
    return patch;
}
