/*
 * Stateless checks and splitting for HTTP field values and chunk sizes.
 */
#include "http/HttpSyntax.h"

#include <algorithm>

namespace {

// Plain range comparisons depend on no locale and accept negative char values, unlike the <cctype>
// functions.
bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

bool isSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

bool isDecimalDigits(const QByteArray &text)
{
    // all_of holds for an empty range, so empty text needs its own test.
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), isDecimalDigit);
}

bool isHexDigits(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), isHexDigit);
}

QList<QByteArray> fieldListElements(const QByteArray &value)
{
    QList<QByteArray> elements;
    for (const QByteArray &part : value.split(',')) {
        const QByteArray element = part.trimmed();
        // "5,,5" yields two elements, and "," alone an empty list.
        if (!element.isEmpty())
            elements.append(element);
    }
    return elements;
}

TransferCodings classifyTransferCodings(const QList<QByteArray> &codings)
{
    const auto isChunked = [](const QByteArray &coding) { return coding.toLower() == "chunked"; };
    if (codings.isEmpty() || !isChunked(codings.last()))
        return TransferCodings::LengthUnknown;
    // The last coding is "chunked" here, so "chunked, chunked" counts 2 and is LengthUnknown,
    // while "gzip, chunked" counts 1 and falls through to OtherCodings.
    if (std::count_if(codings.cbegin(), codings.cend(), isChunked) > 1)
        return TransferCodings::LengthUnknown;
    return codings.size() == 1 ? TransferCodings::Chunked : TransferCodings::OtherCodings;
}
