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

// Open HTTP connections; keeps descriptors free for our own threads, files and
// the main application (the default of McpHttpServer's setting).
constexpr qint64 maxOpenConnections = 512;

// Time a peer has to complete its request, and to take its answer; slow or
// silent peers cannot hold a connection longer.
constexpr qint64 requestTimeoutMs = 30 * 1000;

// A connection is not closed to make room for a waiting client before it has
// been open this long, so that a client under load still gets to send (and to
// read its answer).
constexpr qint64 evictionGraceMs = 1000;

// After a refusal, how long and how many bytes we keep reading so that the
// peer reads the status line instead of losing it to a reset.
constexpr qint64 refusalLingerMs = 2000;
constexpr qint64 refusalDrainBytes = 256 * 1024;

// Refused connections lingering at once; beyond it a refusal closes at once.
constexpr qint64 maxLingeringConnections = 64;

// Request bodies held across all connections; past it new requests get 503.
constexpr qint64 maxBufferedBodyBytes = 256 * 1024 * 1024;

// Memory that parsed JSON may hold across the whole process: request bodies
// and stdio lines once parsed (batches included), and answers of the main
// application from their first byte to the response that carries them.
// Parsing costs up to about 80 times the bytes parsed (Qt's measured figures,
// in JsonParseCost), so byte bounds alone do not bound memory. A request is
// charged before it is parsed; one that cannot fit even alone is refused.
constexpr qint64 maxParsedJsonBytes = 256 * 1024 * 1024;

// Answers written but not yet taken by their peers, across all connections;
// past it the oldest such connections are dropped, so slow readers cannot make
// us hold their answers without end.
constexpr qint64 maxHeldResponseBytes = 256 * 1024 * 1024;

// Elements of one JSON-RPC batch; each may produce a response of its own.
constexpr qint64 maxBatchElements = 256;

// Freed memory the allocator keeps for the next requests instead of giving it
// back to the system, and the largest block it serves from that memory rather
// than mapping fresh pages: an answer with a large configuration passes
// through a few buffers of its size, which would otherwise be faulted in anew
// on every call. The first is what an idle server may hold beyond its needs.
constexpr qint64 keptFreedHeapBytes = 8 * 1024 * 1024;
constexpr qint64 largestReusedHeapBlock = 2 * 1024 * 1024;

// The buffer asked for behind standard output when it is a pipe: an answer up
// to this size (a large configuration, twice over in a stateless-era answer)
// is handed over in one write instead of waiting in the middle for the client
// to read. Linux grants at most 1 MiB to an unprivileged process by default.
constexpr qint64 stdoutPipeBytes = 1024 * 1024;

// Fixtures, and channel entries across them, in one fixtures write; each
// channel becomes a record in memory and on disk (256 universes of 512).
constexpr qint64 maxDmxFixturesPerWrite = 8192;
constexpr qint64 maxDmxChannelsPerWrite = 256 * 512;
// Subfixtures across one write: each "{}" of a few bytes becomes a full record
// (a pixel per three channels of the rig above is about 44,000).
constexpr qint64 maxDmxSubfixturesPerWrite = 65536;

// Requests to the main application in flight at once (one per running
// configuration call); later calls wait their turn in arrival order. The main
// application is one local process that gains nothing from more at a time,
// and each costs a descriptor of those kept free beside the HTTP connections.
constexpr qint64 maxConfigRequestsInFlight = 32;

// Stdio requests read and not yet answered; beyond it standard input is not
// read until one is, so a client cannot pile up calls faster than they end.
constexpr qint64 maxStdioRequestsInFlight = 64;

// Answers waiting to be written to standard output. A client that does not
// read them stops being read from once they pass this, so the answers held
// stay within it plus those of the requests already in flight.
constexpr qint64 maxPendingStdioOutputBytes = 64 * 1024 * 1024;

// Bytes of one answer body from the main application; a real configuration is
// tens of KB, and past this the answer is dropped as it arrives, not buffered.
constexpr qint64 maxConfigAnswerBytes = 64 * 1024 * 1024;

// The last configuration answer is kept (with its parse) only up to this
// size, so that an odd huge answer is not held between calls; so is the
// escaped text of a tool result piece kept for the next call.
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

// Name parts of an entry's path (or a link's target) in Visuals.zip. Every
// file-system call on a path walks all its parts, so making a path costs the
// square of its depth; a media library is a handful of folders deep.
constexpr qint64 maxArchiveEntryDepth = 64;

// Folders that Visuals.zip's entry paths make, listed as entries or not. Each
// costs the disk about as much as a file, and paths that share nothing make
// one per part: without it 65,535 entries could make four million folders
// and hold start-up for minutes. A media library has fewer folders than files.
constexpr qint64 maxArchiveFolders = 65535;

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
