#pragma once

#include "tools/McpToolOutcome.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Completes one tool call with its outcome, on the thread that owns the tool
// layer (the application's main thread), possibly before the code that
// started the call has returned.
//
// Copies share the one call, and it is answered once, by whichever copy comes
// first. The rest is guarded here rather than left to every branch of every
// handler:
// - A second answer is a fault of the server's own code. A debug build stops
//   at it (Q_ASSERT); otherwise it is logged and goes nowhere.
// - When the last copy goes without an answer, the call is answered with a
//   tool failure and a warning is logged, so that its client is not left
//   waiting and what the call held (a turn with the main application, a
//   client's place among its calls in flight) is given back. That answer is
//   posted to the main thread's event loop: never run inside the code that
//   let the copy go, nor on the worker thread that may have held it last.
//   Once the application object is gone (static teardown), there is nobody
//   left to answer and nothing is done.
class McpToolDone
{
public:
    using Answer = std::function<void(McpToolOutcome outcome)>;

    // Completes no call: answering it is a fault like a second answer.
    McpToolDone() = default;

    // The call that `answer` completes. An empty std::function completes none.
    template <typename Callable,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, McpToolDone> &&
                                          std::is_invocable_v<std::decay_t<Callable> &, McpToolOutcome>>>
    McpToolDone(Callable &&answer) // NOLINT(google-explicit-constructor): handlers pass lambdas
        : state(track(Answer(std::forward<Callable>(answer))))
    {}

    // Answers the call, if nobody has yet.
    void operator()(McpToolOutcome outcome) const;

    // Whether this completes a call at all (answered or not).
    explicit operator bool() const { return state != nullptr; }

    // The tool result a call gets when its completion went unanswered.
    static QJsonObject droppedResult();

    // Whether a second answer stops a debug build (the default). Tests that
    // show what a release build does with one turn it off; a release build
    // never stops.
    static void setSecondAnswerAsserts(bool asserts);

private:
    struct State;

    // The shared state of a call `answer` completes; null for an empty one.
    static std::shared_ptr<State> track(Answer answer);

    std::shared_ptr<State> state;
};
