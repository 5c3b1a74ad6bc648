#pragma once

#include "budget/MemoryBudget.h"

#include <QObject>

// What one answer of the main application is charged in the memory budget
// (MemoryBudget::answerCharge) while it arrives. Lives on the main thread,
// one per exchange.
//
// An answer whose charge does not fit waits (its reader stops reading) until
// another gives some back, or its request's time bound ends it. Waiting
// answers hold what they have taken, so two large answers could each hold
// half the room and wait for the other until both time out: only one answer
// at a time grows past ResourceLimits::smallAnswerCharge, and the others wait for that turn, which
// goes in the order they asked for it.
class ConfigAnswerCharge : public QObject
{
    Q_OBJECT
public:
    ConfigAnswerCharge();
    ~ConfigAnswerCharge() override;

    // The most one answer can ever be charged: the whole budget.
    static qint64 room();

    // Takes what `charge` needs beyond what is held. False when it has to
    // wait; mayRetry() is emitted (from the event loop) when it is worth
    // trying again.
    bool cover(qint64 charge);
    bool isWaiting() const { return waiting; }

    // The answer is complete (`kept`: its charge is handed on with
    // reservation()) or has failed (what it held goes back now); either way
    // it grows no more and passes the turn on.
    void finish(bool kept);

    // What is held; once handed on, it goes back with the last copy.
    const MemoryReservation &reservation() const { return memory; }

signals:
    void mayRetry();

private:
    void wait();
    void stopWaiting();
    void passTurn();
    void leaveLine();
    static void tellFirstInLine();

    MemoryReservation memory;
    bool waiting = false;
    bool handedOn = false;
};
