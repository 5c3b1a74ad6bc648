#pragma once

#include <QJsonObject>
#include <QString>

// Builders for the input schemas of the catalogue. Every argument of every
// tool is required.

// A tool without arguments.
QJsonObject emptySchema();

// A tool whose arguments are the given property schemas, all required, listed
// in `required` in the order given.
QJsonObject argumentsSchema(const QList<QPair<QString, QJsonObject>> &arguments);

// One argument of one type.
QJsonObject stringPropertySchema(const QString &argument, const QString &description);
QJsonObject objectPropertySchema(const QString &argument, const QString &description);
QJsonObject objectArrayPropertySchema(const QString &argument, const QString &description);

// One argument that may be an object or an array. Written as anyOf with an
// open object so that both JSON Schema validators (Ajv) and the converters to
// Zod that clients use admit either form with any members.
QJsonObject objectOrArrayPropertySchema(const QString &argument, const QString &description);
