#pragma once

#include <QString>

QString dmxScenesPath();
QString dmxMovementPatternsPath();
QString dmxLaserPatternsPath();
