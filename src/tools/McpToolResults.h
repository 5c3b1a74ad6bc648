#pragma once

#include "tools/McpToolDone.h"
#include "tools/McpToolRegistry.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>

class McpServer;

QJsonObject toolFailure(const QString &error);
QJsonObject toolSuccess(const QString &member, const QJsonValue &value);

// Hands a configuration the server has seen (a whole one read from the main
// application, or a patch it accepted) to the exposer, so that the playlist
// services follow the selection. Every read and write goes through here.
void followSeenConfig(McpServer &server, const QJsonObject &config);

// A tool result made from the whole configuration as the main application
// holds it.
using ConfigReader = std::function<McpToolOutcome(const QJsonObject &config)>;

// Goes on with the configuration just read, and completes the call.
using ConfigContinuation = std::function<void(const QJsonObject &config, McpToolDone done)>;

// Opens a configuration read: fetches it and hands it on (after the exposer
// has followed it); when the fetch fails, the call completes with the
// client's error text.
void fetchConfigThen(McpServer &server, McpToolDone done, ConfigContinuation next);

// Fetches the configuration and completes with what `read` makes of it.
void readConfig(McpServer &server, ConfigReader read, McpToolDone done);

// Posts the patch; on success completes with what `read` makes of the
// configuration read afresh, on failure with the client's error text and
// without reading.
void writeThenRead(McpServer &server, const QJsonObject &patch, ConfigReader read, McpToolDone done);

// get_config_section's answer for one key.
ConfigReader sectionReader(const QString &key);

// The handlers of tools that talk to the main application. Each call takes its
// turn in the server's queue (ConfigCallQueue), for the client of the
// transport's McpServer::CallerScope: a reading tool as a read, a writing one
// as a write.
using ConfigAnswer = std::function<McpToolOutcome(const QJsonObject &config, const QJsonObject &arguments)>;
using ConfigToolBody = std::function<void(McpServer &server, const QJsonObject &arguments, McpToolDone done)>;

// A tool that reads the configuration once and answers from it (and from its
// arguments, or not).
McpAsyncToolHandler readingTool(ConfigAnswer answer);
McpAsyncToolHandler readingTool(ConfigReader read);

// A tool that writes the configuration (and reads it back).
McpAsyncToolHandler writingTool(ConfigToolBody body);
