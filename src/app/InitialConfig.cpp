#include "InitialConfig.h"

// Placeholder bodies until the start-up configuration lands.
QJsonObject loadConfigJson()
{
    return {};
}

QJsonObject loadSettingsConfig()
{
    return {};
}

void mergeJsonObjects(QJsonObject &target, const QJsonObject &source)
{
    for (auto it = source.begin(); it != source.end(); ++it)
        target.insert(it.key(), it.value());
}
