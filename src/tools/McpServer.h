#pragma once

#include "budget/MemoryBudget.h"
#include "configclient/ConfigCallQueue.h"
#include "tools/McpFileWork.h"
#include "tools/McpToolOutcome.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class McpConfigServer;
class ConfigHttpClient;

// What one request to the main application's /config came to: on success the
// object it answered, else an empty object and the error text.
struct ConfigOutcome
{
    QJsonObject object;
    bool ok = false;
    QString error;
    // What the answer holds in the memory budget; whoever passes the object
    // on passes this on with it (see McpToolOutcome::memory).
    MemoryReservation memory;
};

// Gets the outcome of a request to /config, later, on the main thread.
using ConfigCallback = std::function<void(const ConfigOutcome &outcome)>;

// The tool layer: the catalogue, the dispatch of every tool, and the client of
// the main application's configuration API. Lives on the main thread, where
// nothing waits: a request to the main application is started and its answer
// completes the call later.
class McpServer : public QObject
{
    Q_OBJECT
public:
    explicit McpServer(McpConfigServer *configServer, QObject *parent = nullptr);
    ~McpServer() override;

    static QJsonObject toolDefinitions();

    // Runs one tool request ({"tool", "arguments"}). `done` gets the outcome
    // once: at once for a refusal and for the tools that need no answer of the
    // main application, later for the others.
    void handleToolCall(const QJsonObject &request, McpToolDone done);

    // One GET or POST against /config. `done` runs once, from the event loop,
    // never inside these calls.
    void fetchConfig(ConfigCallback done);
    void postConfig(const QJsonObject &patch, ConfigCallback done);

    static QUrl baseUrl();

    McpConfigServer *configurationServer() const { return configServer; }

    // Where the tool calls that talk to the main application take their turn.
    ConfigCallQueue &configCalls() { return callQueue; }

    // Where the tools that touch files do their work, off this thread.
    McpFileWork &fileWork() { return fileWorkers; }

private:
    // One request against /config: a GET when patch is null, else a POST of it.
    void sendConfigRequest(const QJsonObject *patch, ConfigCallback done);

    McpConfigServer *configServer;
    ConfigHttpClient *configClient = nullptr; // created with the first request
    ConfigCallQueue callQueue;
    McpFileWork fileWorkers;
};
