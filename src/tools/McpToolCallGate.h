#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <vector>

// Decides when a tool call may start on the main thread. A call that waits for
// the main application runs a local event loop, so later calls start inside
// that wait, one level deeper on the same stack. Two rules keep that bounded
// and fair: the stack has a depth bound, and once a waiting call's answer has
// arrived nothing new starts above it (it could only return after everything
// above it has). Calls that arrive while a rule holds them wait here in
// arrival order and start as soon as the stack allows.
class McpToolCallGate : public QObject
{
    Q_OBJECT
public:
    explicit McpToolCallGate(QObject *parent = nullptr);

    // Runs `start` at once when the stack allows and nobody is waiting before
    // it, otherwise later from the event loop. Main thread only.
    void admit(std::function<void()> start);

    // A wait for the main application, made around a local event loop: built
    // before the loop runs, it names the call this thread's gate is running
    // (none when the wait is not inside an admitted call); answerArrived() is
    // to be called as soon as the reply has finished or the wait has timed
    // out, before the loop returns.
    class Wait
    {
    public:
        Wait();
        void answerArrived();

    private:
        QPointer<McpToolCallGate> gate;
        int call = -1;
    };

    int depth() const { return int(answered.size()); }
    int waiting() const { return int(deferred.size()); }

private:
    int beginWait();
    void answerArrived(int call);
    bool stackAllowsStart() const;
    void run(const std::function<void()> &start);
    void scheduleDrain();
    void drain();

    std::vector<bool> answered; // one per running call, innermost last
    std::deque<std::function<void()>> deferred;
    bool drainScheduled = false;
};
