#pragma once

#include "platform/Platform.h"

#include <atomic>
#include <memory>
#include <mutex>

class McpStdioOutput;

// Ends a stdio session from another thread, in two steps. Thread-safe, and
// either step may come before the session has started or after it ended.
class McpStdioStop
{
public:
    // Takes no further request: a read of standard input under way ends (the
    // session's source reads with readInterrupt()), and so do the waits for
    // room in the output or the memory budget. The requests already taken are
    // answered; the session returns once their answers are written.
    void stopReading();
    // Drops the answers not written yet, ends a write under way (the source
    // writes with writeInterrupt()), and lets the session return at once:
    // for when the time for the last answers is up.
    void giveUpOutput();

    bool isStopping() const { return stopping.load(); }

    Platform::IoInterrupt &readInterrupt() { return reading; }
    Platform::IoInterrupt &writeInterrupt() { return writing; }

    // The session's output, for the steps above to reach.
    void attach(const std::shared_ptr<McpStdioOutput> &output);

private:
    std::atomic<bool> stopping{false};
    Platform::IoInterrupt reading;
    Platform::IoInterrupt writing;
    std::mutex mutex;
    std::weak_ptr<McpStdioOutput> attached;
    bool givenUp = false;
};
