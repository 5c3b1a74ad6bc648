#include "protocol/McpToolCallResult.h"

#include "budget/ResourceLimits.h"

#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

#include <cstring>

namespace {

// Bytes a JSON string's text holds as they are: all but quote, backslash and
// control characters.
struct KeptAsIs
{
    bool kept[256];

    constexpr KeptAsIs() : kept()
    {
        for (int byte = 0x20; byte < 256; ++byte)
            kept[byte] = byte != '"' && byte != '\\';
    }

    constexpr bool operator[](unsigned char byte) const { return kept[byte]; }
};

constexpr KeptAsIs keptAsIs;

// Appends `json` as the body of a JSON string, escaped exactly as Qt's JSON
// writer escapes text: quote, backslash and control characters; every other
// byte as it is (the input is valid UTF-8 written by that same writer).
void appendEscaped(QByteArray &out, const QByteArray &json)
{
    static const char hex[] = "0123456789abcdef";
    // Written through a pointer, growing only at an escape that would not
    // fit with the rest of the input: appending piece by piece cost more
    // than the rest of a large answer together.
    qsizetype used = out.size();
    out.resize(used + json.size() + json.size() / 4 + 16);
    char *to = out.data() + used;
    const char *from = json.constData();
    const char *const end = from + json.size();
    for (; from != end; ++from) {
        // Runs of bytes that stay as they are are copied whole: most of a
        // large answer, between the quotes of its keys and strings.
        const char *const run = from;
        while (from != end && keptAsIs[static_cast<unsigned char>(*from)])
            ++from;
        std::memcpy(to, run, size_t(from - run));
        to += from - run;
        if (from == end)
            break;
        const char c = *from;
        const auto byte = static_cast<unsigned char>(c);
        if (out.constData() + out.size() - to < (end - from) + 6) {
            used = to - out.constData();
            out.resize(out.size() + (end - from) + out.size() / 4 + 16);
            to = out.data() + used;
        }
        *to++ = '\\';
        switch (c) {
        case '"':
        case '\\':
            *to++ = c;
            break;
        case '\b':
            *to++ = 'b';
            break;
        case '\f':
            *to++ = 'f';
            break;
        case '\n':
            *to++ = 'n';
            break;
        case '\r':
            *to++ = 'r';
            break;
        case '\t':
            *to++ = 't';
            break;
        default:
            *to++ = 'u';
            *to++ = '0';
            *to++ = '0';
            *to++ = hex[byte >> 4];
            *to++ = hex[byte & 0xf];
        }
    }
    out.truncate(to - out.constData());
}

// Pieces of tool-result text shorter than this cost less to escape than to
// remember.
constexpr qsizetype minRememberedPiece = 1024;

// Appends a piece of a tool result's text, escaped. The escaped form of the
// last large piece is kept with that piece: a tool that hands out the same
// bytes again (a configuration unchanged since the last read) gets them
// without a second pass. Keyed by the bytes' identity, which tells nothing
// but whether they are the very same bytes, however calls interleave.
void appendEscapedPiece(QByteArray &out, const QByteArray &piece)
{
    if (piece.size() < minRememberedPiece || piece.size() > ResourceLimits::maxKeptAnswerBytes) {
        appendEscaped(out, piece);
        return;
    }
    static QMutex mutex;
    static QByteArray source;
    static QByteArray escaped;
    const QMutexLocker lock(&mutex);
    if (!piece.isSharedWith(source)) {
        source = piece;
        escaped.clear();
        appendEscaped(escaped, piece);
    }
    out += escaped;
}

// What a stateless-era result opens with: "_meta" sorts before every other
// member of a tools/call result.
const QByteArray &modernOpening()
{
    static const QByteArray opening = "{\"_meta\":" + McpJsonRpc::compact(McpEra::resultMeta()) + ',';
    return opening;
}

} // namespace

QByteArray toolCallResponse(const QJsonValue &id, McpEra::Era era, const McpToolOutcome &outcome)
{
    // The tool result's text as the tool wrote it, in pieces, or written here.
    const bool written = !outcome.written.isEmpty();
    const QByteArrayList pieces =
        written ? outcome.written
                : QByteArrayList{QJsonDocument(outcome.result).toJson(QJsonDocument::Compact)};
    qsizetype textSize = 0;
    for (const QByteArray &piece : pieces)
        textSize += piece.size();
    const bool modern = era == McpEra::Era::Modern;

    // The members in the writer's order: ["_meta",] "content", ["isError",]
    // ["resultType", "structuredContent"]. Room for the text escaped (a few
    // escapes grow it) and, in the stateless era, as it is.
    const qsizetype room = textSize + textSize / 4 + 96 + (modern ? modernOpening().size() + textSize : 0);
    QByteArray json = McpJsonRpc::resultOpening(id, room);
    if (modern)
        json += modernOpening();
    else
        json += '{';
    json += R"("content":[{"text":")";
    for (const QByteArray &piece : pieces) {
        if (written)
            appendEscapedPiece(json, piece);
        else
            appendEscaped(json, piece);
    }
    json += R"(","type":"text"}])";
    const QJsonValue success = outcome.result.value(QLatin1String("success"));
    if (success.isBool() && !success.toBool())
        json += R"(,"isError":true)";
    if (modern) {
        json += R"(,"resultType":"complete","structuredContent":)";
        for (const QByteArray &piece : pieces)
            json += piece;
    }
    json += "}}";
    return json;
}
