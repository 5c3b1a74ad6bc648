#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

QString defaultVisualsFolder();

QJsonArray listBaseNames(const QString &visualsFolder, const QString &subFolder, const QStringList &patterns);
