#pragma once

#include <QByteArray>
#include <QtGlobal>

constexpr quint16 defaultHttpPort = 8800;

// The port rule: a decimal 1..65535, anything else (unset or empty included)
// keeps the default.
quint16 httpPortFromValue(const QByteArray &value);
quint16 httpPortFromEnvironment();

// The whole process: start-up in its fixed order, then the event loop.
int runQuorvaneMcp(int argc, char *argv[]);
