/*
 * Finds views by address or by linked tool with a scan of the constexpr tables, and serves their
 * documents from a map that is filled on first use and keyed by the same address.
 */
#include "views/ShippedViews.h"

#include <QFile>
#include <QHash>

const ShippedView *findShippedView(const QString &uri)
{
    for (const ShippedView *view : shippedViews) {
        if (uri == QLatin1String(view->uri))
            return view;
    }
    return nullptr;
}

const ShippedView *viewOfTool(const QString &toolName)
{
    for (const ShippedViewLink &link : shippedViewLinks) {
        if (toolName == QLatin1String(link.tool))
            return link.view;
    }
    return nullptr;
}

QByteArray shippedViewDocument(const ShippedView &view)
{
    // Read once, on whichever thread asks first; shared copies after that.
    static const QHash<QString, QByteArray> documents = [] {
        QHash<QString, QByteArray> read;
        for (const ShippedView *shipped : shippedViews) {
            QFile file(QLatin1String(shipped->document));
            // A resource that does not open gets no entry, so asking for its document yields an
            // empty QByteArray.
            if (file.open(QIODevice::ReadOnly))
                read.insert(QLatin1String(shipped->uri), file.readAll());
        }
        return read;
    }();
    return documents.value(QLatin1String(view.uri));
}
