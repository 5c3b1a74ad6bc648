/*
 * Runs the stdio loop on a std::thread that uses this object's stopper, so it must be joined
 * before the object goes.
 */
#include "stdio/McpStdioThread.h"

#include "stdio/McpStdioTransport.h"

#include <system_error>
#include <utility>

McpStdioThread::McpStdioThread(McpServer *server) : server(server) {}

McpStdioThread::~McpStdioThread()
{
    if (!thread.joinable())
        return;
    // A bare join could last until standard input ends.
    stopper.giveUpOutput();
    join();
}

bool McpStdioThread::start(std::function<void()> ended)
{
    try {
        thread = std::thread([this, ended = std::move(ended)] {
            runStdioLoop(server, stopper);
            if (ended)
                ended();
        });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void McpStdioThread::join()
{
    if (thread.joinable())
        thread.join();
}
