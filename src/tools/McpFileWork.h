#pragma once

#include "tools/McpToolDone.h"

#include <QObject>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

// Runs the work of the tools that touch files (the DMX show files, the media
// library) on threads of their own, so that no other call waits while a show
// file is parsed, normalised or written. The work of one lane runs one piece
// at a time, in the order it was given: writes to a show file land in arrival
// order, and a read given after a write sees it. Lanes run side by side. Each
// outcome is handed back, through the event loop, to the thread that owns
// this object (the tool layer's), and completes its call there, one per turn
// of its event loop: writing the response around a large answer takes a
// while, and the connections of other clients get their turn in between.
class McpFileWork : public QObject
{
    Q_OBJECT
public:
    enum class Lane { Fixtures, Scenes, MovementPatterns, LaserPatterns, Media };
    static constexpr int laneCount = 5;

    using Work = std::function<McpToolOutcome()>;

    explicit McpFileWork(QObject *parent = nullptr);
    // Work not begun is dropped; work under way is waited for.
    ~McpFileWork() override;

    void run(Lane lane, Work work, McpToolDone done);

private:
    struct Queued
    {
        Work work;
        McpToolDone done;
    };
    struct LaneState
    {
        std::deque<Queued> queue;
        bool draining = false;
    };

    // On a pool thread: runs the lane's work until its queue is empty.
    void drain(int lane);

    QThreadPool pool;
    std::mutex mutex;
    LaneState lanes[laneCount];
    bool stopping = false;
};
