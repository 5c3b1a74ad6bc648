#include "stdio/McpStdioStop.h"

#include "budget/MemoryBudget.h"
#include "stdio/McpStdioOutput.h"

void McpStdioStop::stopReading()
{
    stopping = true;
    reading.raise();
    std::shared_ptr<McpStdioOutput> output;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        output = attached.lock();
    }
    if (output)
        output->stopTaking();
    // A line waiting for room in the budget gives up its wait.
    MemoryBudget::wakeWaiters();
}

void McpStdioStop::giveUpOutput()
{
    stopReading();
    std::shared_ptr<McpStdioOutput> output;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        givenUp = true;
        output = attached.lock();
    }
    // Abandoned first, so that the write the interrupt ends is not taken
    // for a broken output.
    if (output)
        output->abandon();
    writing.raise();
}

void McpStdioStop::attach(const std::shared_ptr<McpStdioOutput> &output)
{
    bool stopped = false;
    bool abandoned = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        attached = output;
        stopped = stopping.load();
        abandoned = givenUp;
    }
    if (stopped)
        output->stopTaking();
    if (abandoned)
        output->abandon();
}
