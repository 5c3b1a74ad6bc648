/*
 * Feeds request bytes to HttpRequestReader without a socket and checks its verdicts, the parsed
 * fields, the body and the bytes left over. Rows built by a `_data` function reach the test of the
 * same name through QFETCH and QTEST. Most tests go through append(), which takes bytes in pieces
 * of any size; parseHeaders() and isAllowedOrigin() are also called directly. Each case starts
 * with a fresh reader, because a reader that has given its final verdict answers Finished from
 * then on.
 */
#include "budget/ResourceLimits.h"
#include "http/HttpRequestReader.h"

#include <QtTest>

using Status = HttpRequestReader::Status;

namespace {

// The body in chunks of at most `chunkBytes` each, the last chunk included.
QByteArray chunked(const QByteArray &body, qsizetype chunkBytes)
{
    // With the body "abcde" and chunkBytes 2 the result is 2\r\nab\r\n, 2\r\ncd\r\n, 1\r\ne\r\n
    // and then 0\r\n\r\n. An empty body gives the last chunk alone. chunkBytes must be positive,
    // or the loop would not advance.
    QByteArray chunks;
    for (qsizetype at = 0; at < body.size(); at += chunkBytes) {
        const QByteArray piece = body.mid(at, chunkBytes);
        // Chunk sizes are hexadecimal on the wire: a piece of 100 bytes is announced as 64. The
        // size is taken from the piece, since mid() returns fewer bytes at the end of the body.
        chunks += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return chunks + "0\r\n\r\n";
}

} // namespace

// Qt Test runs the private slots as tests and calls the slot with the `_data` suffix first to
// build the rows, so the two names of a pair must stay in step.
class TestHttpRequestReader : public QObject
{
    Q_OBJECT
private slots:
    void splitAnywhere_data();
    void splitAnywhere();
    void bodyHoldsOnlyWhatArrived_data();
    void bodyHoldsOnlyWhatArrived();
    void parseHeaders_data();
    void parseHeaders();
    void allowedOrigin_data();
    void allowedOrigin();
    void verdicts_data();
    void verdicts();
    void headerBoundWithoutBlankLine();
    void laterBytesAreNotLookedAt();
    void bytesAfterRequestAndHeader_data();
    void bytesAfterRequestAndHeader();
};

// A row here must be one whole request with nothing after it, because splitAnywhere() expects
// Complete on the very last byte and NeedMore on any shorter prefix.
void TestHttpRequestReader::splitAnywhere_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expectedBody");

    QTest::newRow("post with body") << QByteArray(
                                           "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n"
                                           "{\"a\":\"b c\"}")
                                    << QByteArray("{\"a\":\"b c\"}");
    // The eight bytes are ab, two line ends and cd. The blank line among them belongs to the body,
    // so only the first blank line may end the header block.
    QTest::newRow("body holds a blank line")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 8\r\n\r\nab\r\n\r\ncd")
        << QByteArray("ab\r\n\r\ncd");
    QTest::newRow("no body") << QByteArray("GET /mcp HTTP/1.1\r\n\r\n") << QByteArray();
    // The second chunk (ten bytes, size in upper case with a leading zero and
    // a blank before its extension) holds a blank line of its own.
    QTest::newRow("chunks with extensions and a trailer")
        << QByteArray("POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "4;name=value\r\n{\"a\"\r\n0A ; x\r\n:\r\n\r\n\"bc\"}\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << QByteArray("{\"a\":\r\n\r\n\"bc\"}");
    // The empty list element before the comma is ignored. In 0\n\n the first line feed ends the
    // last chunk's size line and the second ends the empty trailer.
    QTest::newRow("chunked in any case, bare line ends, only the last chunk")
        << QByteArray("POST /mcp HTTP/1.1\r\nTransfer-Encoding: , CHUNKED\r\n\r\n0\n\n") << QByteArray();
}

// Every way of cutting the request in two, and byte by byte: the verdict comes
// exactly once, with the last byte, and the body is the same.
void TestHttpRequestReader::splitAnywhere()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expectedBody);

    // The cut runs from 0 to the full size, both included: at 0 the first append gets no bytes and
    // must ask for more, at the full size it gets the whole request and there is no second append.
    for (qsizetype cut = 0; cut <= request.size(); ++cut) {
        HttpRequestReader reader;
        const Status first = reader.append(request.left(cut));
        if (cut < request.size()) {
            QCOMPARE(first, Status::NeedMore);
            QCOMPARE(reader.append(request.mid(cut)), Status::Complete);
        } else {
            QCOMPARE(first, Status::Complete);
        }
        QCOMPARE(reader.body(), expectedBody);
    }

