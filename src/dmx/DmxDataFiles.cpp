#include "DmxDataFiles.h"

// Placeholder bodies until the DMX library lands.
QString dmxScenesPath() { return {}; }
QString dmxMovementPatternsPath() { return {}; }
QString dmxLaserPatternsPath() { return {}; }
