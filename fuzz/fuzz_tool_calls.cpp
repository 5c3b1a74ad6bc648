// Drives tools/call for every tool of the registry with arbitrary arguments
// through the real dispatcher. The main application is the in-process
// stand-in on a loopback port, reached by the configuration client over a
// real socket; DMX files go to a temporary application folder.
//
// Input: the first byte picks the tool; the rest is JSON. An object is the
// arguments as sent; an array gives its elements to the tool's declared
// arguments in order, so that keys, payloads and typed values are all reached.
#include "FuzzSupport.h"
#include "MainAppSim.h"
#include "config/ApplicationDirectory.h"
#include "config/ConfigExposer.h"
#include "tools/McpConfigServer.h"
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <optional>
#include <utility>

namespace {

struct World
{
    World()
    {
        setApplicationDirectoryOverride(appDir.path());
        FUZZ_CHECK(sim.listenOnLoopback(0));
        qputenv("QUORVANE_HTTP_URL", sim.baseUrl().toString().toUtf8());
    }

    QTemporaryDir appDir;
    QTemporaryDir documents;
    MainAppSim sim;
    const QJsonObject initialState = MainAppSim::sampleState();
};

World *world = nullptr;

QJsonObject argumentsFor(const McpToolRow &tool, const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (document.isObject())
        return document.object();
    QJsonObject arguments;
    const QJsonArray values = document.array();
    const QStringList names = tool.inputSchema.value(QStringLiteral("properties")).toObject().keys();
    for (qsizetype i = 0; i < values.size() && i < names.size(); ++i)
        arguments.insert(names.at(i), values.at(i));
    return arguments;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    silenceQtMessages();
    static QCoreApplication app(*argc, *argv);
    world = new World;
    return 0;
}

namespace {

void checkInput(quint8 lead, const QByteArray &json)
{
    const McpToolRegistry &registry = mcpToolRegistry();
    const McpToolRow &tool = registry.at(lead % registry.size());

    // Every input starts from the same main application and a fresh tool
    // layer, whose configuration copy would otherwise collect every key seen.
    world->sim.setState(world->initialState);
    world->sim.clearRequests();
    ConfigExposer exposer;
    McpConfigServer configServer(&exposer, world->documents.path());
    McpServer server(&configServer);

    std::optional<McpToolOutcome> outcome;
    server.handleToolCall(
        {{QStringLiteral("tool"), tool.name}, {QStringLiteral("arguments"), argumentsFor(tool, json)}},
        [&outcome](McpToolOutcome given) { outcome = std::move(given); });
    // Every call completes, within the bounds of its requests.
    const QDeadlineTimer deadline(30000);
    while (!outcome && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    FUZZ_CHECK(outcome.has_value());
    const QJsonObject result = outcome->result;

    // The result convention holds for every tool and every input.
    FUZZ_CHECK(result.value(QStringLiteral("success")).isBool());
    if (!result.value(QStringLiteral("success")).toBool()) {
        FUZZ_CHECK(result.value(QStringLiteral("error")).isString());
        FUZZ_CHECK(!result.value(QStringLiteral("error")).toString().isEmpty());
    }
    // The transports write the result as compact JSON; text a tool wrote
    // ahead is exactly that.
    const QByteArray compact = QJsonDocument(result).toJson(QJsonDocument::Compact);
    FUZZ_CHECK(!compact.isEmpty());
    FUZZ_CHECK(outcome->written.isEmpty() || outcome->written.join() == compact);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return checkLeadAndBytes(data, size, checkInput);
}
