#pragma once

#include "protocol/McpEra.h"
#include "views/ShippedViews.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>

// What the protocol says of the shipped views (the MCP Apps extension,
// io.modelcontextprotocol/ui): whether a client draws them, what a server
// that offers them declares, the resource methods that serve them, and the
// link from a tool to its view. The handshake era offers them once a
// client's initialize declared the extension, the stateless era always.
namespace McpViewResources {

inline constexpr QLatin1String extensionName("io.modelcontextprotocol/ui");
inline constexpr QLatin1String documentMimeType("text/html;profile=mcp-app");

// Whether the client's capabilities declare the extension for documents of
// this kind: with "text/html;profile=mcp-app" among its mimeTypes, or with
// no mimeTypes at all, as some clients send it.
bool clientDrawsViews(const QJsonObject &clientCapabilities);

// The server's capabilities where views are offered: the tools, the
// resources that hold the views, and the extension.
QJsonObject capabilities();

// The resource methods served where views are offered, as data: each era
// looks a method up here and answers it with the era's envelope.
enum class Method { List, TemplatesList, Read };

struct MethodRow
{
    const char *name;
    Method method;
};

inline constexpr MethodRow methods[] = {
    {"resources/list", Method::List},
    {"resources/templates/list", Method::TemplatesList},
    {"resources/read", Method::Read},
};

// The row of that method, or null.
const MethodRow *findMethod(const QString &method);

// Why a resources/read is refused ("Missing 'uri' ...", or "Resource not
// found" with the address as data and `notFoundCode`, which the eras give
// differently); none when the address names a view.
McpEra::Refusal readRefusal(const QJsonObject &params, int notFoundCode);

// The result of a method (as the handshake era writes it; the stateless era
// wraps it), for a request whose refusal was empty.
QJsonObject result(Method method, const QJsonObject &params);

// The tool records, each tool that has a view carrying its address in _meta.
QJsonArray withViewLinks(const QJsonArray &tools);

} // namespace McpViewResources
