#include "VisualsProvisioning.h"

#include <QStandardPaths>

// Placeholder bodies until the Visuals provisioning lands.
QString resolveDocumentsPath(const QJsonObject &)
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void provisionVisuals(const QString &) {}
