#include "VisualsListings.h"

// Placeholder bodies until the media library lands.
QString defaultVisualsFolder()
{
    return {};
}

QJsonArray listBaseNames(const QString &, const QString &, const QStringList &)
{
    return {};
}
