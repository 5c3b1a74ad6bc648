#include "app/VisualsProvisioning.h"

#include "archive/VisualsArchive.h"
#include "config/ApplicationDirectory.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const char *const visualsSubfolders[] = {"/Visuals/Videos", "/Visuals/Images", "/Visuals/Avatars",
                                         "/Visuals/Logos", "/Visuals/Styles"};

// Hidden entries are left out, as a plain directory listing leaves them out.
bool isEmptyFolder(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

QString resolveDocumentsPath(const QJsonObject &initialConfig)
{
    const QJsonValue configured = initialConfig.value(QStringLiteral("documentsPath"));
    if (configured.isString() && !configured.toString().isEmpty()) {
        qDebug() << "[MCP] documentsPath from config.json:" << configured.toString();
        return configured.toString();
    }
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    qDebug() << "[MCP] Using default documents path:" << fallback;
    return fallback;
}

void provisionVisuals(const QString &documentsPath)
{
    const QString archivePath = QDir(applicationDirectory()).filePath(QStringLiteral("Visuals.zip"));
    const QString &basePath = documentsPath;
    const QString visualsPath = basePath + QStringLiteral("/Visuals");
    qDebug() << "[MCP] Visuals base path:" << basePath;

    if (!QFileInfo::exists(archivePath)) {
        qDebug() << "[MCP] Visuals.zip not found at:" << archivePath;
    } else {
        qDebug() << "[MCP] Visuals zip path exists:" << archivePath;
        const bool visualsExists = QDir(visualsPath).exists();
        qDebug() << "[MCP] Visuals directory exists:" << visualsExists;
        const bool shouldExtract = !visualsExists || isEmptyFolder(visualsPath);
        qDebug() << "[MCP] Should extract visuals:" << shouldExtract;
        if (!shouldExtract) {
            qDebug() << "[MCP] Visuals directory already contains files, skipping extraction";
        } else {
            qDebug() << "[MCP] Visuals directory is empty or doesn't exist, extracting Visuals.zip...";
            if (!visualsExists)
                QDir().mkpath(visualsPath);
            extractVisualsArchive(archivePath, basePath);
        }
    }

    // Made after extraction, so that on a first start they cannot make the
    // Visuals folder look already provisioned.
    for (const char *subfolder : visualsSubfolders) {
        const QString path = basePath + QLatin1String(subfolder);
        if (!QDir(path).exists() && !QDir().mkpath(path))
            qWarning() << "[MCP] Could not create directory:" << path;
    }
}
