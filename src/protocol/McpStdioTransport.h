#pragma once

#include "McpLineReader.h"
#include "McpMessageHandler.h"

#include <QByteArray>

#include <functional>

class McpServer;

// Writes all of `bytes` and flushes them; one call per response line. False
// when they could not all be written (the reader is gone, the output is
// closed or broken).
using McpByteSink = std::function<bool(const QByteArray &bytes)>;

// Body of the I/O thread: serves newline-delimited JSON-RPC on the process's
// standard input and output until standard input ends or standard output
// fails.
void runStdioLoop(McpServer *server);

// The same loop over any byte source and sink: one request per line, one
// compact JSON response per line. Returns when the source ends or the sink
// fails. A line over the bound of an HTTP body gets one parse error.
void runStdioSession(const McpByteSource &source, const McpByteSink &sink, const McpMessageHandler &handler);

// Hands each tool request to the thread that owns `server`, where it starts
// once that thread's tool-call gate admits it, and waits for its result. Must
// be called from another thread than that one.
McpToolInvoker blockingToolInvoker(McpServer *server);
