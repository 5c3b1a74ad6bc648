#pragma once

#include <QtGlobal>

// Every bound on what outside input (a client, a request, the main
// application's answer, an archive) can make the server hold, in one place.
// Without them a single local process could exhaust memory, descriptors or
// stack for every other client. The README lists them with what a client sees
// at each.
namespace ResourceLimits {

// One bound: its value, and the name by which the test-only variable
// QUORVANE_MCP_TEST_LIMITS may tighten it (see effective()). It reads as its
// value wherever a number is wanted.
struct Bound
{
    const char *name;
    qint64 value;

    constexpr operator qint64() const { return value; }
};

// Declares a bound whose override name is its own identifier, so that the two
// can never drift apart.
#define QV_BOUND(identifier, bound)                                                                          \
    inline constexpr Bound identifier                                                                        \
    {                                                                                                        \
#identifier, (bound)                                                                                 \
    }

// Bytes before the blank line that ends an HTTP header block.
QV_BOUND(maxHeaderBlockBytes, 64 * 1024);

// Largest Content-Length accepted; anything above is refused before the body is read.
// Also the longest stdio line: one request either way, so one size for both.
QV_BOUND(maxBodyBytes, 32 * 1024 * 1024);

// Unread input a socket may hold while its request is handled; beyond it the
// socket stops reading until the connection closes.
QV_BOUND(socketReadBufferBytes, 64 * 1024);

// Open HTTP connections; keeps descriptors free for our own threads, files and
// the main application (the default of McpHttpServer's setting).
QV_BOUND(maxOpenConnections, 512);

// Time a peer has to complete its request, and to take its answer; slow or
// silent peers cannot hold a connection longer.
QV_BOUND(requestTimeoutMs, 30 * 1000);

// A connection is not closed to make room for a waiting client before it has
// been open this long, so that a client under load still gets to send (and to
// read its answer).
QV_BOUND(evictionGraceMs, 1000);

// After a refusal, how long and how many bytes we keep reading so that the
// peer reads the status line instead of losing it to a reset.
QV_BOUND(refusalLingerMs, 2000);
QV_BOUND(refusalDrainBytes, 256 * 1024);

// Refused connections lingering at once; beyond it a refusal closes at once.
QV_BOUND(maxLingeringConnections, 64);

// Request bodies held across all connections, counted as their bytes arrive
// (not from the length they announce, which costs nothing to send). When a
// body does not fit, bodies still arriving give way to it, slowest first: to
// a request that has all its bytes, any of them; to one still arriving, those
// arriving more slowly. If none does, it gets 503. One connection holds at
// most one body (maxBodyBytes, an eighth of this).
QV_BOUND(maxBufferedBodyBytes, 256 * 1024 * 1024);

// Memory that parsed JSON may hold across the whole process: request bodies
// and stdio lines once parsed (batches included), and answers of the main
// application from their first byte to the response that carries them.
// Parsing costs up to about 80 times the bytes parsed (Qt's measured figures,
// in JsonParseCost), so byte bounds alone do not bound memory. A request is
// charged before it is parsed; one that cannot fit even alone is refused.
QV_BOUND(maxParsedJsonBytes, 256 * 1024 * 1024);

// How long a new request (an HTTP body, a stdio line) waits in line for room
// in maxParsedJsonBytes before it gives up its place. Requests wait in one
// line across both transports, in arrival order, so that one needing much
// room is not overtaken without end by smaller ones; this keeps one that
// cannot fit yet from holding everyone behind it for longer. An HTTP request
// then gets 503; a stdio line goes to the back of the line.
QV_BOUND(roomWaitMs, 5000);

// What the stdio client may hold of maxParsedJsonBytes at once: its lines
// being handled and its answers waiting to be written. A client that stops
// reading its answers would otherwise keep their charges, and past this it is
// simply not read from, while everyone else has the rest. A line that needs
// more is taken alone, once the client holds nothing else.
QV_BOUND(maxStdioShareBytes, 64 * 1024 * 1024);

// Answers written but not yet taken by their peers, across all connections;
// past it the oldest such connections are dropped, so slow readers cannot make
// us hold their answers without end.
QV_BOUND(maxHeldResponseBytes, 256 * 1024 * 1024);

// Elements of one JSON-RPC batch; each may produce a response of its own.
QV_BOUND(maxBatchElements, 256);

// Freed memory the allocator keeps for the next requests instead of giving it
// back to the system, and the largest block it serves from that memory rather
// than mapping fresh pages: an answer with a large configuration passes
// through a few buffers of its size, which would otherwise be faulted in anew
// on every call. The first is what an idle server may hold beyond its needs.
QV_BOUND(keptFreedHeapBytes, 8 * 1024 * 1024);
QV_BOUND(largestReusedHeapBlock, 2 * 1024 * 1024);

// The buffer asked for behind standard output when it is a pipe: an answer up
// to this size (a large configuration, twice over in a stateless-era answer)
// is handed over in one write instead of waiting in the middle for the client
// to read. Linux grants at most 1 MiB to an unprivileged process by default.
QV_BOUND(stdoutPipeBytes, 1024 * 1024);

// Fixtures, and channel entries across them, in one fixtures write; each
// channel becomes a record in memory and on disk (256 universes of 512).
QV_BOUND(maxDmxFixturesPerWrite, 8192);
QV_BOUND(maxDmxChannelsPerWrite, 256 * 512);
// Subfixtures across one write: each "{}" of a few bytes becomes a full record
// (a pixel per three channels of the rig above is about 44,000).
QV_BOUND(maxDmxSubfixturesPerWrite, 65536);

// Levels of nesting in a DMX show file as written (the file's own outer
// levels included). The files are written indented, four spaces per level on
// every line, so a value D levels deep costs about 4·D² bytes: 25 values
// 1,000 levels deep, 50 KB in a request, made a 100 MB file. Show data is a
// handful of levels deep.
QV_BOUND(maxDmxValueDepth, 64);

// Bytes of one DMX show file as written indented. Within the depth bound a
// request of 32 MiB made of values nested that deep still asks for about 128
// bytes of indentation per byte; a real show file is a few megabytes.
QV_BOUND(maxDmxFileBytes, 256 * 1024 * 1024);

// How long a file tool waits for room in the memory budget (for a file's
// parse, its indented text or its answer) before it fails: room held by other
// answers comes back as they are written, and a tool that found none in this
// time is answered rather than held.
QV_BOUND(fileWorkRoomWaitMs, 5000);

// Requests to the main application in flight at once (one per running
// configuration call); later calls wait their turn (ConfigCallQueue). The main
// application is one local process that gains nothing from more at a time,
// and each costs a descriptor of those kept free beside the HTTP connections.
QV_BOUND(maxConfigRequestsInFlight, 32);

// Of those, the calls one client (a stdio stream, or an HTTP connection with
// its batch) runs at once: however many calls it sends, and however long the
// main application takes to answer them, the other clients keep the rest.
QV_BOUND(maxConfigCallsRunningPerClient, 4);

// Configuration calls waiting for their turn, across all clients; a client
// could otherwise pile them up without end (512 connections of 256-element
// batches). At the bound, the client with the most calls waiting gives way
// with its newest (the newcomer, when that is its own client's), so one
// client's pile cannot shut the others out.
QV_BOUND(maxWaitingConfigCalls, 1024);

// Time a configuration call may take from its arrival: its wait for its turn
// plus its requests, whose own bounds are cut to what is left of it. A call
// not sent by then is never sent. A write and its read back fit twice over,
// so only a call that waited long behind others, or a main application that
// does not answer, meets it; clients commonly give up after a minute.
QV_BOUND(configCallDeadlineMs, 30000);

// Stdio requests read and not yet answered; beyond it standard input is not
// read until one is, so a client cannot pile up calls faster than they end.
QV_BOUND(maxStdioRequestsInFlight, 64);

// Answers waiting to be written to standard output. A client that does not
// read them stops being read from once they pass this, so the answers held
// stay within it plus those of the requests already in flight.
QV_BOUND(maxPendingStdioOutputBytes, 64 * 1024 * 1024);

// Bytes of one answer body from the main application; a real configuration is
// tens of KB, and past this the answer is dropped as it arrives, not buffered.
QV_BOUND(maxConfigAnswerBytes, 64 * 1024 * 1024);

// The last configuration answer is kept (with its parse) only up to this
// size, so that an odd huge answer is not held between calls; so is the
// escaped text of a tool result piece kept for the next call.
QV_BOUND(maxKeptAnswerBytes, 1024 * 1024);

// Same-host redirects followed for one configuration request, so a
// redirect loop ends at once instead of spinning until the time-out.
QV_BOUND(maxConfigRedirects, 5);

// Entries in Visuals.zip; the plain zip format holds no more.
QV_BOUND(maxArchiveEntries, 65535);

// Sum of the declared sizes of Visuals.zip's entries, checked before anything
// is written; generous because a real media library holds gigabytes of video.
QV_BOUND(maxArchiveUncompressedBytes, 64LL * 1024 * 1024 * 1024);

// Visuals.zip's central directory, read whole; 65,535 entries with long names fit.
QV_BOUND(maxArchiveDirectoryBytes, 64 * 1024 * 1024);

// An entry name or link target in Visuals.zip; no longer path can be made on disk.
QV_BOUND(maxArchivePathBytes, 4096);

// Name parts of an entry's path (or a link's target) in Visuals.zip. Every
// file-system call on a path walks all its parts, so making a path costs the
// square of its depth; a media library is a handful of folders deep.
QV_BOUND(maxArchiveEntryDepth, 64);

// Folders that Visuals.zip's entry paths make, listed as entries or not. Each
// costs the disk about as much as a file, and paths that share nothing make
// one per part: without it 65,535 entries could make four million folders
// and hold start-up for minutes. A media library has fewer folders than files.
QV_BOUND(maxArchiveFolders, 65535);

// Segments of a dotted section key. Real paths have at most four; every
// segment is one level of the patch built from the key, and serialising a
// patch thousands of levels deep overflows the stack.
QV_BOUND(maxSectionKeySegments, 32);

// Time one GET or POST against the main application may take, counted from
// the moment it is sent (not while its call waits its turn). Tools that chain
// requests add these bounds up. A local process answers in milliseconds; one
// that does not answer in this time is treated as hung.
QV_BOUND(configRequestTimeoutMs, 5000);

// After a failed accept (out of descriptors, for instance) the listener
// pauses; it tries again this much later instead of staying paused for good.
QV_BOUND(acceptRetryMs, 250);

// At the connection cap with nobody to close yet (every connection is young
// or being handled), the listener looks again this much later.
QV_BOUND(evictionRetryMs, 100);

// Clients waiting to get in wait in the kernel's queue, which costs us no
// descriptor; a long queue spares them retries of their connection attempt.
QV_BOUND(listenBacklog, 4096);

// Descriptors kept free beside the connections, the lingering refusals and
// the requests to the main application, for the server's own threads, pipes
// and files.
QV_BOUND(descriptorReserve, 32);

// Answers of the main application charged up to this much (a configuration
// of some tens of kilobytes, with its parse and response) grow without
// waiting for the turn of large answers. Those waiting for the turn hold no
// more than this each, so the one whose turn it is finds nearly all the room.
QV_BOUND(smallAnswerCharge, 1024 * 1024);

// How long a client may keep the discover result, the tool list and the
// views (their list and their documents). All are fixed for the life of the
// process; a newer build comes with a restart, which an hour of caching
// outlives at worst by that hour.
QV_BOUND(catalogueTtlMs, 3600000);

// Open connections to the stand-in of the main application; more are closed
// at once, so a runaway test client cannot exhaust its descriptors.
QV_BOUND(maxSimConnections, 256);

// Log lines queued for standard error and not yet written. A client that
// pipes our standard error and never reads it would otherwise stall every
// thread that logs, and with them both transports; past this, lines are
// dropped (and their number reported once the output is read again).
QV_BOUND(maxPendingLogBytes, 1024 * 1024);

// On SIGINT or SIGTERM (or the console's close on Windows), how long calls in
// flight have to be answered. Calls still waiting on the main application
// then are answered with an error, so that a hung main application cannot
// hold the stop.
QV_BOUND(stopAnswerMs, 2000);

// Then how long the answers and the log lines have to be written out; what a
// client or a reader of standard error does not take by then is dropped and
// the process ends all the same. With stopAnswerMs, under the five seconds
// Windows leaves a console program whose console is closed.
QV_BOUND(stopFlushMs, 1000);

// And how long the log lines written as that time runs out (those that say
// what was dropped) have to go out to standard error: without it they would
// have none, and the reason an answer was lost would be lost too.
QV_BOUND(stopLastLogLinesMs, 250);

// The test-only variable that tightens bounds (see effective()).
inline constexpr char testLimitsVariable[] = "QUORVANE_MCP_TEST_LIMITS";

// The value in force for a bound: its own, or a smaller value given for its
// name in the test-only variable QUORVANE_MCP_TEST_LIMITS
// ("name=value,name=value"), so that tests can reach each bound with small
// inputs. A value that is not a positive number, or is not below the bound, is
// ignored: the variable can only tighten a bound, never loosen it.
qint64 effective(Bound bound);

} // namespace ResourceLimits
