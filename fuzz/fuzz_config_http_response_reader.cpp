// Feeds arbitrary bytes, as the main application's answer, to the answer
// reader in arbitrary pieces and checks that the pieces never change the
// outcome, that an outcome is final, and that the bounds hold.
#include "FuzzSupport.h"
#include "configclient/ConfigHttpResponseReader.h"

#include <QByteArray>

#include <cstdint>

namespace {

// Small bounds, so that the fuzzer reaches them with short inputs.
constexpr qint64 headerBound = 256;
constexpr qint64 bodyBound = 1024;

struct Outcome
{
    ConfigHttpResponseReader::State state;
    ConfigHttpResponseReader::Failure failure;
    int status;
    QByteArray body;
    bool keepAlive;
};

Outcome outcomeOf(const ConfigHttpResponseReader &reader)
{
    return {reader.state(), reader.failure(), reader.status(), reader.body(), reader.keepAlive()};
}

bool operator==(const Outcome &a, const Outcome &b)
{
    return a.state == b.state && a.failure == b.failure && a.status == b.status && a.body == b.body &&
           a.keepAlive == b.keepAlive;
}

void checkInput(quint8 lead, const QByteArray &bytes)
{
    SplitSequence split(lead);
    // The lead byte's top bit says whether the peer closes after the bytes.
    const bool closes = (lead & 0x80) != 0;

    ConfigHttpResponseReader pieces(headerBound, bodyBound);
    qsizetype position = 0;
    bool ended = false;
    Outcome first{};
    while (position < bytes.size()) {
        const qsizetype chunk = split.next(bytes.size() - position);
        pieces.feed(bytes.constData() + position, chunk);
        position += chunk;
        if (ended) {
            // Once done or failed, later bytes change nothing.
            FUZZ_CHECK(outcomeOf(pieces) == first);
        } else if (pieces.isDone() || pieces.hasFailed()) {
            ended = true;
            first = outcomeOf(pieces);
        }
    }
    if (closes)
        pieces.connectionClosed();

    ConfigHttpResponseReader whole(headerBound, bodyBound);
    whole.feed(bytes);
    if (closes)
        whole.connectionClosed();

    FUZZ_CHECK(outcomeOf(whole) == outcomeOf(pieces));
    FUZZ_CHECK(pieces.body().size() <= bodyBound);
    if (pieces.hasFailed())
        FUZZ_CHECK(pieces.body().isEmpty() && !pieces.keepAlive());
    if (closes)
        FUZZ_CHECK(pieces.isDone() || pieces.hasFailed());
    if (pieces.isDone() && pieces.keepAlive())
        FUZZ_CHECK(pieces.status() >= 200 && pieces.status() <= 999);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return checkLeadAndBytes(data, size, checkInput);
}
