#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class McpServer;

QJsonObject toolFailure(const QString &error);
QJsonObject toolSuccess(const QString &member, const QJsonValue &value);

// Hands a configuration the server has seen (a whole one read from the main
// application, or a patch it accepted) to the exposer, so that the playlist
// services follow the selection. Every read and write goes through here.
void followSeenConfig(McpServer &server, const QJsonObject &config);

// Fetches the configuration into `config`; when that fails, `failure` is the
// tool result carrying the client's error text and false is returned.
bool fetchConfigOrFail(McpServer &server, QJsonObject &config, QJsonObject &failure);

// Runs another tool through the dispatcher with a fresh request, so that a
// writing tool answers with what the main application holds after the write.
QJsonObject runTool(McpServer &server, const QString &tool, const QJsonObject &arguments = {});

// get_config_section for one key, run through the dispatcher.
QJsonObject readSection(McpServer &server, const QString &key);

// Posts the patch; on success answers with the reading tool's result, on
// failure with the client's error text and without reading.
QJsonObject writeThenRead(McpServer &server, const QJsonObject &patch, const QString &readTool,
                          const QJsonObject &readArguments = {});
