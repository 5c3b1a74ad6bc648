#include "configclient/ConfigCallQueue.h"

#include "budget/ResourceLimits.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

ConfigCallQueue::ConfigCallQueue() : lastServed(lines.end()), anonymous(std::make_shared<ConfigCaller>())
{
    deadlineTimer.setSingleShot(true);
    deadlineTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadlineTimer, &QTimer::timeout, [this] { expire(); });
}

ConfigCallQueue::~ConfigCallQueue()
{
    // Calls still running may end after the queue: their turns then end alone.
    for (Line &line : lines) {
        line.caller->onLeave = nullptr;
        for (const std::shared_ptr<ConfigTurn> &turn : line.running)
            turn->queue = nullptr;
    }
}

QString ConfigCallQueue::leftError()
{
    return QStringLiteral("Configuration call not sent: its client has left");
}

QString ConfigCallQueue::fullError()
{
    return QStringLiteral("Configuration call not sent: too many calls wait for Quorvane (bound "
                          "maxWaitingConfigCalls: %1)")
        .arg(ResourceLimits::effective(ResourceLimits::maxWaitingConfigCalls));
}

QString ConfigCallQueue::deadlineError()
{
    return QStringLiteral("Configuration call not sent: its turn did not come within %1 ms (bound "
                          "configCallDeadlineMs)")
        .arg(ResourceLimits::effective(ResourceLimits::configCallDeadlineMs));
}

void ConfigCallQueue::enqueue(std::shared_ptr<ConfigCaller> caller, Access access, Start start, Refuse refuse)
{
    if (!caller)
        caller = anonymous;
    // A client gone before its call came to the queue: a read has nobody to
    // tell; a write is still made.
    if (access == Access::Read && caller->hasLeft()) {
        refuse(leftError());
        return;
    }
    const auto line = lineOf(caller);

    // Only a call that has to wait needs room among the waiting ones.
    const bool startsAtOnce =
        line->waiting.empty() && mayStart(*line, access) &&
        runningCalls < ResourceLimits::effective(ResourceLimits::maxConfigRequestsInFlight);
    if (!startsAtOnce && waitingCalls >= ResourceLimits::effective(ResourceLimits::maxWaitingConfigCalls)) {
        // The client with the most calls waiting (counting this one as its
        // client's) gives way with its newest, so that one client's pile of
        // calls cannot shut the others out. A tie goes against the newcomer.
        auto largest = line;
        std::size_t most = line->waiting.size() + 1;
        for (auto it = lines.begin(); it != lines.end(); ++it) {
            if (it->waiting.size() > most) {
                largest = it;
                most = it->waiting.size();
            }
        }
        if (largest == line) {
            eraseIfIdle(line);
            refuse(fullError());
            return;
        }
        Waiting victim = std::move(largest->waiting.back());
        largest->waiting.pop_back();
        --waitingCalls;
        refuseLater(std::move(victim.refuse), fullError());
    }

    line->waiting.push_back(
        {access, std::move(start), std::move(refuse),
         QDeadlineTimer(ResourceLimits::effective(ResourceLimits::configCallDeadlineMs))});
    ++waitingCalls;
    startWaiting();
}

ConfigCallQueue::Lines::iterator ConfigCallQueue::lineOf(const std::shared_ptr<ConfigCaller> &caller)
{
    const auto known = lineByCaller.constFind(caller.get());
    if (known != lineByCaller.cend())
        return *known;
    // A newcomer joins the rotation last.
    const auto line = lines.insert(lines.end(), Line{caller, {}, {}, false});
    lineByCaller.insert(caller.get(), line);
    ConfigCaller *raw = caller.get();
    caller->onLeave = [this, raw] { callerLeft(raw); };
    return line;
}

bool ConfigCallQueue::mayStart(const Line &line, Access access) const
{
    if (access == Access::Write)
        return !writeRunning && line.running.empty();
    return !line.runningWrite &&
           qint64(line.running.size()) <
               ResourceLimits::effective(ResourceLimits::maxConfigCallsRunningPerClient);
}

