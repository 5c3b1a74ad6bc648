#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The two eras of MCP this server speaks, decided message by message: the
// legacy one (an initialize handshake, then requests) and the modern,
// stateless one, in which every request names its revision and the client's
// capabilities in params._meta and is served on its own. Everything that
// differs between the eras is decided here, so that a new revision is a row
// of the revision table.
namespace McpEra {

enum class Era { Legacy, Modern };

// One revision of the protocol, by its date. Every modern revision in the
// table is served.
struct Revision
{
    const char *version;
    Era era;
};

// Every revision known here, oldest first.
const QList<Revision> &revisions();

// The modern revisions served, as server/discover lists them.
QStringList modernVersionsServed();

// A request is modern when params._meta holds the protocol version key; a
// _meta without it (a legacy progressToken, say) claims nothing.
bool isModernRequest(const QJsonObject &request);

// The members of a modern request that its handling reads, each looked up
// once: a request is read on every message, legacy ones included.
struct ModernRequest
{
    QJsonValue id;
    QString method;
    QJsonObject params;
    QJsonObject meta;
    // As sent in _meta; undefined when absent.
    QJsonValue version;
    QJsonValue clientCapabilities;
    QJsonValue clientInfo;
};

// Fills `read` and returns true when the request is modern.
bool readModernRequest(const QJsonObject &request, ModernRequest &read);

// Whether the text names a modern revision: one of the table, or a later
// date than the first of them (a revision this build does not know yet).
bool namesModernRevision(const QString &version);

// The revision an initialize answers when the client asks for `requested`:
// a legacy one always, the newest, when the client asks for a modern one.
// Any other text is echoed as it came.
QString initializeVersion(const QString &requested);

// ---- Modern requests

// Whether the request goes unanswered (no "id", or a null one).
bool isNotification(const QJsonObject &request);
bool isNotification(const ModernRequest &request);

// The error response for a modern request that cannot be served as sent
// (not JSON-RPC, _meta incomplete, revision not served, method not served,
// tool unknown), or an empty object when it can be.
QJsonObject refusal(const QJsonObject &request, const ModernRequest &read);
QJsonObject refusal(const QJsonObject &request);

// The results of the methods served, each a complete result with the
// server's identity in _meta. Built once.
QJsonObject discoverResult();
QJsonObject toolsListResult();
// toolsListResult() as compact JSON.
const QByteArray &toolsListJson();
// The result of a resource method of the shipped views (McpViewResources),
// with the caching hints; for a request whose refusal was empty.
QJsonObject viewResourceResult(const QString &method, const QJsonObject &params);

// A modern tools/call result and, when the legacy result came with its
// compact JSON, its own compact JSON written from that: `json` followed by
// the pieces of `tail` (empty otherwise).
struct WrittenResult
{
    QJsonObject result;
    QByteArray json;
    QByteArrayList tail;
};

// What a legacy tools/call result's compact JSON opens with, in place of its
// "{", to be the start of the modern one (McpMessageHandler::toolCallResult).
const QByteArray &toolCallOpening();

// The legacy tools/call result of `toolResult` in the modern envelope, with
// the tool result itself as structuredContent. `legacyJson` is the legacy
// result's compact JSON, opened with toolCallOpening(), and
// `toolResultPieces` the tool result's as the tool wrote it
// (McpToolOutcome::written: the text the legacy result holds); they save
// writing either again. Without either, only `result` is filled.
WrittenResult toolCallResult(const QJsonObject &toolResult, const QJsonObject &legacyResult,
                             QByteArray legacyJson, const QByteArrayList &toolResultPieces);

// ---- Streamable HTTP

// Every value of a request header, by its name in lower case.
using HeaderValues = std::function<QList<QByteArray>(const QByteArray &lowerCaseName)>;

// What the transport does with a POST body before it is handled.
struct HttpVerdict
{
    bool modern = false;  // handled as a modern request: its status follows its answer
    bool refused = false; // answered here: `status` with `response`, or 202 when it is empty
    int status = 200;
    QJsonObject response;
};

// Checks a body against its headers: a modern request must repeat its
// revision, method and tool name in MCP-Protocol-Version, Mcp-Method and
// Mcp-Name, and a batch may not carry a modern request.
HttpVerdict checkHttpMessage(const QJsonDocument &document, const HeaderValues &headers);

// The HTTP status that carries a modern request's response.
int httpStatus(const QJsonObject &response);

QByteArray reasonPhrase(int status);

} // namespace McpEra
