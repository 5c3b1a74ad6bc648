#pragma once

#include "budget/ResourceLimits.h"

#include <QByteArray>
#include <QtGlobal>

#include <initializer_list>

// Bounds tightened for a test, each named through its constant: a misspelt or
// removed bound does not compile, and a value the server would ignore (one
// that does not tighten its bound) stops the test at once instead of leaving
// the bound silently where it was.
namespace TestLimits {

struct Tightened
{
    ResourceLimits::Bound bound;
    qint64 value;
};

// The text of QUORVANE_MCP_TEST_LIMITS for the given bounds.
inline QByteArray text(std::initializer_list<Tightened> bounds)
{
    QByteArray text;
    for (const Tightened &tightened : bounds) {
        if (tightened.value <= 0 || tightened.value >= tightened.bound.value)
            qFatal("%s=%lld does not tighten its bound of %lld", tightened.bound.name,
                   static_cast<long long>(tightened.value), static_cast<long long>(tightened.bound.value));
        if (!text.isEmpty())
            text += ',';
        text += QByteArray(tightened.bound.name) + '=' + QByteArray::number(tightened.value);
    }
    return text;
}

// For tests that run the server's code in their own process.
inline void apply(const QByteArray &limits)
{
    qputenv(ResourceLimits::testLimitsVariable, limits);
}

inline void apply(std::initializer_list<Tightened> bounds)
{
    apply(text(bounds));
}

inline void clear()
{
    qunsetenv(ResourceLimits::testLimitsVariable);
}

// Tightens the bounds while it lives, then puts back what was there.
class Scope
{
public:
    explicit Scope(std::initializer_list<Tightened> bounds)
        : previous(qgetenv(ResourceLimits::testLimitsVariable))
        , hadPrevious(qEnvironmentVariableIsSet(ResourceLimits::testLimitsVariable))
    {
        apply(bounds);
    }
    ~Scope()
    {
        if (hadPrevious)
            apply(previous);
        else
            clear();
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    const QByteArray previous;
    const bool hadPrevious;
};

} // namespace TestLimits
