// Feeds arbitrary bytes, as a request or an answer, to the parse-cost
// estimator in arbitrary pieces and checks that the pieces never change the
// figures, that the charge only grows as bytes come (a reservation grown as an
// answer arrives never has to shrink), that it stays linear in the input, and
// that the compact length bounds what Qt writes back for a document it parses.
#include "FuzzSupport.h"
#include "budget/JsonParseCost.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstdint>

namespace {

// No byte of input makes the parser hold more than this (nested containers,
// two bytes each, cost the most), plus the document itself.
constexpr qint64 mostPerByte = 256;
constexpr qint64 documentAllowance = 1024;

void checkInput(quint8 lead, const QByteArray &bytes)
{
    SplitSequence split(lead);

    JsonParseCost pieces;
    qint64 last = pieces.parsedBytes();
    for (qsizetype position = 0; position < bytes.size();) {
        const qsizetype chunk = split.next(bytes.size() - position);
        pieces.feed(bytes.constData() + position, chunk);
        position += chunk;
        FUZZ_CHECK(pieces.parsedBytes() >= last);
        last = pieces.parsedBytes();
    }

    JsonParseCost whole;
    whole.feed(bytes);
    FUZZ_CHECK(whole.parsedBytes() == pieces.parsedBytes());
    FUZZ_CHECK(whole.compactBytes() == pieces.compactBytes());
    FUZZ_CHECK(whole.parsedBytes() <= documentAllowance + mostPerByte * bytes.size());

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isNull())
        FUZZ_CHECK(document.toJson(QJsonDocument::Compact).size() <= whole.compactBytes());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return checkLeadAndBytes(data, size, checkInput);
}
