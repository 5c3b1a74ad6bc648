#pragma once

#include "protocol/McpEra.h"
#include "tools/McpToolOutcome.h"

#include <QByteArray>
#include <QJsonValue>

// The whole response to a tools/call whose tool completed with `outcome`:
// the tool result's compact JSON as the one text item of "content" (with
// "isError" true when its "success" is false); in the stateless era also the
// tool result itself as "structuredContent", inside that era's envelope.
// The tool result is written once (or not at all, when the tool handed it
// out written) and copied only into the response.
QByteArray toolCallResponse(const QJsonValue &id, McpEra::Era era, const McpToolOutcome &outcome);
