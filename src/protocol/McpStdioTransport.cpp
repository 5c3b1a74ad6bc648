#include "McpStdioTransport.h"

// Placeholder body until the stdio transport lands.
void runStdioLoop(McpServer *) {}
