#include "tools/McpFileWork.h"

#include <QMetaObject>

#include <utility>

McpFileWork::McpFileWork(QObject *parent) : QObject(parent)
{
    // A thread for every lane, so that a lane waiting for room in the memory
    // budget never keeps another from running.
    pool.setMaxThreadCount(laneCount);
}

McpFileWork::~McpFileWork()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (LaneState &lane : lanes)
            lane.queue.clear();
    }
    pool.waitForDone();
}

void McpFileWork::run(Lane lane, Work work, McpToolDone done)
{
    const int index = static_cast<int>(lane);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return;
        LaneState &state = lanes[index];
        state.queue.push_back({std::move(work), std::move(done)});
        if (state.draining)
            return;
        state.draining = true;
    }
    pool.start([this, index] { drain(index); });
}

void McpFileWork::drain(int lane)
{
    for (;;) {
        Queued next;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            LaneState &state = lanes[lane];
            if (state.queue.empty() || stopping) {
                state.draining = false;
                return;
            }
            next = std::move(state.queue.front());
            state.queue.pop_front();
        }
        McpToolOutcome outcome = next.work();
        // Completed on the owner's thread. Should the owner be gone by
        // then, the completion goes with the event and answers the call
        // with a tool failure.
        QMetaObject::invokeMethod(
            this,
            [done = std::move(next.done), outcome = std::move(outcome)]() mutable {
                done(std::move(outcome));
            },
            Qt::QueuedConnection);
    }
}
