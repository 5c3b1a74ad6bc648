// Feeds arbitrary bytes to the HTTP request reader in arbitrary pieces and
// checks that the pieces never change the verdict, that a verdict is final,
// that a complete request honours the bounds, and that the body holds memory
// only as its bytes arrive.
#include "FuzzSupport.h"
#include "budget/ResourceLimits.h"
#include "http/HttpRequestReader.h"

#include <QByteArray>

#include <cstdint>

namespace {
using Status = HttpRequestReader::Status;

struct Outcome
{
    Status status = Status::NeedMore;
    QString method, path;
    QByteArray body;
};

Outcome readWhole(const QByteArray &bytes)
{
    HttpRequestReader reader;
    Outcome outcome;
    outcome.status = reader.append(bytes);
    outcome.method = reader.method();
    outcome.path = reader.path();
    outcome.body = reader.body();
    return outcome;
}
void checkInput(quint8 lead, const QByteArray &bytes)
{
    SplitSequence split(lead);

    HttpRequestReader reader;
    Outcome outcome;
    qsizetype position = 0;
    while (position < bytes.size()) {
        const qsizetype chunk = split.next(bytes.size() - position);
        const Status status = reader.append(bytes.mid(position, chunk));
        position += chunk;
        // What the body holds grows with what has arrived, never from what
        // was announced: at most twice its bytes.
        FUZZ_CHECK(reader.heldBodyBytes() >= reader.receivedBodyBytes());
        FUZZ_CHECK(reader.heldBodyBytes() <= 2 * reader.receivedBodyBytes());
        if (outcome.status != Status::NeedMore) {
            FUZZ_CHECK(status == Status::Finished);
            continue;
        }
        FUZZ_CHECK(status != Status::Finished);
        if (status != Status::NeedMore) {
            outcome.status = status;
            outcome.method = reader.method();
            outcome.path = reader.path();
            outcome.body = reader.body();
        }
    }

    const Outcome whole = readWhole(bytes);
    FUZZ_CHECK(whole.status == outcome.status);
    if (outcome.status == Status::Complete) {
        FUZZ_CHECK(whole.method == outcome.method && whole.path == outcome.path &&
                   whole.body == outcome.body);
        FUZZ_CHECK(reader.contentLength() == outcome.body.size());
        FUZZ_CHECK(outcome.body.size() <= ResourceLimits::maxBodyBytes);
    }
    if (outcome.status == Status::ForbiddenOrigin)
        FUZZ_CHECK(!HttpRequestReader::isAllowedOrigin(reader.origin()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return checkLeadAndBytes(data, size, checkInput);
}
