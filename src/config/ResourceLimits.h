#pragma once

#include <QtGlobal>

// Every bound on what outside input (a client, a request, the main
// application's answer, an archive) can make the server hold, in one place.
// Without them a single local process could exhaust memory, descriptors or
// stack for every other client. The README lists them with what a client sees
// at each.
namespace ResourceLimits {

// Bytes before the blank line that ends an HTTP header block.
constexpr qsizetype maxHeaderBlockBytes = 64 * 1024;

// Largest Content-Length accepted; anything above is refused before the body is read.
constexpr qint64 maxBodyBytes = 32 * 1024 * 1024;

// Unread input a socket may hold while its request is handled; beyond it the
// socket stops reading until the connection closes.
constexpr qint64 socketReadBufferBytes = 64 * 1024;

// Bytes of one answer body from the main application; a real configuration is
// tens of KB, and past this the answer is dropped as it arrives, not buffered.
constexpr qint64 maxConfigAnswerBytes = 64 * 1024 * 1024;

// The last configuration answer is kept (with its parse) only up to this
// size, so that an odd huge answer is not held between calls.
constexpr qint64 maxKeptAnswerBytes = 1024 * 1024;

// Same-host redirects followed for one configuration request, so a
// redirect loop ends at once instead of spinning until the time-out.
constexpr int maxConfigRedirects = 5;

// The value in force for a bound: `bound` itself, or a smaller value given for
// `name` in the test-only variable QUORVANE_MCP_TEST_LIMITS
// ("name=value,name=value"), so that tests can reach each bound with small
// inputs. A value that is not a positive number, or is not below `bound`, is
// ignored: the variable can only tighten a bound, never loosen it.
qint64 effective(const char *name, qint64 bound);

} // namespace ResourceLimits