    HttpRequestReader reader;
    // Stops one byte short of the end, so that the last byte goes in on its own and must be the
    // one that brings Complete.
    for (qsizetype i = 0; i + 1 < request.size(); ++i)
        QCOMPARE(reader.append(request.mid(i, 1)), Status::NeedMore);
    QCOMPARE(reader.append(request.right(1)), Status::Complete);
    QCOMPARE(reader.body(), expectedBody);
}

// `last` is the verdict after the final piece, or after the head if no body is sent. `body` holds
// the bytes as sent, so for a chunked request it includes the chunk framing.
void TestHttpRequestReader::bodyHoldsOnlyWhatArrived_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body"); // sent after the head, in pieces
    QTest::addColumn<int>("piece");
    QTest::addColumn<Status>("last");

    const QByteArray post = "POST /mcp HTTP/1.1\r\n";
    QTest::newRow("largest length announced, nothing sent") << post + "Content-Length: 33554432\r\n\r\n"
                                                            << QByteArray() << 1 << Status::NeedMore;
    // After 100 pieces of 100 bytes, 10000 of 33554432 have arrived, so the reader still waits and
    // may hold at most 20000 bytes.
    QTest::newRow("largest length announced, bytes trickling")
        << post + "Content-Length: 33554432\r\n\r\n"
        << QByteArray(10000, 'x') << 100 << Status::NeedMore;
    // 142 pieces of 7 bytes make 994, and a last one of 6 completes the 1000. Close to the end,
    // twice the received bytes would exceed the announced length, so here the length is the
    // tighter limit.
    QTest::newRow("length met in odd pieces") << post + "Content-Length: 1000\r\n\r\n"
                                              << QByteArray(1000, 'x') << 7 << Status::Complete;
    // A chunk takes 106 bytes on the wire: 64\r\n, 100 bytes of data and \r\n. Pieces of 33 bytes
    // do not divide that evenly, so cuts fall at shifting places, inside size lines and line ends
    // too.
    QTest::newRow("chunks trickling") << post + "Transfer-Encoding: chunked\r\n\r\n"
                                      << chunked(QByteArray(10000, 'x'), 100) << 33 << Status::Complete;
}

// A body holds memory as its bytes arrive, at most twice what has arrived and
// never past its length, whatever length it announced.
void TestHttpRequestReader::bodyHoldsOnlyWhatArrived()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(int, piece);
    QFETCH(Status, last);

    HttpRequestReader reader;
    QCOMPARE(reader.append(head), body.isEmpty() ? last : Status::NeedMore);
    // Announcing a length must not reserve memory: after the head alone nothing is held, even with
    // 33554432 bytes announced.
    QCOMPARE(reader.heldBodyBytes(), 0);
    Status status = Status::NeedMore;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        status = reader.append(body.mid(at, piece));
        const qint64 received = reader.receivedBodyBytes();
        // For the row with pieces of 7, the first piece must leave between 7 and 14 bytes held.
        // The factor of two leaves room for a buffer that grows by doubling.
        QVERIFY(reader.heldBodyBytes() >= received);
        QVERIFY2(reader.heldBodyBytes() <= 2 * received,
                 qPrintable(QStringLiteral("%1 held for %2").arg(reader.heldBodyBytes()).arg(received)));
        // A chunked request announces no total length, so there is no length to hold the buffer
        // against.
        if (!reader.isChunked())
            QVERIFY(reader.heldBodyBytes() <= reader.contentLength());
    }
    // With an empty body the loop did not run and status still has its initial value; `last` was
    // already compared when the head went in.
    QCOMPARE(status, body.isEmpty() ? Status::NeedMore : last);
    // The received count covers the decoded body and not the framing: the chunked row sends 10605
    // bytes and ends with a body of 10000.
    if (last == Status::Complete)
        QCOMPARE(reader.receivedBodyBytes(), reader.body().size());
}

