#pragma once

#include "protocol/McpMessageHandler.h"
#include "stdio/McpLineReader.h"
#include "stdio/McpStdioOutput.h"
#include "stdio/McpStdioStop.h"

class McpServer;

// Body of the I/O thread: serves newline-delimited JSON-RPC on the process's
// standard input and output until standard input ends, standard output
// fails, or `stop` ends it.
void runStdioLoop(McpServer *server, McpStdioStop &stop);

// The same loop over any byte source and sink: one request per line, one
// compact JSON response per line. Lines are read and handled as they come,
// and each response is written as soon as its request is answered, so
// responses to different ids may come out of order. Returns when the source
// ends and every response is written, when the sink fails, or when `stop`
// (if given) has stopped it and the answers of what it had taken are written
// (or given up). A line over the bound of an HTTP body gets one parse error.
void runStdioSession(const McpByteSource &source, const McpByteSink &sink, const McpMessageHandler &handler,
                     McpStdioStop *stop = nullptr);

// Hands each tool request to the thread that owns `server`, where it starts in
// turn with that thread's other events and completes there.
McpToolInvoker queuedToolInvoker(McpServer *server);
