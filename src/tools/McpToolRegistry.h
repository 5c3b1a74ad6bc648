#pragma once

#include "McpToolOutcome.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

class McpServer;

// Runs one tool that answers at once (from files, or from nothing): gets the
// request's arguments, returns the tool result.
using McpToolHandler = std::function<QJsonObject(McpServer &server, const QJsonObject &arguments)>;

// Starts one tool that waits for the main application: it returns at once and
// completes the call through `done` when the answers are in.
using McpAsyncToolHandler =
    std::function<void(McpServer &server, const QJsonObject &arguments, McpToolDone done)>;

// Argument checks a tool answers in its own words, run before the schema
// check; an empty text lets the call go on.
using McpArgumentCheck = std::function<QString(const QJsonObject &arguments)>;

// One tool: what tools/list shows of it and what runs it. The catalogue and
// the dispatch are both read from the same rows. A row has either `handler`
// or `asyncHandler`.
struct McpToolRow
{
    QString name;
    QString description;
    QJsonObject inputSchema;
    McpToolHandler handler;
    McpArgumentCheck ownCheck = {};
    McpAsyncToolHandler asyncHandler = {};
};

// The row of a tool that waits for the main application.
McpToolRow asyncToolRow(const QString &name, const QString &description, const QJsonObject &inputSchema,
                        McpAsyncToolHandler handler, McpArgumentCheck ownCheck = {});

using McpToolRegistry = QList<McpToolRow>;

// Every tool, in catalogue order. Built once; safe to read from any thread.
const McpToolRegistry &mcpToolRegistry();

// The row of that name, or null.
const McpToolRow *findMcpTool(const QString &name);

// Each family adds its rows, in catalogue order; the registry calls them in
// the order its rows appear in tools/list.
enum class McpMediaGroup { StyleListing, Playlists };
void appendSectionTools(McpToolRegistry &registry);
void appendArtistTools(McpToolRegistry &registry);
void appendMediaTools(McpToolRegistry &registry, McpMediaGroup group);
void appendRootSectionTools(McpToolRegistry &registry);
void appendLayerListTools(McpToolRegistry &registry);
void appendLayerPairs(McpToolRegistry &registry);
void appendDmxTools(McpToolRegistry &registry);
