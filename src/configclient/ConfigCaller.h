#pragma once

#include <functional>

// One client of the configuration calls: a stdio stream, or an HTTP
// connection with its request (all calls of a batch come from one). Calls take
// turns with the main application per client, and the calls of a client that
// has left are not sent. Main thread only.
class ConfigCaller
{
public:
    // `probe`, when given, tells whether a client that may have left has; it
    // is asked before a call of this client is sent, and must not act on its
    // own answer (leave() does that).
    explicit ConfigCaller(std::function<bool()> probe = {}) : probe(std::move(probe)) {}
    ConfigCaller(const ConfigCaller &) = delete;
    ConfigCaller &operator=(const ConfigCaller &) = delete;

    // Whether the client is known to have left, asking the probe once more
    // while it is not.
    bool hasLeft()
    {
        if (!left && probe && probe())
            leave();
        return left;
    }

    // The client is gone: its calls that have not been sent yet are dropped
    // now, and its reads in flight are given up. Once only.
    void leave()
    {
        if (left)
            return;
        left = true;
        if (onLeave)
            onLeave();
    }

private:
    friend class ConfigCallQueue;

    std::function<bool()> probe;
    std::function<void()> onLeave; // set by the queue while it holds calls of this client
    bool left = false;
};
