#include "app/VisualsProvisioning.h"

#include "archive/VisualsArchive.h"
#include "config/ApplicationDirectory.h"
#include "config/DocumentsPath.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

const char *const visualsSubfolders[] = {"/Visuals/Videos", "/Visuals/Images", "/Visuals/Avatars",
                                         "/Visuals/Logos", "/Visuals/Styles"};

// Whether the folder holds nothing but (possibly nested) empty folders. A
// start without the archive makes the five sub-folders, which must not keep a
// later start with it from filling them. Anything else, a link included,
// is the user's and counts. Hidden entries are left out, as a plain directory
// listing leaves them out; the walk stops at the first thing that counts.
bool holdsNoFiles(const QString &path)
{
    QDirIterator entries(path, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry = entries.nextFileInfo();
        if (!entry.isDir() || entry.isSymLink())
            return false;
    }
    return true;
}

} // namespace

QString resolveDocumentsPath(const QJsonObject &initialConfig)
{
    bool configured = false;
    const QString path = documentsPathFrom(initialConfig, &configured);
    if (configured)
        qDebug() << "[MCP] documentsPath from config.json:" << path;
    else
        qDebug() << "[MCP] Using default documents path:" << path;
    return path;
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
        const bool shouldExtract = !visualsExists || holdsNoFiles(visualsPath);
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
