#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QVariantMap>

// Holds the start-up copy of the main application's configuration. Updates
// merge a fragment in and announce the whole and the change set.
class ConfigExposer : public QObject
{
    Q_OBJECT
public:
    explicit ConfigExposer(QObject *parent = nullptr);

    QJsonObject config() const;

    static void mergeInto(QJsonObject &target, const QJsonObject &source);
    static QJsonObject calculateChanges(const QJsonObject &before, const QJsonObject &after);

signals:
    void configUpdated(const QJsonObject &config);
    void configChanged(const QJsonObject &changes);

public:
    Q_INVOKABLE void updateConfig(const QVariantMap &config);
    Q_INVOKABLE void updateConfigFromJson(const QJsonObject &config);

    // Merges a configuration the server has seen, read from or written to the
    // main application, as updateConfigFromJson does; a configuration equal to
    // the last one merged this way is skipped, log lines and signals included,
    // since merging it again could change nothing.
    void followConfig(const QJsonObject &config);

private:
    QJsonObject configuration;
    QJsonObject lastFollowed;
    mutable QMutex mutex;
};