// `block` is the request line and the header fields without the blank line that ends them, as
// parseHeaders() takes it. In rows with ok false the remaining columns are placeholders that are
// not compared.
void TestHttpRequestReader::parseHeaders_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<qint64>("contentLength");

    QTest::newRow("plain") << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 12") << true << "POST"
                           << "/mcp"
                           << "" << qint64(12);
    // The request line is split at every single blank, so the second part is the empty string
    // between the two blanks. The line is still accepted, with an empty path.
    QTest::newRow("two blanks give an empty path") << QByteArray("POST  /mcp HTTP/1.1") << true << "POST"
                                                   << ""
                                                   << "" << qint64(0);
    QTest::newRow("query string stays in the path") << QByteArray("POST /mcp?x=1 HTTP/1.1") << true << "POST"
                                                    << "/mcp?x=1"
                                                    << "" << qint64(0);
    // A third part has to be there, as the row with only two parts shows, but neither its version
    // nor anything after it matters.
    QTest::newRow("protocol version not examined") << QByteArray("GET /MCP HTTP/1.0 extra") << true << "GET"
                                                   << "/MCP"
                                                   << "" << qint64(0);
    QTest::newRow("surrounding white space of the request line")
        << QByteArray("  \tGET /mcp HTTP/1.1 \r\n") << true << "GET"
        << "/mcp"
        << "" << qint64(0);
    QTest::newRow("only two parts") << QByteArray("GET /mcp\r\nContent-Length: 3") << false << ""
                                    << ""
                                    << "" << qint64(-1);
    QTest::newRow("empty block") << QByteArray() << false << ""
                                 << ""
                                 << "" << qint64(-1);
    QTest::newRow("bare line feeds") << QByteArray(
                                            "POST /mcp HTTP/1.1\nContent-Length: 4\nOrigin: http://localhost")
                                     << true << "POST"
                                     << "/mcp"
                                     << "http://localhost" << qint64(4);
    QTest::newRow("names in any case, blanks around values")
        << QByteArray("POST /mcp HTTP/1.1\r\nCONTENT-length:   7  \r\noRiGiN:  HTTP://LocalHost:3000 ")
        << true << "POST"
        << "/mcp"
        << "HTTP://LocalHost:3000" << qint64(7);
    // Lengths are compared as numbers, not as text: 5, 005 and both elements of the list 5, 5
    // agree, so they count as one length.
    QTest::newRow("repeated equal lengths count once")
        << QByteArray(
               "POST /mcp HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 005\r\nContent-Length: 5, 5")
        << true << "POST"
        << "/mcp"
        << "" << qint64(5);
    QTest::newRow("chunked: nothing decoded yet")
        << QByteArray("POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked") << true << "POST"
        << "/mcp"
        << "" << qint64(0);
    // The first line has no name, the second has no colon and the third is empty. None of them
    // sets a length, and parsing goes on past the empty line to find the origin.
    QTest::newRow("lines without a usable colon are skipped")
        << QByteArray("POST /mcp HTTP/1.1\r\n: 3\r\nContent-Length 8\r\n\r\nOrigin:http://127.0.0.1") << true
        << "POST"
        << "/mcp"
        << "http://127.0.0.1" << qint64(0);
    QTest::newRow("value keeps later colons")
        << QByteArray("GET / HTTP/1.1\r\nOrigin: https://localhost:8443") << true << "GET"
        << "/"
        << "https://localhost:8443" << qint64(0);
    // A length that overflows is held at the largest qint64 instead of wrapping round, so a later
    // check against the body bound still finds it too large.
    QTest::newRow("length too long for any integer")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 99999999999999999999999") << true << "POST"
        << "/mcp"
        << "" << std::numeric_limits<qint64>::max();
}

void TestHttpRequestReader::parseHeaders()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, ok);

    HttpRequestReader reader;
    QCOMPARE(reader.parseHeaders(block), ok);
    if (!ok)
        return;
    QTEST(reader.method(), "method");
    QTEST(reader.path(), "path");
    QTEST(reader.origin(), "origin");
    QTEST(reader.contentLength(), "contentLength");
}