bool ConfigCallQueue::startOne()
{
    if (lines.empty() || runningCalls >= ResourceLimits::effective(ResourceLimits::maxConfigRequestsInFlight))
        return false;
    const auto after = [this](Lines::iterator it) { return ++it == lines.end() ? lines.begin() : it; };
    // The turn goes to the client after the one served last.
    auto it = lastServed == lines.end() ? lines.begin() : after(lastServed);
    for (std::size_t step = 0; step < lines.size(); ++step, it = after(it)) {
        Line &line = *it;
        if (line.waiting.empty() || !mayStart(line, line.waiting.front().access))
            continue;
        // Asked at the last moment, so that a read is not sent for a client
        // that left while it waited.
        const std::shared_ptr<ConfigCaller> caller = line.caller;
        if (line.waiting.front().access == Access::Read && caller->hasLeft()) {
            callerLeft(caller.get()); // its reads go now (when leaving did not take them)
            return true;              // and the others may start: look again
        }
        Waiting next = std::move(line.waiting.front());
        line.waiting.pop_front();
        --waitingCalls;
        // A turn that comes as the call's time runs out is no turn.
        if (next.deadline.remainingTime() == 0) {
            refuseLater(std::move(next.refuse), deadlineError());
            eraseIfIdle(it);
            return true;
        }
        const std::shared_ptr<ConfigTurn> turn(new ConfigTurn(this, caller, next.access, next.deadline));
        line.running.push_back(turn);
        ++runningCalls;
        if (next.access == Access::Write)
            writeRunning = line.runningWrite = true;
        lastServed = it;
        next.start(turn); // may end the turn, enqueue, or refuse others before it returns
        return true;
    }
    return false;
}

void ConfigCallQueue::startWaiting()
{
    // A call that ends while it starts comes back here; the loop below goes on
    // instead, so that a long queue of such calls does not grow the stack.
    if (starting)
        return;
    starting = true;
    while (startOne()) {
    }
    starting = false;
    armDeadline();
}

void ConfigTurn::finish()
{
    if (finished)
        return;
    finished = true;
    abort = nullptr;
    if (queue)
        queue->finish(this);
}

void ConfigCallQueue::finish(ConfigTurn *turn)
{
    const auto found = lineByCaller.constFind(turn->caller.get());
    if (found == lineByCaller.cend())
        return;
    const auto line = *found;
    const auto running =
        std::find_if(line->running.begin(), line->running.end(),
                     [turn](const std::shared_ptr<ConfigTurn> &held) { return held.get() == turn; });
    if (running == line->running.end())
        return;
    line->running.erase(running);
    --runningCalls;
    if (turn->isWrite())
        writeRunning = line->runningWrite = false;
    eraseIfIdle(line);
    startWaiting();
}

void ConfigCallQueue::callerLeft(ConfigCaller *caller)
{
    const auto found = lineByCaller.constFind(caller);
    if (found == lineByCaller.cend())
        return;
    dropUnsentReads(*found);
}

void ConfigCallQueue::dropUnsentReads(Lines::iterator line)
{
    auto &waiting = line->waiting;
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->access == Access::Read) {
            refuseLater(std::move(it->refuse), leftError());
            it = waiting.erase(it);
            --waitingCalls;
        } else {
            ++it;
        }
    }
    // Reads in flight are given up; their turns end as their requests report.
    const std::vector<std::shared_ptr<ConfigTurn>> running = line->running;
    for (const std::shared_ptr<ConfigTurn> &turn : running) {
        if (!turn->isWrite() && turn->abort)
            std::exchange(turn->abort, nullptr)();
    }
    eraseIfIdle(line);
    // A write of that client may now be first in line.
    startWaiting();
}

void ConfigCallQueue::eraseIfIdle(Lines::iterator line)
{
    if (!line->waiting.empty() || !line->running.empty())
        return;
    // The next turn still goes to the client that came after this one.
    if (lastServed == line)
        lastServed = line == lines.begin() ? lines.end() : std::prev(line);
    line->caller->onLeave = nullptr;
    lineByCaller.remove(line->caller.get());
    lines.erase(line);
}

void ConfigCallQueue::refuseLater(Refuse refuse, const QString &error)
{
    // From the event loop: the refused call's completion may run anything,
    // which must not happen while the queue is being changed.
    QMetaObject::invokeMethod(
        &deadlineTimer, [refuse = std::move(refuse), error] { refuse(error); }, Qt::QueuedConnection);
}

void ConfigCallQueue::expire()
{
    // Each line waits in arrival order, so its calls' times run out in order.
    for (auto it = lines.begin(); it != lines.end();) {
        const auto line = it++;
        while (!line->waiting.empty() && line->waiting.front().deadline.remainingTime() == 0) {
            Waiting expired = std::move(line->waiting.front());
            line->waiting.pop_front();
            --waitingCalls;
            refuseLater(std::move(expired.refuse), deadlineError());
        }
        eraseIfIdle(line);
    }
    startWaiting();
}

void ConfigCallQueue::armDeadline()
{
    QDeadlineTimer earliest = QDeadlineTimer::Forever;
    for (const Line &line : lines) {
        if (!line.waiting.empty() && line.waiting.front().deadline < earliest)
            earliest = line.waiting.front().deadline;
    }
    if (earliest.isForever()) {
        deadlineTimer.stop();
        return;
    }
    deadlineTimer.start(int(std::max<qint64>(0, earliest.remainingTime())));
}
