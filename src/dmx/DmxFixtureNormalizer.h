#pragma once

#include <QVariantMap>

// Brings one fixture record into its complete shape: defaults, clamps,
// regenerated channels, movement, subfixtures and pixel layout. Idempotent.
QVariantMap normalizeDmxFixture(const QVariantMap &fixture);