void TestHttpRequestReader::allowedOrigin_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("http localhost") << "http://localhost" << true;
    QTest::newRow("http localhost with port") << "http://localhost:5173" << true;
    QTest::newRow("https 127.0.0.1 without port") << "https://127.0.0.1" << true;
    QTest::newRow("http 127.0.0.1 with port") << "http://127.0.0.1:8800" << true;
    QTest::newRow("upper case") << "HTTPS://LOCALHOST:443" << true;
    // The host has to match as a whole. A test for a mere prefix would accept this row and the two
    // after it.
    QTest::newRow("host goes on with more labels") << "http://localhost.example.com" << false;
    QTest::newRow("host with a suffix") << "http://localhostx" << false;
    QTest::newRow("127 address with more labels") << "http://127.0.0.1.example.com" << false;
    QTest::newRow("colon without port") << "http://localhost:" << false;
    QTest::newRow("port that is not decimal") << "http://localhost:80a" << false;
    QTest::newRow("path after host") << "http://localhost/" << false;
    QTest::newRow("user info") << "http://evil@localhost" << false;
    // Browsers send the word null for an origin they do not disclose, so it must not be taken for
    // a missing header.
    QTest::newRow("null") << "null" << false;
    QTest::newRow("other scheme") << "ftp://localhost" << false;
    QTest::newRow("ipv6 loopback") << "http://[::1]" << false;
    QTest::newRow("remote host") << "https://example.com" << false;
    // In many regular expression dialects a closing $ also matches before a final line feed, so
    // this row holds the match to the true end of the string.
    QTest::newRow("trailing line feed") << "http://localhost\n" << false;
}

void TestHttpRequestReader::allowedOrigin()
{
    QFETCH(QString, origin);
    QTEST(HttpRequestReader::isAllowedOrigin(origin), "allowed");
}

