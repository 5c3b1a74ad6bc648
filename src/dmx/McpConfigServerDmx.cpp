#include "McpConfigServer.h"

// Placeholder bodies until the DMX library lands.
namespace {
QJsonObject notYet()
{
    return {{"success", false}, {"error", "Not implemented yet"}};
}
} // namespace

QJsonObject McpConfigServer::getDmxFixtures() const { return notYet(); }
QJsonObject McpConfigServer::setDmxFixtures(const QJsonArray &) { return notYet(); }
QJsonObject McpConfigServer::getDmxScenes() const { return notYet(); }
QJsonObject McpConfigServer::setDmxScenes(const QJsonArray &) { return notYet(); }
QJsonObject McpConfigServer::setDmxScenes(const QJsonObject &) { return notYet(); }
QJsonObject McpConfigServer::getDmxPatternsFixtures() const { return notYet(); }
QJsonObject McpConfigServer::setDmxPatternsFixtures(const QJsonArray &) { return notYet(); }
QJsonObject McpConfigServer::setDmxPatternsFixtures(const QJsonObject &) { return notYet(); }
QJsonObject McpConfigServer::getDmxPatternsLaser() const { return notYet(); }
QJsonObject McpConfigServer::setDmxPatternsLaser(const QJsonArray &) { return notYet(); }
QJsonObject McpConfigServer::setDmxPatternsLaser(const QJsonObject &) { return notYet(); }
