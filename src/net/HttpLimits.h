#pragma once

#include <QtGlobal>

// Upper bounds on what one connection may make the server buffer. Without
// them a single local client could exhaust memory for every other client.
namespace HttpLimits {

// Bytes before the blank line that ends the header block.
constexpr qsizetype maxHeaderBlockBytes = 64 * 1024;

// Largest Content-Length accepted; anything above is refused before the body is read.
constexpr qint64 maxBodyBytes = 32 * 1024 * 1024;

// Unread input a socket may hold while its request is handled; beyond it the
// socket stops reading until the connection closes.
constexpr qint64 socketReadBufferBytes = 64 * 1024;

} // namespace HttpLimits
