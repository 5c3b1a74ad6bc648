/*
 * Compares the arguments of a call with the types its tool's input schema declares and words the
 * first mismatch as an error text; an empty string means that none was found. Required arguments
 * are checked first, in the order the schema lists them, then the remaining properties that were
 * given. Only the outermost types count: array items, nested members and value limits are not
 * looked at, and arguments the schema does not mention pass unnoticed.
 */
#include "tools/McpSchemaArgumentCheck.h"

#include <QJsonArray>
#include <QStringList>

#include <cmath>

namespace {

// The JSON types a property schema admits: its "type" (a name or a list of
// names), or the types of its "anyOf" alternatives. Empty: any value.
QStringList admittedTypes(const QJsonObject &property)
{
    QStringList types;
    const QJsonValue type = property.value(QLatin1String("type"));
    if (type.isString())
        types << type.toString();
    // Does nothing when the type is a single name, since toArray() is then empty.
    for (const QJsonValue &name : type.toArray())
        types << name.toString();
    // An anyOf of an object and an array schema gives "object", "array". The recursion lets an
    // alternative hold a list of types or an anyOf of its own.
    for (const QJsonValue &alternative : property.value(QLatin1String("anyOf")).toArray()) {
        const QStringList inner = admittedTypes(alternative.toObject());
        if (inner.isEmpty())
            return {}; // an untyped alternative admits anything
        types << inner;
    }
    return types;
}

// A type name not handled here matches no value, so a misspelt type in a schema refuses every
// argument given for it.
bool hasType(const QJsonValue &value, const QString &type)
{
    if (type == QLatin1String("string"))
        return value.isString();
    if (type == QLatin1String("integer")) {
        const double number = value.toDouble();
        return value.isDouble() && std::isfinite(number) && std::floor(number) == number;
    }
    if (type == QLatin1String("number"))
        return value.isDouble();
    if (type == QLatin1String("boolean"))
        return value.isBool();
    if (type == QLatin1String("object"))
        return value.isObject();
    if (type == QLatin1String("array"))
        return value.isArray();
    if (type == QLatin1String("null"))
        return value.isNull();
    return false;
}

QString withArticle(const QString &type)
{
    if (type == QLatin1String("null"))
        return type;
    // These three letters cover array, integer and object.
    const bool vowel = type.startsWith(QLatin1Char('a')) || type.startsWith(QLatin1Char('i')) ||
                       type.startsWith(QLatin1Char('o'));
    return (vowel ? QStringLiteral("an ") : QStringLiteral("a ")) + type;
}

// For scenes with the types object and array this gives: Argument 'scenes' must be an object or an
// array.
QString typeError(const QString &name, const QStringList &types)
{
    QStringList described;
    for (const QString &type : types)
        described << withArticle(type);
    return QStringLiteral("Argument '%1' must be %2").arg(name, described.join(QStringLiteral(" or ")));
}

bool admits(const QStringList &types, const QJsonValue &value)
{
    if (types.isEmpty())
        return true;
    for (const QString &type : types) {
        if (hasType(value, type))
            return true;
    }
    return false;
}

} // namespace

QString schemaArgumentError(const QJsonObject &inputSchema, const QJsonObject &arguments)
{
    const QJsonObject properties = inputSchema.value(QLatin1String("properties")).toObject();
    QStringList checked;
    for (const QJsonValue &entry : inputSchema.value(QLatin1String("required")).toArray()) {
        const QString name = entry.toString();
        const QStringList types = admittedTypes(properties.value(name).toObject());
        const QJsonValue value = arguments.value(name);
        // Null counts as missing once the schema names a type; a required property without types
        // takes null as a value.
        if (value.isUndefined() || (value.isNull() && !types.isEmpty()))
            return QStringLiteral("Missing '%1' argument").arg(name);
        if (!admits(types, value))
            return typeError(name, types);
        checked << name;
    }
    // Optional arguments are checked only when given.
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QJsonValue value = arguments.value(it.key());
        // Unlike above, a null given for an optional argument is not treated as absent: it must
        // fit the declared types.
        if (checked.contains(it.key()) || value.isUndefined())
            continue;
        const QStringList types = admittedTypes(it.value().toObject());
        if (!admits(types, value))
            return typeError(it.key(), types);
    }
    return {};
}
