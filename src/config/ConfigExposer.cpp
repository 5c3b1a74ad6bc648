/*
 * Folds configuration fragments into one mutex-guarded JSON object and tells receivers the result.
 * The other update calls end in updateConfigFromJson, which merges, works out the difference and
 * then emits the whole before the changes. The merge and difference helpers are static and touch
 * no shared state, so they take no lock.
 */
#include "config/ConfigExposer.h"

#include <QDebug>
#include <QMutexLocker>

ConfigExposer::ConfigExposer(QObject *parent) : QObject(parent) {}

QJsonObject ConfigExposer::config() const
{
    QMutexLocker lock(&mutex);
    return configuration;
}

// Objects merge key by key; any other value, arrays included, replaces the old one whole. Merging
// {"a":{"y":2}} into {"a":{"x":1}} gives {"a":{"x":1,"y":2}}, and no key is removed.
void ConfigExposer::mergeInto(QJsonObject &target, const QJsonObject &source)
{
    for (auto it = source.begin(); it != source.end(); ++it) {
        const QJsonValue incoming = it.value();
        const auto existing = target.constFind(it.key());
        if (incoming.isObject() && existing != target.constEnd() && existing->isObject()) {
            QJsonObject nested = existing->toObject();
            mergeInto(nested, incoming.toObject());
            target.insert(it.key(), nested);
        } else {
            target.insert(it.key(), incoming);
        }
    }
}

QJsonObject ConfigExposer::calculateChanges(const QJsonObject &before, const QJsonObject &after)
{
    QJsonObject changes;
    for (auto it = after.begin(); it != after.end(); ++it) {
        // A key missing from before reads as Undefined, which differs even from null, so new keys
        // are reported.
        const QJsonValue oldValue = before.value(it.key());
        const QJsonValue newValue = it.value();
        if (oldValue == newValue)
            continue;
        if (oldValue.isObject() && newValue.isObject()) {
            const QJsonObject nested = calculateChanges(oldValue.toObject(), newValue.toObject());
            // Objects that differ only by a key gone from after leave nothing to report.
            if (!nested.isEmpty())
                changes.insert(it.key(), nested);
        } else {
            changes.insert(it.key(), newValue);
        }
    }
    return changes;
}

void ConfigExposer::updateConfig(const QVariantMap &config)
{
    updateConfigFromJson(QJsonObject::fromVariantMap(config));
}

void ConfigExposer::updateConfigFromJson(const QJsonObject &config)
{
    qDebug() << "[ConfigExposer] updateConfigFromJson() incoming keys:" << config.keys();

    QJsonObject after;
    QJsonObject changes;
    {
        // One lock spans merge and snapshots, so after and changes describe the same update.
        QMutexLocker lock(&mutex);
        const QJsonObject before = configuration;
        mergeInto(configuration, config);
        after = configuration;
        changes = calculateChanges(before, after);

        // Re-sending values the configuration already holds still tells
        // receivers which keys the sender meant.
        if (changes.isEmpty() && !config.isEmpty()) {
            changes = config;
            qDebug() << "[ConfigExposer] calculateChanges returned empty; falling back to fragment keys:"
                     << changes.keys();
        } else {
            qDebug() << "[ConfigExposer] updateConfigFromJson() diff keys:" << changes.keys();
        }
    }

    // Emitted unlocked so that a directly connected receiver may read config().
    emit configUpdated(after);
    emit configChanged(changes);
}

void ConfigExposer::followConfig(const QJsonObject &config)
{
    {
        QMutexLocker lock(&mutex);
        if (config == lastFollowed)
            return;
        // The lock must end with this block: updateConfigFromJson takes the same non-recursive
        // mutex and would deadlock.
        lastFollowed = config;
    }
    updateConfigFromJson(config);
}
