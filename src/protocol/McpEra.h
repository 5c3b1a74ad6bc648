#pragma once

#include "protocol/McpJsonRpc.h"

#include <QByteArray>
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

// The eras a method is served in (McpMethods).
enum class Eras { Legacy = 1, Modern = 2, Both = 3 };

inline bool includes(Eras eras, Era era)
{
    return (int(eras) & (era == Era::Legacy ? int(Eras::Legacy) : int(Eras::Modern))) != 0;
}

enum class Transport { Stdio, Http };

// One revision of the protocol, by its date. Every modern revision in the
// table is served. `defaultFor` names the transport whose initialize settles
// on it when the client names no revision.
struct Revision
{
    enum class DefaultFor { None, Stdio, Http };

    const char *version;
    Era era;
    DefaultFor defaultFor = DefaultFor::None;
};

// Every revision known here, oldest first.
const QList<Revision> &revisions();

// The modern revisions served, as server/discover lists them.
QStringList modernVersionsServed();

// The revision an initialize on `transport` answers when the client names none.
QString defaultRevision(Transport transport);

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

// Whether the request goes unanswered (no "id", or a null one).
bool isNotification(const QJsonObject &request);
bool isNotification(const ModernRequest &request);

// Why a request cannot be served as sent; a code of 0 means it can.
struct Refusal
{
    int code = 0;
    QString message;
    QJsonObject data;

    bool refused() const { return code != 0; }
};

// Whether a request is JSON-RPC at all: "jsonrpc" the string "2.0" and a
// method named. The same test in both eras.
Refusal envelopeRefusal(const QJsonValue &jsonrpc, const QString &method);

// What a modern request's envelope and _meta leave unserved (not JSON-RPC, a
// revision not served, _meta incomplete). Its method is judged by the table
// of methods (McpMethods).
Refusal refusal(const QJsonObject &request, const ModernRequest &read);
// The same for a request whose body may not be modern (a header claimed it).
Refusal refusal(const QJsonObject &request);

// The server's name and version, as initialize and every modern result give them.
QJsonObject serverInfo();

// The _meta every modern result carries: the server's identity.
QJsonObject resultMeta();

// ---- Streamable HTTP

// Every value of a request header, by its name in lower case.
using HeaderValues = std::function<QList<QByteArray>(const QByteArray &lowerCaseName)>;

// What the transport does with a POST body before it is handled.
struct HttpVerdict
{
    // Answered here, with `reply` (which may have no response: 202).
    bool refused = false;
    McpReply reply;
};

// Checks a body against its headers: a modern request must repeat its
// revision, method and tool name in MCP-Protocol-Version, Mcp-Method and
// Mcp-Name, and a batch may not carry a modern request.
HttpVerdict checkHttpMessage(const QJsonDocument &document, const HeaderValues &headers);

// The HTTP status that carries a modern request's response with this error
// code (0: a result).
int httpStatus(int errorCode);

QByteArray reasonPhrase(int status);

} // namespace McpEra
