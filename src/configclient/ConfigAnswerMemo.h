#pragma once

#include <QByteArray>
#include <QJsonObject>

// The last configuration the main application answered, kept with its parse
// and (once asked for) its compact JSON. Each tool call still fetches the
// configuration; when the answer's bytes are the ones seen last time, the
// parse is not done again, and a tool result that carries that configuration
// is written from the kept text instead of being serialised anew. Outcomes
// and bytes are the same either way; only the repeated JSON work goes.
// Used on the main thread, where the configuration client and the tools run;
// locked all the same, as it is a process-wide cache.
namespace ConfigAnswerMemo {

// The object parsed from `body` when the kept answer has exactly these bytes.
bool find(const QByteArray &body, QJsonObject *object);

// Keeps `body` (when within its bound) and the object parsed from it.
void remember(const QByteArray &body, const QJsonObject &object);

// The compact JSON of `object` when it is the kept configuration, written at
// most once per distinct answer; empty when it is anything else.
QByteArray compactJson(const QJsonObject &object);

// Lets the kept answer go, with its charge; for the end of the tool layer
// that kept it, so that nothing is held once the application has ended.
void forget();

} // namespace ConfigAnswerMemo
