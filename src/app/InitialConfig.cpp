/*
 * Gathers the starting configuration from two places, a JSON file and the main application's
 * settings store, each as a plain QJsonObject. Neither loader reports a failure to its caller: an
 * unusable file gives an empty object, and an absent stored key gives no member. For the store, a
 * fixed table pairs each key with the way its value turns back into JSON, and one function applies
 * a row at a time. The merge function lets a caller lay one result over another.
 */
#include "app/InitialConfig.h"

#include "config/ConfigExposer.h"
#include "config/DocumentsPath.h"
#include "tools/BaseLayers.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSettings>

namespace {

// How one stored value turns back into a configuration member.
enum class StoredKind {
    LayerOrder,   // JSON array text, falling back to the default order
    JsonObject,   // JSON object text; anything else gives no member
    NonEmptyText, // plain text; empty gives no member
    Integer,      // number; anything else reads as 0
};

// One row of the table; the name serves both as the key inside the group and as the member name in
// the result.
struct StoredKey
{
    const char *name;
    StoredKind kind;
};

// The main application's keys in the group "config", in the order they are read.
constexpr StoredKey storedKeys[] = {
    {"layerOrder", StoredKind::LayerOrder},
    {"currentStyle", StoredKind::NonEmptyText},
    {"visualization", StoredKind::JsonObject},
    {"visualizationStyles", StoredKind::JsonObject},
    {"artist", StoredKind::JsonObject},
    {"sources", StoredKind::JsonObject},
    {"elements", StoredKind::JsonObject},
    {"currentArtistIndex", StoredKind::Integer},
    {"currentImageFile", StoredKind::NonEmptyText},
    {"currentAvatarFile", StoredKind::NonEmptyText},
    {"currentVideoFile", StoredKind::NonEmptyText},
};

// Tells an absent value (false, text left alone) from a stored empty one (true). The layer order
// depends on this: absent gives no member, while empty text fails to parse and gives the default
// order.
bool readStoredText(const QSettings &settings, const QString &key, QString *text)
{
    if (!settings.contains(key))
        return false;
    const QVariant value = settings.value(key);
    if (!value.canConvert<QString>())
        return false;
    *text = value.toString();
    return true;
}

// A parse error becomes a null document, which is neither array nor object, so callers need just
// one type test.
QJsonDocument parseStrictly(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    return error.error == QJsonParseError::NoError ? document : QJsonDocument();
}

void readStoredKey(const QSettings &settings, const StoredKey &stored, QJsonObject &result)
{
    const QString key = QString::fromLatin1(stored.name);
    QString text;
    switch (stored.kind) {
    case StoredKind::LayerOrder:
        if (readStoredText(settings, key, &text)) {
            const QJsonDocument document = parseStrictly(text);
            result.insert(key, document.isArray() ? document.array() : baseLayerIds());
        }
        break;
    case StoredKind::JsonObject:
        if (readStoredText(settings, key, &text)) {
            const QJsonDocument document = parseStrictly(text);
            if (document.isObject())
                result.insert(key, document.object());
        }
        break;
    case StoredKind::NonEmptyText:
        // An absent key gives an invalid QVariant whose text is empty, so it needs no contains()
        // test.
        text = settings.value(key).toString();
        if (!text.isEmpty())
            result.insert(key, text);
        break;
    case StoredKind::Integer:
        // contains() keeps an absent number apart from a stored 0. Stored text "3" reads as 3, "x"
        // as 0.
        if (settings.contains(key))
            result.insert(key, settings.value(key).toInt());
        break;
    }
}

} // namespace

QJsonObject loadConfigJson()
{
    return loadConfigJson(configJsonPath());
}

QJsonObject loadConfigJson(const QString &path)
{
    qDebug() << "[MCP] Looking for config.json at" << path;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "[MCP] Could not open config.json, starting with empty configuration.";
        return {};
    }
    const QByteArray data = file.readAll();
    file.close();

    // Broken JSON gives a null document, so it takes the same branch as valid JSON of another
    // type, such as an array.
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject()) {
        qWarning() << "[MCP] config.json is not a valid JSON object, starting with empty configuration.";
        return {};
    }
    qDebug() << "[MCP] Loaded config.json, size (bytes):" << data.size();
    return document.object();
}

QJsonObject loadSettingsConfig()
{
    // The main application's store, not this server's own identity.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Bellanox"),
                       QStringLiteral("Quorvane"));
    return loadSettingsConfig(settings);
}

QJsonObject loadSettingsConfig(QSettings &settings)
{
    // The table's names are relative to this group. It is closed again below because the settings
    // object belongs to the caller and would otherwise keep the prefix.
    settings.beginGroup(QStringLiteral("config"));

    QJsonObject result;
    for (const StoredKey &stored : storedKeys)
        readStoredKey(settings, stored, result);

    settings.endGroup();

    if (!result.isEmpty())
        qDebug() << "[MCP] Loaded config from Settings (main app), keys:" << result.keys();
    return result;
}

void mergeJsonObjects(QJsonObject &target, const QJsonObject &source)
{
    // The same deep merge the exposer applies to every update.
    ConfigExposer::mergeInto(target, source);
}
