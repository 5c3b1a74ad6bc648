#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A violated invariant is a finding: print it and abort so that libFuzzer
// saves the input.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "invariant violated: %s (%s:%d)\n", #condition, __FILE__, __LINE__);        \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// The code under test logs warnings for bad input; at fuzzing speed that is
// only noise.
inline void silenceQtMessages()
{
    static const bool done = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return true;
    }();
    (void)done;
}

// Deterministic chunk sizes from a seed, so that a saved input replays the
// same split.
class SplitSequence
{
public:
    explicit SplitSequence(quint32 seed) : state(seed | 1u) {}
    qsizetype next(qsizetype remaining)
    {
        state = state * 1103515245u + 12345u;
        const qsizetype size = 1 + qsizetype((state >> 16) % 61u);
        return size < remaining ? size : remaining;
    }

private:
    quint32 state;
};

// Inputs are read as a lead byte (how the rest is cut into pieces, or which
// tool it goes to) and the bytes under test; `check(lead, bytes)` runs on
// every input that has its lead byte.
template <typename Check> int checkLeadAndBytes(const uint8_t *data, size_t size, Check &&check)
{
    if (size < 1)
        return 0;
    silenceQtMessages();
    check(quint8(data[0]), QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
    return 0;
}
