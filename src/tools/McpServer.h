#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

class McpConfigServer;
class ConfigHttpClient;
class McpToolCallGate;

// The tool layer: the catalogue, the dispatch of every tool, and the client of
// the main application's configuration API. Lives on the main thread.
class McpServer : public QObject
{
    Q_OBJECT
public:
    explicit McpServer(McpConfigServer *configServer, QObject *parent = nullptr);

    static QJsonObject toolDefinitions();

    QJsonObject handleToolCall(const QJsonObject &request);

    QJsonObject fetchConfig(bool *ok = nullptr, QString *error = nullptr);
    QJsonObject postConfig(const QJsonObject &patch, bool *ok = nullptr, QString *error = nullptr);

    static QUrl baseUrl();

    McpConfigServer *configurationServer() const { return configServer; }

    // Where the transports start tool calls, so that nested waits stay bounded
    // and fair.
    McpToolCallGate *callGate() const { return gate; }

private:
    // One request against /config: a GET when patch is null, else a POST of it.
    QJsonObject sendConfigRequest(const QJsonObject *patch, bool *ok, QString *error);

    McpConfigServer *configServer;
    ConfigHttpClient *configClient = nullptr; // created with the first request
    McpToolCallGate *gate;
};
