#pragma once

#include "stdio/McpStdioStop.h"

#include <functional>
#include <thread>

class McpServer;

// The I/O thread: serves the stdio transport on a thread of its own from
// start() until standard input ends, standard output fails, or its stop ends
// it. Always joined, never left running: it reaches the tool layer, which the
// application destroys when it ends.
class McpStdioThread
{
public:
    explicit McpStdioThread(McpServer *server);
    // Gives up on what is still unwritten and joins.
    ~McpStdioThread();
    McpStdioThread(const McpStdioThread &) = delete;
    McpStdioThread &operator=(const McpStdioThread &) = delete;

    // Starts the thread; `ended` runs on it once its session has returned.
    // False when the system refuses to start a thread.
    bool start(std::function<void()> ended);
    McpStdioStop &stop() { return stopper; }
    // Waits for the thread to end (see McpStdioStop for how to make it).
    void join();

private:
    McpServer *server;
    McpStdioStop stopper;
    std::thread thread;
};
