#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>

class McpServer;

// One tool: gets the request's arguments, returns the tool result.
using McpToolHandler = std::function<QJsonObject(McpServer &server, const QJsonObject &arguments)>;
using McpToolTable = QHash<QString, McpToolHandler>;

// Each family of tools adds its entries to the dispatch table.
void addSectionTools(McpToolTable &table);
void addRootSectionTools(McpToolTable &table);
void addArtistTools(McpToolTable &table);
void addLayerTools(McpToolTable &table);
void addFacadeAdapters(McpToolTable &table);
