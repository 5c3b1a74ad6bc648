/*
 * Recursive in-place merge of one JSON object into another.
 */
#include "JsonDeepMerge.h"

void deepMerge(QJsonObject &target, const QJsonObject &patch)
{
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it) {
        const QJsonValue current = target.value(it.key());
        if (it.value().isObject() && current.isObject()) {
            // A copy: target changes only once the merged object is inserted back.
            QJsonObject merged = current.toObject();
            deepMerge(merged, it.value().toObject());
            target.insert(it.key(), merged);
        } else {
            target.insert(it.key(), it.value());
        }
    }
}
