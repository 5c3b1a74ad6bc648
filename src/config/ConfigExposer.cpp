#include "ConfigExposer.h"

// Placeholder bodies: the exposer's merge and change set land with the
// start-up configuration work.
ConfigExposer::ConfigExposer(QObject *parent) : QObject(parent) {}

QJsonObject ConfigExposer::config() const
{
    QMutexLocker lock(&mutex);
    return configuration;
}

void ConfigExposer::mergeInto(QJsonObject &, const QJsonObject &) {}

QJsonObject ConfigExposer::calculateChanges(const QJsonObject &, const QJsonObject &)
{
    return {};
}

void ConfigExposer::updateConfig(const QVariantMap &config)
{
    updateConfigFromJson(QJsonObject::fromVariantMap(config));
}

void ConfigExposer::updateConfigFromJson(const QJsonObject &) {}
