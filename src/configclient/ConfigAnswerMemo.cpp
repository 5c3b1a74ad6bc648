#include "configclient/ConfigAnswerMemo.h"

#include "budget/MemoryBudget.h"
#include "budget/ResourceLimits.h"
#include "configclient/ConfigAnswerCharge.h"
#include "configclient/ConfigHttpResponseReader.h"

#include <QGlobalStatic>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct KeptAnswer
{
    QMutex mutex;
    QByteArray body;
    QJsonObject object;
    QByteArray compact;       // written on first demand
    MemoryReservation memory; // what is kept, counted against the memory budget
};

// Gone with the process's other globals; a call after that finds nothing kept.
Q_GLOBAL_STATIC(KeptAnswer, kept)

} // namespace

bool ConfigAnswerMemo::find(const QByteArray &body, QJsonObject *object)
{
    if (!kept())
        return false;
    KeptAnswer &answer = *kept();
    const QMutexLocker lock(&answer.mutex);
    if (answer.body.isEmpty() || answer.body != body)
        return false;
    *object = answer.object;
    return true;
}

void ConfigAnswerMemo::remember(const QByteArray &body, const QJsonObject &object)
{
    if (body.size() > ResourceLimits::maxKeptAnswerBytes)
        return;
    // What is kept (the bytes, their parse, their compact text) is charged
    // for as long as it is kept; when that does not fit, or requests wait in
    // line for room, nothing is kept.
    // Held between calls, it is kept only while no larger than what an answer
    // may take without a turn, so that it never stands for long between a
    // request needing nearly all the room and that room.
    // The body has mostly just been read, and its figures worked out as it
    // arrived; it is scanned again only when it came another way.
    qint64 charge = body.size();
    if (const ConfigHttpResponseReader::KnownBody *known = ConfigHttpResponseReader::knownBody(body)) {
        charge += known->parsedBytes + known->compactBytes;
    } else {
        JsonParseCost cost;
        cost.feed(body);
        charge += cost.parsedBytes() + cost.compactBytes();
    }
    if (!kept())
        return;
    KeptAnswer &answer = *kept();
    const QMutexLocker lock(&answer.mutex);
    answer.memory.release();
    answer.memory = charge <= ResourceLimits::effective(ResourceLimits::smallAnswerCharge)
                        ? MemoryReservation::takeInTurn(MemoryBudget::Pool::ParsedJson, charge)
                        : MemoryReservation();
    if (!answer.memory.isHeld()) {
        answer.body = QByteArray();
        answer.object = QJsonObject();
        answer.compact = QByteArray();
        return;
    }
    answer.body = body;
    answer.object = object;
    answer.compact.clear();
}

QByteArray ConfigAnswerMemo::compactJson(const QJsonObject &object)
{
    if (!kept())
        return {};
    KeptAnswer &answer = *kept();
    const QMutexLocker lock(&answer.mutex);
    // Two handles on the same parsed data compare equal at once; anything
    // else of another size is told apart without a walk.
    if (answer.body.isEmpty() || object.size() != answer.object.size() || object != answer.object)
        return {};
    if (answer.compact.isEmpty())
        answer.compact = QJsonDocument(answer.object).toJson(QJsonDocument::Compact);
    return answer.compact;
}

void ConfigAnswerMemo::forget()
{
    if (!kept.exists())
        return;
    KeptAnswer &answer = *kept();
    const QMutexLocker lock(&answer.mutex);
    answer.memory.release();
    answer.body = QByteArray();
    answer.object = QJsonObject();
    answer.compact = QByteArray();
}
