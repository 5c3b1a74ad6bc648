#pragma once

#include "tools/McpToolDone.h"

#include <QJsonArray>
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

// What a tool does to the show, told to clients so that they can let reads
// run without asking and ask before a write that loses what was there. The
// members start at the protocol's own defaults, which assume the worst.
struct McpToolHints
{
    bool readOnly = false;   // changes nothing
    bool destructive = true; // may lose what was there (meaningful for writes)
    bool idempotent = false; // the same call again changes nothing more (for writes)
    bool openWorld = true;   // reaches beyond this machine's Quorvane and files
};

// The kinds of tool this server has. None reaches past Quorvane's local API
// and the files beside the server or under the documents folder.
namespace McpToolKind {
// Reads and changes nothing.
constexpr McpToolHints reads{true, false, true, false};
// Switches one setting; the same tool sets it back, and nothing else is lost.
constexpr McpToolHints selects{false, false, true, false};
// Replaces a whole block of the configuration, or a whole show file, with
// what it is given.
constexpr McpToolHints replaces{false, true, true, false};
} // namespace McpToolKind

// One tool: what tools/list shows of it and what runs it. The catalogue and
// the dispatch are both read from the same rows. A row has either `handler`
// or `asyncHandler`. `title` and `hints` are shown to clients that speak the
// stateless revision of the protocol.
struct McpToolRow
{
    QString name;
    QString description;
    QJsonObject inputSchema;
    McpToolHandler handler;
    McpArgumentCheck ownCheck = {};
    QString title = {};
    McpToolHints hints = {};
    McpAsyncToolHandler asyncHandler = {};
};

// The row of a tool that waits for the main application.
McpToolRow asyncToolRow(const QString &name, const QString &description, const QJsonObject &inputSchema,
                        McpAsyncToolHandler handler, McpArgumentCheck ownCheck, const QString &title,
                        McpToolHints hints);

using McpToolRegistry = QList<McpToolRow>;

// Every tool, in catalogue order. Built once; safe to read from any thread.
const McpToolRegistry &mcpToolRegistry();

// The row of that name, or null.
const McpToolRow *findMcpTool(const QString &name);

// What a catalogue record shows of a tool beside its name, description and
// input schema.
struct McpToolRecordFields
{
    bool presentation = false; // its title and hints ("annotations"), as the stateless era shows them
};

// The catalogue's records, one per tool in catalogue order: what tools/list
// shows of them in either era.
QJsonArray mcpToolRecords(McpToolRecordFields fields);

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
