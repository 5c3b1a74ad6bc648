/*
 * Looks up layers and builds id lists by walking the table baseLayers, so a new row reaches them
 * all.
 */
#include "tools/BaseLayers.h"

#include <QStringList>

#include <iterator>

const BaseLayer *findBaseLayer(const QString &id)
{
    for (const BaseLayer &layer : baseLayers) {
        if (id == QLatin1String(layer.id))
            return &layer;
    }
    return nullptr;
}

QJsonArray baseLayerIds()
{
    QJsonArray ids;
    for (const BaseLayer &layer : baseLayers)
        ids.append(QLatin1String(layer.id));
    return ids;
}

QString baseLayerIdList()
{
    QStringList ids;
    for (const BaseLayer &layer : baseLayers)
        ids << QLatin1String(layer.id);
    return ids.join(QStringLiteral(", "));
}

QString exampleSectionKeys()
{
    // Sized up front because ranks index it: they must run from 0 without gap or duplicate.
    // videoBackgroundView, third in the table, has rank 1 and lands second.
    QStringList keys(int(std::size(baseLayers)));
    for (const BaseLayer &layer : baseLayers)
        keys[layer.exampleKeyRank] = QStringLiteral("elements.") + QLatin1String(layer.id);
    return keys.join(QStringLiteral(", "));
}
