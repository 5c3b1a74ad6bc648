#include "configclient/ConfigAnswerCharge.h"

#include "budget/ResourceLimits.h"

#include <QMetaObject>

#include <algorithm>
#include <deque>

namespace {

// The answer whose turn it is to grow past the small charge (null when none),
// and those waiting for the turn, in the order they asked. Main thread only,
// as the exchanges are.
ConfigAnswerCharge *largeAnswer = nullptr;
std::deque<ConfigAnswerCharge *> turnQueue;

} // namespace

ConfigAnswerCharge::ConfigAnswerCharge() = default;

ConfigAnswerCharge::~ConfigAnswerCharge()
{
    // Its exchange is going too: no word of room reaches it any more.
    stopWaiting();
    leaveLine();
    if (!handedOn)
        memory.release();
    passTurn();
}

qint64 ConfigAnswerCharge::room()
{
    return MemoryBudget::capacity(MemoryBudget::Pool::ParsedJson);
}

void ConfigAnswerCharge::passTurn()
{
    if (largeAnswer != this)
        return;
    largeAnswer = nullptr;
    tellFirstInLine();
}

void ConfigAnswerCharge::leaveLine()
{
    const bool wasFirst = !turnQueue.empty() && turnQueue.front() == this;
    turnQueue.erase(std::remove(turnQueue.begin(), turnQueue.end(), this), turnQueue.end());
    // The one behind may have been told already that the turn is free.
    if (wasFirst && !largeAnswer)
        tellFirstInLine();
}

void ConfigAnswerCharge::tellFirstInLine()
{
    // The first in line may take the turn now; told from the event loop, as
    // the turn is passed on from inside exchanges that end.
    if (turnQueue.empty())
        return;
    ConfigAnswerCharge *next = turnQueue.front();
    QMetaObject::invokeMethod(
        next, [next] { emit next->mayRetry(); }, Qt::QueuedConnection);
}

void ConfigAnswerCharge::finish(bool kept)
{
    stopWaiting();
    leaveLine();
    handedOn = kept;
    if (!kept)
        memory.release();
    passTurn();
}

bool ConfigAnswerCharge::cover(qint64 charge)
{
    const qint64 more = charge - memory.bytes();
    if (more <= 0) {
        stopWaiting();
        return true;
    }
    if (charge > ResourceLimits::effective(ResourceLimits::smallAnswerCharge) && largeAnswer != this) {
        // First come, first served: nobody overtakes an answer in line.
        const bool first = turnQueue.empty() || turnQueue.front() == this;
        if (largeAnswer || !first) {
            if (std::find(turnQueue.cbegin(), turnQueue.cend(), this) == turnQueue.cend())
                turnQueue.push_back(this);
            wait();
            return false;
        }
        if (!turnQueue.empty())
            turnQueue.pop_front();
        largeAnswer = this;
    }
    if (!memory.takeMore(MemoryBudget::Pool::ParsedJson, more)) {
        wait();
        return false;
    }
    stopWaiting();
    return true;
}

void ConfigAnswerCharge::wait()
{
    if (waiting)
        return;
    waiting = true;
    // Queued: room is given back from deep inside other exchanges, calls and
    // threads, which are not to be re-entered from there.
    connect(MemoryBudget::notifier(), &MemoryBudget::Notifier::released, this, &ConfigAnswerCharge::mayRetry,
            Qt::QueuedConnection);
}

void ConfigAnswerCharge::stopWaiting()
{
    if (!waiting)
        return;
    waiting = false;
    disconnect(MemoryBudget::notifier(), nullptr, this, nullptr);
}
