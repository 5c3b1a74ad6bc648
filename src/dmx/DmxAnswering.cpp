/*
 * Turns a tool's result object into the answer that goes back and, for a store, into a show file
 * as well. Both paths write the result once as compact JSON, have the DmxMemory cover that text,
 * and only then build the answer around it. A store cuts the file's content out of the same text,
 * so the value is not written out a second time.
 */
#include "dmx/DmxAnswering.h"

#include "budget/ResourceLimits.h"
#include "dmx/DmxCompactJson.h"
#include "dmx/DmxJsonShape.h"
#include "dmx/DmxMemory.h"

#include <utility>

namespace {

const QByteArray successTail = QByteArrayLiteral(",\"success\":true}");

} // namespace

DmxAnswer answerDmxResult(const QJsonObject &result, DmxMemory &memory)
{
    // The result is the file's document (normalised, which may grow it a
    // little) under a member, with "success" beside it.
    const qint64 expected = memory.compactBytesAtMost();
    // The size hint leaves an eighth and 64 bytes to spare: 8000 expected bytes ask for 9064. Zero
    // or less gives no hint.
    QByteArray written = dmxCompactJson(result, expected > 0 ? qsizetype(expected + expected / 8 + 64) : 0);
    if (!memory.coverAnswer(written.size(), escapedJsonBytes(written)))
        return DmxAnswer::failure(memory.failure());
    return {result, std::move(written), memory.answer()};
}

DmxStored storeDmxResult(const QString &path, const QJsonObject &result, const QString &member,
                         bool fileIsObject, const QString &subject, DmxMemory &memory)
{
    DmxStored stored;
    const auto refuse = [&stored](const QString &why) {
        stored.status = DmxStored::Refused;
        stored.answer = DmxAnswer::failure(why);
        return stored;
    };

    // The result's member sorts before "success", so the file's document is a
    // part of the result's compact JSON: {"member":VALUE,"success":true}.
    QByteArray written = dmxCompactJson(result);
    // Two bytes stand before the name and two after it, so for "cues" the value starts at 8. In
    // {"cues":[1],"success":true}, 27 bytes less 8 and the tail's 16 leave the 3 of [1]. This
    // needs a member name in plain ASCII without escapes.
    const qsizetype valueStart = member.size() + 4; // {"member":
    Q_ASSERT(written.endsWith(successTail) && member < QLatin1String("success"));
    // The views below point into `written`, which must stay unchanged until the file has been
    // written.
    const QByteArrayView whole(written);
    const QByteArrayView value = whole.sliced(valueStart, whole.size() - valueStart - successTail.size());
    const QByteArrayView memberOpening = whole.first(valueStart);
    const DmxJsonShape shape =
        fileIsObject ? dmxJsonShape({memberOpening, value, "}"}) : dmxJsonShape({value});

    const qint64 maxDepth = ResourceLimits::effective(ResourceLimits::maxDmxValueDepth);
    if (shape.depth > maxDepth)
        return refuse(QStringLiteral("%1 nested deeper than %2 levels (bound maxDmxValueDepth)")
                          .arg(subject)
                          .arg(maxDepth));
    const qint64 maxFile = ResourceLimits::effective(ResourceLimits::maxDmxFileBytes);
    if (shape.indentedBytes > maxFile)
        return refuse(QStringLiteral("%1 larger than %2 bytes once written indented (bound maxDmxFileBytes)")
                          .arg(subject)
                          .arg(maxFile));
    // Comes before the write, so that a refused charge leaves the file untouched.
    if (!memory.coverAnswer(written.size(), escapedJsonBytes(written)))
        return refuse(memory.failure());

    // The same pieces that were measured above, so the bounds checked there apply to what is
    // written.
    const DmxWriteResult outcome =
        fileIsObject ? writeDmxJsonFile(path, {memberOpening, value, "}"}) : writeDmxJsonFile(path, {value});
    switch (outcome.status) {
    case DmxWriteStatus::CannotCreateDirectory:
        stored.status = DmxStored::CannotCreateDirectory;
        stored.directory = outcome.directory;
        return stored;
    case DmxWriteStatus::CannotWrite:
        stored.status = DmxStored::CannotWrite;
        return stored;
    case DmxWriteStatus::Ok:
        break;
    }
    stored.answer = {result, std::move(written), memory.answer()};
    return stored;
}
