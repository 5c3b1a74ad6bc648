#pragma once

class McpServer;

// Body of the I/O thread: serves newline-delimited JSON-RPC on the process's
// standard input and output until standard input ends.
void runStdioLoop(McpServer *server);
