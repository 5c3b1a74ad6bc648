/*
 * Builds the JSON Schema objects that describe tool inputs. The builders for a single argument
 * each make one property and pass it to argumentsSchema, which wraps it in an object schema, marks
 * it required and refuses members that are not listed. A change to that wrapper therefore reaches
 * all of them, while emptySchema writes its own.
 */
#include "tools/McpToolSchemas.h"

#include <QJsonArray>

QJsonObject emptySchema()
{
    return {{"type", "object"}, {"properties", QJsonObject()}, {"additionalProperties", false}};
}

QJsonObject argumentsSchema(const QList<QPair<QString, QJsonObject>> &arguments)
{
    // QJsonObject keeps its members sorted by key, so `required` alone preserves the caller's
    // order. Names must differ: a repeated one would replace the earlier property yet be listed
    // twice.
    QJsonObject properties;
    QJsonArray required;
    for (const auto &[name, property] : arguments) {
        properties.insert(name, property);
        required.append(name);
    }
    return {{"type", "object"},
            {"properties", properties},
            {"required", required},
            {"additionalProperties", false}};
}

namespace {

QJsonObject typedProperty(const char *type, const QString &description)
{
    return {{"type", QLatin1String(type)}, {"description", description}};
}

} // namespace

QJsonObject stringPropertySchema(const QString &argument, const QString &description)
{
    return argumentsSchema({{argument, typedProperty("string", description)}});
}

QJsonObject objectPropertySchema(const QString &argument, const QString &description)
{
    return argumentsSchema({{argument, typedProperty("object", description)}});
}

QJsonObject objectArrayPropertySchema(const QString &argument, const QString &description)
{
    QJsonObject property = typedProperty("array", description);
    // The type "array" alone would admit elements of any type.
    property.insert("items", QJsonObject{{"type", "object"}});
    return argumentsSchema({{argument, property}});
}

QJsonObject objectOrArrayPropertySchema(const QString &argument, const QString &description)
{
    // Some converters read a bare {"type":"object"} as an object without
    // members and refuse every member, hence the explicit open object.
    const QJsonArray forms{QJsonObject{{"type", "object"}, {"additionalProperties", true}},
                           QJsonObject{{"type", "array"}}};
    return argumentsSchema({{argument, QJsonObject{{"anyOf", forms}, {"description", description}}}});
}
