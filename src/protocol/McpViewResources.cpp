#include "protocol/McpViewResources.h"

#include <QJsonValue>

namespace McpViewResources {

namespace {

const QLatin1String uriKey("uri");

// How a host should frame a view: with the border of its own cards, since
// the views draw no frame of their own. No csp: nothing is fetched, so the
// extension's default policy suffices.
QJsonObject contentMeta()
{
    return {{"ui", QJsonObject{{"prefersBorder", true}}}};
}

QJsonObject listEntry(const ShippedView &view)
{
    return {{"uri", QLatin1String(view.uri)},     {"name", QLatin1String(view.name)},
            {"title", QLatin1String(view.title)}, {"description", QLatin1String(view.description)},
            {"mimeType", documentMimeType},       {"_meta", contentMeta()}};
}

// Both keys: hosts read "ui"; older ones read only the flat key, which the
// official server helpers still write beside it.
QJsonObject toolMeta(const ShippedView &view)
{
    return {{"ui", QJsonObject{{"resourceUri", QLatin1String(view.uri)}}},
            {"ui/resourceUri", QLatin1String(view.uri)}};
}

} // namespace

bool clientDrawsViews(const QJsonObject &clientCapabilities)
{
    const QJsonValue extension =
        clientCapabilities.value(QLatin1String("extensions")).toObject().value(extensionName);
    if (!extension.isObject())
        return false;
    const QJsonValue mimeTypes = extension.toObject().value(QLatin1String("mimeTypes"));
    if (mimeTypes.isUndefined() || mimeTypes.isNull())
        return true;
    return mimeTypes.toArray().contains(QJsonValue(documentMimeType));
}

QJsonObject capabilities()
{
    return {{"tools", QJsonObject()},
            {"resources", QJsonObject()},
            {"extensions", QJsonObject{{extensionName, QJsonObject()}}}};
}

const MethodRow *findMethod(const QString &method)
{
    for (const MethodRow &row : methods) {
        if (method == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

McpEra::Refusal readRefusal(const QJsonObject &params, int notFoundCode)
{
    const QJsonValue uri = params.value(uriKey);
    if (!uri.isString() || uri.toString().isEmpty())
        return {McpJsonRpc::InvalidParams, QStringLiteral("Missing 'uri' in resources/read params"), {}};
    if (!findShippedView(uri.toString()))
        return {notFoundCode, QStringLiteral("Resource not found"), QJsonObject{{uriKey, uri}}};
    return {};
}

QJsonObject result(Method method, const QJsonObject &params)
{
    switch (method) {
    case Method::List: {
        QJsonArray resources;
        for (const ShippedView *view : shippedViews)
            resources.append(listEntry(*view));
        return {{"resources", resources}};
    }
    case Method::TemplatesList:
        // Every view has a fixed address: nothing is made from a template.
        return {{"resourceTemplates", QJsonArray()}};
    case Method::Read:
        break;
    }
    const ShippedView *view = findShippedView(params.value(uriKey).toString());
    if (!view)
        return {};
    const QJsonObject content{{"uri", QLatin1String(view->uri)},
                              {"mimeType", documentMimeType},
                              {"text", QString::fromUtf8(shippedViewDocument(*view))},
                              {"_meta", contentMeta()}};
    return {{"contents", QJsonArray{content}}};
}

QJsonArray withViewLinks(const QJsonArray &tools)
{
    QJsonArray linked;
    for (const QJsonValue &tool : tools) {
        QJsonObject record = tool.toObject();
        if (const ShippedView *view = viewOfTool(record.value(QLatin1String("name")).toString()))
            record.insert(QLatin1String("_meta"), toolMeta(*view));
        linked.append(record);
    }
    return linked;
}

} // namespace McpViewResources
