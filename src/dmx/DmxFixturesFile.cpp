#include "DmxFixturesFile.h"

// Placeholder bodies until the DMX library lands.
QString defaultDmxFixturesPath()
{
    return {};
}

bool loadDmxFixtures(const QString &, QVariantList *, QString *)
{
    return false;
}

bool saveDmxFixtures(const QString &, const QVariantList &, QString *)
{
    return false;
}
