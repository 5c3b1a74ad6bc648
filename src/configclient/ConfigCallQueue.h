#pragma once

#include "configclient/ConfigCaller.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

class ConfigTurn;

// Decides when a tool call that talks to the main application may start.
//
// Each client (ConfigCaller) has a line of its own, and its calls start in
// the order it made them: its reads may overlap each other, and a write of
// its waits for its earlier calls to end and holds back its later ones, so a
// client's writes reach the main application in the order it sent them and
// its reads see its own writes.
//
// Between clients, turns go round: whenever a call may start, the next
// client in the rotation (clients in the order they first came) whose first
// waiting call may start gets one turn. Writes go one at a time across all
// clients, so that a write's read back shows that write and no other; reads
// of other clients go on beside a write and never wait for one. Hence a call
// sees every write that was answered before it arrived; calls of different
// clients that are under way at the same time may reach the main
// application in either order.
//
// Bounds: at most maxConfigRequestsInFlight calls run at once, at most
// maxConfigCallsRunningPerClient of them for one client; at most
// maxWaitingConfigCalls wait (past it the newest waiting call of the client
// with the most waiting calls is refused); and a call that has not started
// within configCallDeadlineMs of its arrival is refused, never sent. A client
// that has left has its waiting reads refused and its reads in flight given up;
// its writes are still made, in turn. Main thread only.
class ConfigCallQueue
{
public:
    enum class Access { Read, Write };

    // Starts the call with its turn; the call ends the turn (ConfigTurn::finish)
    // once its last request is done.
    using Start = std::function<void(std::shared_ptr<ConfigTurn> turn)>;
    // The call will not start, and why.
    using Refuse = std::function<void(const QString &error)>;

    ConfigCallQueue();
    ~ConfigCallQueue();
    ConfigCallQueue(const ConfigCallQueue &) = delete;
    ConfigCallQueue &operator=(const ConfigCallQueue &) = delete;

    // Starts the call at once when its turn has come, otherwise once it comes,
    // or refuses it (at once when the queue is full of the caller's own calls
    // or its client has left; later when it gives way or its time is up). A
    // null caller counts as one client shared by all calls that name none.
    void enqueue(std::shared_ptr<ConfigCaller> caller, Access access, Start start, Refuse refuse);

    int running() const { return runningCalls; }
    int waiting() const { return waitingCalls; }

    static QString leftError();
    static QString fullError();
    static QString deadlineError();

private:
    friend class ConfigTurn;

    struct Waiting
    {
        Access access;
        Start start;
        Refuse refuse;
        QDeadlineTimer deadline;
    };

    // One client's calls: those waiting, in the order it made them, and those
    // running.
    struct Line
    {
        std::shared_ptr<ConfigCaller> caller;
        std::deque<Waiting> waiting;
        std::vector<std::shared_ptr<ConfigTurn>> running;
        bool runningWrite = false;
    };
    using Lines = std::list<Line>; // the rotation, in the order clients first came

    Lines::iterator lineOf(const std::shared_ptr<ConfigCaller> &caller);
    bool mayStart(const Line &line, Access access) const;
    bool startOne();
    void startWaiting();
    void finish(ConfigTurn *turn);
    void callerLeft(ConfigCaller *caller);
    void dropUnsentReads(Lines::iterator line);
    void eraseIfIdle(Lines::iterator line);
    void refuseLater(Refuse refuse, const QString &error);
    void expire();
    void armDeadline();

    Lines lines;
    QHash<const ConfigCaller *, Lines::iterator> lineByCaller;
    Lines::iterator lastServed; // the client that started a call last; lines.end(): none
    std::shared_ptr<ConfigCaller> anonymous;
    QTimer deadlineTimer; // fires when the earliest waiting call's time is up
    int runningCalls = 0;
    int waitingCalls = 0;
    bool writeRunning = false;
    bool starting = false; // inside startWaiting(): calls that end at once do not start others from there
};

// A call's turn with the main application, from its start until finish().
class ConfigTurn
{
public:
    ConfigTurn(const ConfigTurn &) = delete;
    ConfigTurn &operator=(const ConfigTurn &) = delete;

    // Ends the turn and lets the next calls start; only the first call counts.
    void finish();

    bool isWrite() const { return access == ConfigCallQueue::Access::Write; }
    // Milliseconds left until the call's deadline: 0 once it has passed.
    qint64 remainingMs() const { return deadline.remainingTime(); }
    // Less than a millisecond left counts as none: a request sent then could
    // only be given up as soon as sent, a write maybe after it was made.
    bool deadlinePassed() const { return remainingMs() == 0; }
    // Whether the client that made the call has left (asking once more).
    bool callerLeft() const { return caller->hasLeft(); }

    // How to give up the request in flight should the client leave (a read's
    // only: a write that was sent is let finish); empty when none is.
    void setAbort(std::function<void()> abortRequest) { abort = std::move(abortRequest); }

private:
    friend class ConfigCallQueue;
    ConfigTurn(ConfigCallQueue *queue, std::shared_ptr<ConfigCaller> caller, ConfigCallQueue::Access access,
               QDeadlineTimer deadline)
        : queue(queue), caller(std::move(caller)), access(access), deadline(deadline)
    {}

    ConfigCallQueue *queue; // null once the queue is gone
    std::shared_ptr<ConfigCaller> caller;
    ConfigCallQueue::Access access;
    QDeadlineTimer deadline;
    std::function<void()> abort;
    bool finished = false;
};
