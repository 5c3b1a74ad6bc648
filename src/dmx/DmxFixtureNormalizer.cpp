#include "DmxFixtureNormalizer.h"

// Placeholder body until the DMX library lands.
QVariantMap normalizeDmxFixture(const QVariantMap &fixture)
{
    return fixture;
}
