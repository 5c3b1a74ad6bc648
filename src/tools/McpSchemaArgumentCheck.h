#pragma once

#include <QJsonObject>
#include <QString>

// Checks a tool's arguments against its declared input schema, so that a
// misnamed or mistyped argument is refused instead of read as an empty value.
// Returns the tool error text for the first argument that does not fit, in
// the order of `required`, or an empty text:
//   "Missing 'NAME' argument" for a required argument that is absent, or null
//   where its schema names a type;
//   "Argument 'NAME' must be TYPE" for a value of a type the schema excludes.
// A property without a type admits any value, null included. Members inside
// an argument are not looked at: tools read them leniently.
QString schemaArgumentError(const QJsonObject &inputSchema, const QJsonObject &arguments);
