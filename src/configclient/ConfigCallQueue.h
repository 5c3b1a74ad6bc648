#pragma once

#include <deque>
#include <functional>

// Decides when a tool call that talks to the main application may start.
// Reads may overlap each other; a write runs alone, after every call that
// arrived before it and before every call that arrives after it, so writes
// reach the main application in the order they arrived and a read that
// arrives after a write sees it. At most maxConfigRequestsInFlight calls run at
// once (each has one request in flight at a time); the others wait here in
// arrival order. Main thread only.
class ConfigCallQueue
{
public:
    enum class Access { Read, Write };

    // Starts the call; it runs `finished` once, when its last request is done.
    using Call = std::function<void(std::function<void()> finished)>;

    ConfigCallQueue() = default;
    ConfigCallQueue(const ConfigCallQueue &) = delete;
    ConfigCallQueue &operator=(const ConfigCallQueue &) = delete;

    // Starts `call` at once when its turn has come, otherwise once it comes.
    void enqueue(Access access, Call call);

    int running() const { return runningReads + (writeRunning ? 1 : 0); }
    int waiting() const { return int(queue.size()); }

private:
    struct Waiting
    {
        Access access;
        Call call;
    };

    bool mayStart(Access access) const;
    void startWaiting();
    void finish(Access access);

    std::deque<Waiting> queue;
    int runningReads = 0;
    bool writeRunning = false;
    bool starting = false; // inside startWaiting(): calls that end at once do not start others from there
};
