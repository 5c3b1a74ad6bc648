#include "McpToolCallGate.h"

#include "ResourceLimits.h"

#include <QMetaObject>

#include <algorithm>

namespace {

// The gate whose call runs innermost on this thread, for the waits inside it.
thread_local McpToolCallGate *runningGate = nullptr;

} // namespace

McpToolCallGate::McpToolCallGate(QObject *parent) : QObject(parent) {}

McpToolCallGate::Wait::Wait() : gate(runningGate)
{
    if (gate)
        call = gate->beginWait();
}

void McpToolCallGate::Wait::answerArrived()
{
    if (gate)
        gate->answerArrived(call);
}

void McpToolCallGate::admit(std::function<void()> start)
{
    if (deferred.empty() && stackAllowsStart()) {
        run(start);
        return;
    }
    deferred.push_back(std::move(start));
    scheduleDrain();
}

int McpToolCallGate::beginWait()
{
    if (answered.empty())
        return -1;
    answered.back() = false;
    if (!deferred.empty())
        scheduleDrain();
    return int(answered.size()) - 1;
}

void McpToolCallGate::answerArrived(int call)
{
    if (call >= 0 && call < int(answered.size()))
        answered[std::size_t(call)] = true;
}

bool McpToolCallGate::stackAllowsStart() const
{
    const qint64 maxDepth =
        ResourceLimits::effective("maxToolCallNesting", ResourceLimits::maxToolCallNesting);
    return qint64(answered.size()) < maxDepth &&
           std::none_of(answered.cbegin(), answered.cend(), [](bool done) { return done; });
}

void McpToolCallGate::run(const std::function<void()> &start)
{
    answered.push_back(false);
    McpToolCallGate *const outerGate = runningGate;
    runningGate = this;
    start();
    runningGate = outerGate;
    answered.pop_back();
    // The stack got shorter: waiting calls may start, but from the event loop,
    // not from inside the frame that just returned.
    if (!deferred.empty())
        scheduleDrain();
}

void McpToolCallGate::scheduleDrain()
{
    if (drainScheduled)
        return;
    drainScheduled = true;
    QMetaObject::invokeMethod(this, &McpToolCallGate::drain, Qt::QueuedConnection);
}

void McpToolCallGate::drain()
{
    drainScheduled = false;
    while (!deferred.empty() && stackAllowsStart()) {
        const std::function<void()> start = std::move(deferred.front());
        deferred.pop_front();
        run(start);
    }
}
