#include "tools/McpToolDone.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include <atomic>
#include <utility>

namespace {

std::atomic<bool> secondAnswerAsserts{true};

// Sends a completion nobody answered to the main thread's event loop, where
// tool calls are answered; at static teardown there is none any more and the
// call goes unanswered, as every other call still open then does.
void answerDropped(McpToolDone::Answer answer)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || QCoreApplication::closingDown())
        return;
    qWarning() << "[MCP] A tool call's completion was let go without an answer; the call is answered with "
                  "a tool failure";
    QMetaObject::invokeMethod(
        application, [answer = std::move(answer)] { answer(McpToolDone::droppedResult()); },
        Qt::QueuedConnection);
}

} // namespace

struct McpToolDone::State
{
    explicit State(Answer answer) : answer(std::move(answer)) {}
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // The last copy is gone, on whichever thread let it go.
    ~State()
    {
        if (!answered.load(std::memory_order_acquire))
            answerDropped(std::move(answer));
    }

    Answer answer; // taken by the one answer
    std::atomic<bool> answered{false};
};

std::shared_ptr<McpToolDone::State> McpToolDone::track(Answer answer)
{
    if (!answer)
        return nullptr;
    return std::make_shared<State>(std::move(answer));
}

void McpToolDone::operator()(McpToolOutcome outcome) const
{
    // Copies may answer from different threads: only the first one past here
    // touches the answer.
    if (!state || state->answered.exchange(true, std::memory_order_acq_rel)) {
        qWarning("[MCP] A tool call was answered %s; that answer is dropped",
                 state ? "a second time" : "through a completion of no call");
        Q_ASSERT_X(!secondAnswerAsserts.load(std::memory_order_relaxed), "McpToolDone",
                   "a tool call answered twice, or a completion of no call answered");
        return;
    }
    // Taken out, so that what the answer holds (the caller's own completion,
    // memory the outcome charged) goes with this answer, not with the last
    // copy of this completion, wherever that lingers.
    const Answer answer = std::exchange(state->answer, nullptr);
    answer(std::move(outcome));
}

QJsonObject McpToolDone::droppedResult()
{
    return {{QStringLiteral("success"), false},
            {QStringLiteral("error"),
             QStringLiteral("Internal error: the tool ended without an answer; whether it took effect is "
                            "not known")}};
}

void McpToolDone::setSecondAnswerAsserts(bool asserts)
{
    secondAnswerAsserts.store(asserts, std::memory_order_relaxed);
}