// A row's bytes go in with a single append() to a fresh reader, and the verdict is what that call
// returns.
void TestHttpRequestReader::verdicts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Status>("verdict");

    // The request line with its line end takes 19 bytes and the field name with its colon and
    // blank 8, so the fill is 27 bytes less than the bound and the whole block comes to exactly
    // maxHeaderBlockBytes.
    const QByteArray maxHeaderLine =
        "X-Fill: " +
        QByteArray(ResourceLimits::maxHeaderBlockBytes - QByteArray("GET /mcp HTTP/1.1\r\nX-Fill: ").size(),
                   'a');
    const QByteArray blockAtBound = "GET /mcp HTTP/1.1\r\n" + maxHeaderLine;
    // Guards the sum above: if the block missed the bound, the next rows on the header limit would
    // no longer test its edge.
    QVERIFY(blockAtBound.size() == ResourceLimits::maxHeaderBlockBytes);

    QTest::newRow("complete") << QByteArray("GET /mcp HTTP/1.1\r\n\r\n") << Status::Complete;
    QTest::newRow("bad request line") << QByteArray("GARBAGE\r\n\r\n") << Status::BadRequest;
    // None of the 50 announced body bytes is sent. The verdict must come from the headers alone,
    // without waiting for the body.
    QTest::newRow("forbidden origin before the body")
        << QByteArray("POST /mcp HTTP/1.1\r\nOrigin: null\r\nContent-Length: 50\r\n\r\n")
        << Status::ForbiddenOrigin;
    // An Origin header with an empty value is treated like an absent one, whereas the word null in
    // the row above is refused.
    QTest::newRow("empty origin accepted")
        << QByteArray("POST /mcp HTTP/1.1\r\nOrigin:\r\nContent-Length: 2\r\n\r\n{}") << Status::Complete;
    QTest::newRow("body still missing")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789") << Status::NeedMore;
    // The bound covers the block without its closing blank line: those four bytes come on top, and
    // the request is still accepted.
    QTest::newRow("header block at the bound") << blockAtBound + "\r\n\r\n" << Status::Complete;
    QTest::newRow("header block one byte over") << blockAtBound + "a\r\n\r\n" << Status::HeaderTooLarge;
    QTest::newRow("length at the bound waits for the body")
        << "POST /mcp HTTP/1.1\r\nContent-Length: " + QByteArray::number(ResourceLimits::maxBodyBytes) +
               "\r\n\r\n"
        << Status::NeedMore;
    // The announced length is enough for the refusal; no body byte has to arrive first.
    QTest::newRow("length over the bound")
        << "POST /mcp HTTP/1.1\r\nContent-Length: " + QByteArray::number(ResourceLimits::maxBodyBytes + 1) +
               "\r\n\r\n"
        << Status::PayloadTooLarge;
    QTest::newRow("length beyond 32 bits")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 5000000000\r\n\r\n") << Status::PayloadTooLarge;
    QTest::newRow("length beyond any integer")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 123456789012345678901234567890\r\n\r\n")
        << Status::PayloadTooLarge;

    // Framing that two readers could take two ways is refused outright.
    const QByteArray post = "POST /mcp HTTP/1.1\r\n";
    QTest::newRow("differing lengths")
        << post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}}" << Status::BadRequest;
    QTest::newRow("differing lengths in one field")
        << post + "Content-Length: 2, 3\r\n\r\n{}}" << Status::BadRequest;
    QTest::newRow("negative length") << post + "Content-Length: -5\r\n\r\n" << Status::BadRequest;
    QTest::newRow("length with a sign") << post + "Content-Length: +2\r\n\r\n{}" << Status::BadRequest;
    QTest::newRow("length that is not a number") << post + "Content-Length: 12abc\r\n\r\n"
                                                 << Status::BadRequest;
    QTest::newRow("empty length") << post + "Content-Length:\r\n\r\n" << Status::BadRequest;
    // The blank is not trimmed off to give a usable Content-Length. The same goes for a tab and
    // for a field other than a length, as the next row shows.
    QTest::newRow("blank before a colon") << post + "Content-Length : 2\r\n\r\n{}" << Status::BadRequest;
    QTest::newRow("tab before a colon") << post + "Origin\t: null\r\n\r\n" << Status::BadRequest;
    // A line starting with a blank would continue the previous field under the old folding rule:
    // one reader could see the length 2, another 2 3.
    QTest::newRow("folded field line") << post + "Content-Length: 2\r\n 3\r\n\r\n{}" << Status::BadRequest;
    QTest::newRow("length and chunks") << post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
                                       << Status::BadRequest;
    // chunked marks where the body ends, so it must be the final coding and appear once; otherwise
    // the end of the body cannot be determined.
    QTest::newRow("chunked not last") << post + "Transfer-Encoding: chunked, gzip\r\n\r\n"
                                      << Status::BadRequest;
    QTest::newRow("chunked twice") << post +
                                          "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   << Status::BadRequest;
    QTest::newRow("empty transfer coding") << post + "Transfer-Encoding:\r\n\r\n" << Status::BadRequest;
    // The framing is sound here, as chunked comes last, but the coding beneath it is not
    // supported. That is why the verdict is NotImplemented and not BadRequest.
    QTest::newRow("coding under chunked") << post + "Transfer-Encoding: gzip, chunked\r\n\r\n"
                                          << Status::NotImplemented;
    // Repeated Transfer-Encoding fields are read as one list in their order, so this counts as
    // deflate, chunked.
    QTest::newRow("coding in a field of its own")
        << post + "Transfer-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n"
        << Status::NotImplemented;

    // Within this function the name hides the helper chunked() above; here it is the head that the
    // chunk rows build on.
    const QByteArray chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    QTest::newRow("chunk size with a sign") << chunked + "+2\r\n{}\r\n0\r\n\r\n" << Status::BadRequest;
    QTest::newRow("chunk size with 0x") << chunked + "0x2\r\n{}\r\n0\r\n\r\n" << Status::BadRequest;
    // The size line alone decides: the row is refused although no chunk data follows.
    QTest::newRow("blank inside a chunk size") << chunked + "1 0\r\n" << Status::BadRequest;
    QTest::newRow("blank before a chunk size") << chunked + " 2\r\n{}\r\n0\r\n\r\n" << Status::BadRequest;
    QTest::newRow("empty chunk size") << chunked + ";x\r\n" << Status::BadRequest;
    // After the one announced byte a line end is due, but the closing brace stands there.
    QTest::newRow("chunk longer than its size") << chunked + "1\r\n{}\r\n0\r\n\r\n" << Status::BadRequest;
    QTest::newRow("chunks waiting for their end") << chunked + "2\r\n{}\r\n" << Status::NeedMore;
    const QByteArray boundInHex = QByteArray::number(ResourceLimits::maxBodyBytes, 16);
    QTest::newRow("chunk at the bound waits for its data") << chunked + boundInHex + "\r\n"
                                                           << Status::NeedMore;
    // The limit applies to the sum of the chunks: one byte already received plus a chunk of the
    // full bound is one byte too many. The size line is enough for the verdict, before any data of
    // that chunk.
    QTest::newRow("chunks over the bound") << chunked + "1\r\nx\r\n" + boundInHex + "\r\n"
                                           << Status::PayloadTooLarge;
    // Leading zeros add nothing to the value. What remains is 1 followed by 15 hexadecimal zeros,
    // which is 2 to the power of 60, and it must end as too large rather than overflow.
    QTest::newRow("chunk size beyond 60 bits") << chunked + "0001000000000000000\r\n"
                                               << Status::PayloadTooLarge;
    // The line has no end yet and is already two bytes longer than the header bound, so an endless
    // chunk extension cannot make the reader buffer without limit.
    QTest::newRow("chunk line over the header bound")
        << chunked + "1;" + QByteArray(ResourceLimits::maxHeaderBlockBytes, 'x') << Status::HeaderTooLarge;
}

