#pragma once

#include <QByteArray>
#include <QList>

// SP or HTAB, the blanks HTTP allows around values and before extensions.
bool isSpaceOrTab(char c);

// 1*DIGIT: one or more decimal digits and nothing else (no sign, no blanks).
bool isDecimalDigits(const QByteArray &text);

// 1*HEXDIG: one or more hexadecimal digits, either case, and nothing else
// (no sign, no "0x", no blanks).
bool isHexDigits(const QByteArray &text);

// The elements of a comma-separated field value, each trimmed of blanks;
// empty elements are left out.
QList<QByteArray> fieldListElements(const QByteArray &value);

// What the transfer codings of a message (the elements of all its
// Transfer-Encoding fields, in the order applied) say about its body:
// - Chunked: exactly "chunked" (any letter case), which both readers decode;
// - LengthUnknown: no coding, "chunked" not last, or "chunked" more than
//   once, so where the body ends cannot be told;
// - OtherCodings: further codings (gzip, ...) under a final "chunked", which
//   would need decoders this server does not have.
enum class TransferCodings { Chunked, LengthUnknown, OtherCodings };
TransferCodings classifyTransferCodings(const QList<QByteArray> &codings);
