#pragma once

#include "protocol/McpMessageHandler.h"
#include "stdio/McpLineReader.h"
#include "stdio/McpStdioOutput.h"

class McpServer;

// Body of the I/O thread: serves newline-delimited JSON-RPC on the process's
// standard input and output until standard input ends or standard output
// fails.
void runStdioLoop(McpServer *server);

// The same loop over any byte source and sink: one request per line, one
// compact JSON response per line. Lines are read and handled as they come,
// and each response is written as soon as its request is answered, so
// responses to different ids may come out of order. Returns when the source
// ends and every response is written, or when the sink fails. A line over the
// bound of an HTTP body gets one parse error.
void runStdioSession(const McpByteSource &source, const McpByteSink &sink, const McpMessageHandler &handler);

// Hands each tool request to the thread that owns `server`, where it starts in
// turn with that thread's other events and completes there.
McpToolInvoker queuedToolInvoker(McpServer *server);
