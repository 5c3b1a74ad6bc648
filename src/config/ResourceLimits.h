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
// Also the longest stdio line: one request either way, so one size for both.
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

// Entries in Visuals.zip; the plain zip format holds no more.
constexpr qint64 maxArchiveEntries = 65535;

// Sum of the declared sizes of Visuals.zip's entries, checked before anything
// is written; generous because a real media library holds gigabytes of video.
constexpr qint64 maxArchiveUncompressedBytes = 64LL * 1024 * 1024 * 1024;

// Visuals.zip's central directory, read whole; 65,535 entries with long names fit.
constexpr qint64 maxArchiveDirectoryBytes = 64 * 1024 * 1024;

// An entry name or link target in Visuals.zip; no longer path can be made on disk.
constexpr qint64 maxArchivePathBytes = 4096;

// Segments of a dotted section key. Real paths have at most four; every
// segment is one level of the patch built from the key, and serialising a
// patch thousands of levels deep overflows the stack.
constexpr qsizetype maxSectionKeySegments = 32;

// Open connections to the stand-in of the main application; more are closed
// at once, so a runaway test client cannot exhaust its descriptors.
constexpr qint64 maxSimConnections = 256;

// The value in force for a bound: `bound` itself, or a smaller value given for
// `name` in the test-only variable QUORVANE_MCP_TEST_LIMITS
// ("name=value,name=value"), so that tests can reach each bound with small
// inputs. A value that is not a positive number, or is not below `bound`, is
// ignored: the variable can only tighten a bound, never loosen it.
qint64 effective(const char *name, qint64 bound);

} // namespace ResourceLimits
