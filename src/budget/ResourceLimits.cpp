#include "budget/ResourceLimits.h"

#include <QByteArray>
#include <QList>

qint64 ResourceLimits::effective(Bound bound)
{
    // Read on every call: cheap next to what the bounds guard, and in-process
    // tests can change it between cases.
    const QByteArray overrides = qgetenv(testLimitsVariable);
    if (overrides.isEmpty())
        return bound.value;
    const QByteArray wanted(bound.name);
    for (const QByteArray &entry : overrides.split(',')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals <= 0 || entry.left(equals).trimmed() != wanted)
            continue;
        bool ok = false;
        const qint64 value = entry.mid(equals + 1).trimmed().toLongLong(&ok);
        if (ok && value > 0 && value < bound.value)
            return value;
    }
    return bound.value;
}
