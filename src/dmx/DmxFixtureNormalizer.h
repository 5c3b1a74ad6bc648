#pragma once

#include <QJsonObject>
#include <QVariantMap>

// Brings one fixture record into its complete shape: defaults, clamps,
// regenerated channels, movement, subfixtures and pixel layout. Idempotent;
// the argument is never changed.
QVariantMap normalizeDmxFixture(const QVariantMap &fixture);

// The same normalisation worked directly on a JSON object, without the
// variant-map round trip. For any JSON object o,
// QJsonObject::fromVariantMap(normalizeDmxFixture(o.toVariantMap())) equals
// normalizeDmxFixtureJson(o), apart from a newly generated id.
QJsonObject normalizeDmxFixtureJson(const QJsonObject &fixture);

// The number of channel entries the fixture has once normalised.
int normalizedDmxChannelCount(const QJsonObject &fixture);
