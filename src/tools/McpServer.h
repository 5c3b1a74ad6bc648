#pragma once

#include "budget/MemoryBudget.h"
#include "configclient/ConfigCallQueue.h"
#include "tools/McpFileWork.h"
#include "tools/McpToolDone.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ConfigCaller;
class ConfigTurn;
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

    // For an orderly stop whose time is up: every request to the main
    // application under way fails now, and every later one at once, with
    // "Server is stopping", so that each waiting call is answered with its
    // error (and the calls waiting for their turn in the same way when it comes).
    void stopConfigRequests();
    // The client for whom the tool calls started while one of these lives are
    // made (a transport opens one around handing a message to the tools), so
    // that each client's calls take their own turns and are dropped when it
    // leaves. Calls started outside any count as one client.
    class CallerScope
    {
    public:
        CallerScope(McpServer &server, std::shared_ptr<ConfigCaller> caller);
        ~CallerScope();
        CallerScope(const CallerScope &) = delete;
        CallerScope &operator=(const CallerScope &) = delete;

    private:
        McpServer &server;
        std::shared_ptr<ConfigCaller> previous;
    };
    const std::shared_ptr<ConfigCaller> &currentCaller() const { return caller; }

    // The turn of the call whose code runs while one of these lives: its
    // requests to /config keep within its deadline, are not sent once its
    // client has left (but for a write's POST), and a read in flight is given
    // up when it leaves. The tools open one where their call starts; the
    // client opens it again around each answer it hands back, so a call's
    // later requests run in its turn too.
    class TurnScope
    {
    public:
        TurnScope(McpServer &server, std::shared_ptr<ConfigTurn> turn);
        ~TurnScope();
        TurnScope(const TurnScope &) = delete;
        TurnScope &operator=(const TurnScope &) = delete;

    private:
        McpServer &server;
        std::shared_ptr<ConfigTurn> previous;
    };

    // POSTs to /config answered so far: a read sent before one and answered
    // after it may show the configuration from before that write.
    quint64 postsAnswered() const { return answeredPosts; }
    // Where the tools that touch files do their work, off this thread.
    McpFileWork &fileWork() { return fileWorkers; }

private:
    // One request against /config: a GET when patch is null, else a POST of it.
    void sendConfigRequest(const QJsonObject *patch, ConfigCallback done);

    McpConfigServer *configServer;
    ConfigHttpClient *configClient = nullptr; // created with the first request
    ConfigCallQueue callQueue;
    bool refusingRequests = false;
    std::shared_ptr<ConfigCaller> caller; // see CallerScope
    std::shared_ptr<ConfigTurn> turn;     // see TurnScope
    quint64 answeredPosts = 0;
    McpFileWork fileWorkers;
};