void TestHttpRequestReader::verdicts()
{
    QFETCH(QByteArray, bytes);
    HttpRequestReader reader;
    QTEST(reader.append(bytes), "verdict");
}

// Without its blank line, a block is known to be too long only once it is
// longer than the bound plus the three bytes that could start the blank line.
void TestHttpRequestReader::headerBoundWithoutBlankLine()
{
    const QByteArray start("GET /mcp HTTP/1.1\r\nX-Fill: ");
    HttpRequestReader reader;
    QCOMPARE(reader.append(start), Status::NeedMore);
    QCOMPARE(reader.append(QByteArray(ResourceLimits::maxHeaderBlockBytes - start.size(), 'a')),
             Status::NeedMore);
    // These three bytes lift the total above the bound, but they may be the start of the blank
    // line, so the reader has to wait for the fourth.
    QCOMPARE(reader.append("\r\n\r"), Status::NeedMore);
    QCOMPARE(reader.append("\n"), Status::Complete); // block exactly at the bound

    HttpRequestReader overflowing;
    // Bound plus three bytes of fill: by length alone this could still be a block at the bound
    // with most of its blank line. One more byte rules that out.
    QCOMPARE(
        overflowing.append(start + QByteArray(ResourceLimits::maxHeaderBlockBytes - start.size() + 3, 'a')),
        Status::NeedMore);
    QCOMPARE(overflowing.append("a"), Status::HeaderTooLarge);
    QCOMPARE(overflowing.append("\r\n\r\n"), Status::Finished);
}

// Once a verdict other than NeedMore is out, append() returns Finished and leaves the method and
// the body as they were, whether the request was complete or refused.
void TestHttpRequestReader::laterBytesAreNotLookedAt()
{
    HttpRequestReader reader;
    QCOMPARE(reader.append("POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}GET / HTTP/1.1\r\n\r\n"),
             Status::Complete);
    QCOMPARE(reader.body(), QByteArray("{}"));
    QCOMPARE(reader.append("GARBAGE\r\n\r\n"), Status::Finished);
    QCOMPARE(reader.method(), QString("POST"));
    QCOMPARE(reader.body(), QByteArray("{}"));

    HttpRequestReader refused;
    QCOMPARE(refused.append("BAD\r\n\r\n"), Status::BadRequest);
    QCOMPARE(refused.append("GET /mcp HTTP/1.1\r\n\r\n"), Status::Finished);
}

// `after` is what bytesAfterRequest() must return: the input from the first byte behind the
// request, unparsed, even if it is just a fragment.
void TestHttpRequestReader::bytesAfterRequestAndHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("connection"); // the value of header("connection")

    QTest::newRow("next request follows the body")
        << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}GET /b HTTP/1.1\r\n\r\n")
        << QByteArray("GET /b HTTP/1.1\r\n\r\n") << QByteArray();
    QTest::newRow("nothing after") << QByteArray("GET /a HTTP/1.1\r\nConnection: close\r\n\r\n")
                                   << QByteArray() << QByteArray("close");
    // The lookup ignores the case of the header name, and the value loses its surrounding blanks
    // but keeps its own case.
    QTest::newRow("part of the next request, no body")
        << QByteArray("GET /a HTTP/1.1\r\nCONNECTION:  Keep-Alive \r\n\r\nPOS") << QByteArray("POS")
        << QByteArray("Keep-Alive");
    // The request ends with the blank line after the last chunk, so that line must not show up in
    // the bytes left over.
    QTest::newRow("next request follows the chunks")
        << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\nGET /b")
        << QByteArray("GET /b") << QByteArray();
    QTest::newRow("the first of repeated headers")
        << QByteArray("GET /a HTTP/1.1\r\nConnection: close\r\nConnection: keep-alive\r\n\r\n")
        << QByteArray() << QByteArray("close");
}

// On a kept-alive connection the next request starts right after the body.
void TestHttpRequestReader::bytesAfterRequestAndHeader()
{
    QFETCH(QByteArray, bytes);
    HttpRequestReader reader;
    QCOMPARE(reader.append(bytes), Status::Complete);
    QTEST(reader.bytesAfterRequest(), "after");
    QTEST(reader.header("connection"), "connection");
}

QTEST_GUILESS_MAIN(TestHttpRequestReader)
#include "tst_http_request_reader.moc"
