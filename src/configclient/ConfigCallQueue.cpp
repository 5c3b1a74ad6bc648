#include "configclient/ConfigCallQueue.h"

#include "budget/ResourceLimits.h"

#include <memory>
#include <utility>

void ConfigCallQueue::enqueue(Access access, Call call)
{
    queue.push_back({access, std::move(call)});
    startWaiting();
}

bool ConfigCallQueue::mayStart(Access access) const
{
    if (writeRunning)
        return false;
    if (access == Access::Write)
        return runningReads == 0;
    return runningReads < ResourceLimits::effective(ResourceLimits::maxConfigRequestsInFlight);
}

void ConfigCallQueue::startWaiting()
{
    // A call that ends while it starts comes back here; the loop below goes on
    // instead, so that a long queue of such calls does not grow the stack.
    if (starting)
        return;
    starting = true;
    // First come, first served: nobody overtakes a call that must wait.
    while (!queue.empty() && mayStart(queue.front().access)) {
        Waiting next = std::move(queue.front());
        queue.pop_front();
        if (next.access == Access::Write)
            writeRunning = true;
        else
            ++runningReads;
        auto ended = std::make_shared<bool>(false);
        next.call([this, access = next.access, ended] {
            if (std::exchange(*ended, true))
                return;
            finish(access);
        });
    }
    starting = false;
}

void ConfigCallQueue::finish(Access access)
{
    if (access == Access::Write)
        writeRunning = false;
    else
        --runningReads;
    startWaiting();
}
