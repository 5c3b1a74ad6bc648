#include "tools/McpToolResults.h"

#include "config/ConfigExposer.h"
#include "tools/McpConfigPaths.h"
#include "tools/McpConfigServer.h"
#include "tools/McpServer.h"

#include <memory>
#include <utility>

QJsonObject toolFailure(const QString &error)
{
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
}

QJsonObject toolSuccess(const QString &member, const QJsonValue &value)
{
    return {{QStringLiteral("success"), true}, {member, value}};
}

void followSeenConfig(McpServer &server, const QJsonObject &config)
{
    if (McpConfigServer *facade = server.configurationServer()) {
        if (ConfigExposer *exposer = facade->configExposer())
            exposer->followConfig(config);
    }
}

void fetchConfigThen(McpServer &server, McpToolDone done, ConfigContinuation next)
{
    const quint64 postsBefore = server.postsAnswered();
    server.fetchConfig(
        [&server, postsBefore, done = std::move(done), next = std::move(next)](const ConfigOutcome &fetched) {
            if (!fetched.ok) {
                done(toolFailure(fetched.error));
                return;
            }
            // Reads of other clients run beside a write: one that a write
            // answered meanwhile may show what was there before it, and the
            // exposer keeps to the write then.
            if (server.postsAnswered() == postsBefore)
                followSeenConfig(server, fetched.object);
            // The configuration stays charged to the call until the
            // response that may carry it has been written.
            next(fetched.object, [done, memory = fetched.memory](McpToolOutcome outcome) mutable {
                outcome.memory.absorb(memory);
                done(std::move(outcome));
            });
        });
}

void readConfig(McpServer &server, ConfigReader read, McpToolDone done)
{
    fetchConfigThen(server, std::move(done),
                    [read = std::move(read)](const QJsonObject &config, const McpToolDone &finish) {
                        finish(read(config));
                    });
}

void writeThenRead(McpServer &server, const QJsonObject &patch, ConfigReader read, McpToolDone done)
{
    server.postConfig(
        patch, [&server, patch, read = std::move(read), done = std::move(done)](const ConfigOutcome &posted) {
            if (!posted.ok) {
                done(toolFailure(posted.error));
                return;
            }
            followSeenConfig(server, patch);
            readConfig(server, read, done);
        });
}

ConfigReader sectionReader(const QString &key)
{
    return [key](const QJsonObject &config) -> McpToolOutcome {
        bool found = false;
        const QJsonValue value = valueAtPath(config, key, &found);
        if (!found)
            return toolFailure(QStringLiteral("Section not found: ") + key);
        if (value.isObject() || value.isArray())
            return toolSuccess(QStringLiteral("data"), value);
        // A scalar is wrapped under the key exactly as the client wrote it.
        return toolSuccess(QStringLiteral("data"), QJsonObject{{key, value}});
    };
}

namespace {

void takeTurn(McpServer &server, ConfigCallQueue::Access access, ConfigToolBody body,
              const QJsonObject &arguments, McpToolDone done)
{
    // Either the call starts or it is refused: one of the two completes it
    // (the copies of `done` share the one call).
    server.configCalls().enqueue(
        server.currentCaller(), access,
        [&server, body = std::move(body), arguments, done](std::shared_ptr<ConfigTurn> turn) {
            McpServer::TurnScope scope(server, turn);
            body(server, arguments, [turn, done](McpToolOutcome outcome) {
                // The next calls may start before this answer leaves.
                turn->finish();
                done(std::move(outcome));
            });
        },
        [done](const QString &error) { done(toolFailure(error)); });
}

} // namespace

McpAsyncToolHandler readingTool(ConfigAnswer answer)
{
    ConfigToolBody body = [answer = std::move(answer)](McpServer &server, const QJsonObject &arguments,
                                                       McpToolDone done) {
        readConfig(
            server, [answer, arguments](const QJsonObject &config) { return answer(config, arguments); },
            std::move(done));
    };
    return [body = std::move(body)](McpServer &server, const QJsonObject &arguments, McpToolDone done) {
        takeTurn(server, ConfigCallQueue::Access::Read, body, arguments, std::move(done));
    };
}

McpAsyncToolHandler readingTool(ConfigReader read)
{
    return readingTool(ConfigAnswer(
        [read = std::move(read)](const QJsonObject &config, const QJsonObject &) { return read(config); }));
}

McpAsyncToolHandler writingTool(ConfigToolBody body)
{
    return [body = std::move(body)](McpServer &server, const QJsonObject &arguments, McpToolDone done) {
        takeTurn(server, ConfigCallQueue::Access::Write, body, arguments, std::move(done));
    };
}
