/*
 * Feeds raw bytes to HttpRequestReader and checks the verdict of append() and what the reader then
 * holds. A reader serves one request: it answers NeedMore until the bytes decide, gives one final
 * verdict, and answers Finished to whatever follows. Header parsing and the origin check are also
 * called on their own, where odd input is easier to tell apart. The size limits come from
 * ResourceLimits, so the rows at and over a bound move with it.
 */
#include "HttpRequestReader.h"
#include "ResourceLimits.h"

#include <QtTest>

using Status = HttpRequestReader::Status;

class TestHttpRequestReader : public QObject
{
    Q_OBJECT
private slots:
    void splitAnywhere_data();
    void splitAnywhere();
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

void TestHttpRequestReader::splitAnywhere_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expectedBody");

    QTest::newRow("post with body") << QByteArray(
                                           "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n"
                                           "{\"a\":\"b c\"}")
                                    << QByteArray("{\"a\":\"b c\"}");
    // The body is measured by Content-Length, 2 + 4 + 2 = 8 bytes; only the first blank line ends
    // the headers.
    QTest::newRow("body holds a blank line")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 8\r\n\r\nab\r\n\r\ncd")
        << QByteArray("ab\r\n\r\ncd");
    // Without a Content-Length the request is complete at its blank line.
    QTest::newRow("no body") << QByteArray("GET /mcp HTTP/1.1\r\n\r\n") << QByteArray();
}

// Every way of cutting the request in two, and byte by byte: the verdict comes
// exactly once, with the last byte, and the body is the same.
void TestHttpRequestReader::splitAnywhere()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expectedBody);

    // Both ends are included: cut 0 appends nothing first, which must give NeedMore, and the last
    // cut hands over the whole request at once. The cuts between also fall inside the blank line
    // and inside the body.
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
    // Stops one byte short, as the last byte is the one that must complete the request.
    for (qsizetype i = 0; i + 1 < request.size(); ++i)
        QCOMPARE(reader.append(request.mid(i, 1)), Status::NeedMore);
    QCOMPARE(reader.append(request.right(1)), Status::Complete);
    QCOMPARE(reader.body(), expectedBody);
}

void TestHttpRequestReader::parseHeaders_data()
{
    // The header text as parseHeaders takes it, without the blank line that ends it on the wire.
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("origin");
    // The -1 in the refused rows is never compared, since the test returns before it reads the
    // fields.
    QTest::addColumn<qint64>("contentLength");

    QTest::newRow("plain") << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 12") << true << "POST"
                           << "/mcp"
                           << "" << qint64(12);
    // The line is cut at each single blank, giving POST, an empty part, /mcp and HTTP/1.1, and the
    // second part is the path.
    QTest::newRow("two blanks give an empty path") << QByteArray("POST  /mcp HTTP/1.1") << true << "POST"
                                                   << ""
                                                   << "" << qint64(0);
    QTest::newRow("query string stays in the path") << QByteArray("POST /mcp?x=1 HTTP/1.1") << true << "POST"
                                                    << "/mcp?x=1"
                                                    << "" << qint64(0);
    // Three parts are enough and a fourth is ignored. The path keeps its case.
    QTest::newRow("protocol version not examined") << QByteArray("GET /MCP HTTP/1.0 extra") << true << "GET"
                                                   << "/MCP"
                                                   << "" << qint64(0);
    QTest::newRow("surrounding white space of the request line")
        << QByteArray("  \tGET /mcp HTTP/1.1 \r\n") << true << "GET"
        << "/mcp"
        << "" << qint64(0);
    // A request line of two parts refuses the whole block, however good the headers after it.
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
    // Names match in any case and values lose the blanks around them, but the value's own case
    // stays.
    QTest::newRow("names in any case, blanks around names and values")
        << QByteArray("POST /mcp HTTP/1.1\r\n  CONTENT-length  :   7  \r\noRiGiN:  HTTP://LocalHost:3000 ")
        << true << "POST"
        << "/mcp"
        << "HTTP://LocalHost:3000" << qint64(7);
    QTest::newRow("negative length counts as none")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: -5") << true << "POST"
        << "/mcp"
        << "" << qint64(0);
    // The value must be a number as a whole; 12abc is not read as 12.
    QTest::newRow("length that is not a number counts as none")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 12abc") << true << "POST"
        << "/mcp"
        << "" << qint64(0);
    // 9 replaces 5, and the x that follows is dropped without resetting the length to 0.
    QTest::newRow("last accepted length wins")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 9\r\nContent-Length: x")
        << true << "POST"
        << "/mcp"
        << "" << qint64(9);
    // An empty name, a missing colon and an empty line are each passed over and parsing goes on,
    // so the Origin after them is still found. No blank is needed after the colon.
    QTest::newRow("lines without a usable colon are skipped")
        << QByteArray("POST /mcp HTTP/1.1\r\n: 3\r\nContent-Length 8\r\n\r\nOrigin:http://127.0.0.1") << true
        << "POST"
        << "/mcp"
        << "http://127.0.0.1" << qint64(0);
    QTest::newRow("value keeps later colons")
        << QByteArray("GET / HTTP/1.1\r\nOrigin: https://localhost:8443") << true << "GET"
        << "/"
        << "https://localhost:8443" << qint64(0);
    // Held at the largest qint64 instead of counting as none, so that append() can still refuse it
    // as too large.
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
    // QTEST fetches the expected value from the column of that name and compares it with the first
    // argument.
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
    // The host must match to its end; comparing only the start of the text would let this one and
    // the two below through.
    QTest::newRow("host goes on with more labels") << "http://localhost.example.com" << false;
    QTest::newRow("host with a suffix") << "http://localhostx" << false;
    QTest::newRow("127 address with more labels") << "http://127.0.0.1.example.com" << false;
    QTest::newRow("colon without port") << "http://localhost:" << false;
    QTest::newRow("port that is not decimal") << "http://localhost:80a" << false;
    QTest::newRow("path after host") << "http://localhost/" << false;
    // The host is localhost here, but user info before it is refused all the same.
    QTest::newRow("user info") << "http://evil@localhost" << false;
    QTest::newRow("null") << "null" << false;
    QTest::newRow("other scheme") << "ftp://localhost" << false;
    QTest::newRow("ipv6 loopback") << "http://[::1]" << false;
    QTest::newRow("remote host") << "https://example.com" << false;
    // In many regular expression dialects a plain $ also matches before a final line feed, so this
    // row needs the end matched strictly.
    QTest::newRow("trailing line feed") << "http://localhost\n" << false;
}

void TestHttpRequestReader::allowedOrigin()
{
    QFETCH(QString, origin);
    QTEST(HttpRequestReader::isAllowedOrigin(origin), "allowed");
}

void TestHttpRequestReader::verdicts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Status>("verdict");

    // The filler is what the limit leaves after 19 bytes of request line with its line end and 8
    // bytes of "X-Fill: ", so limit - 27 letters.
    const QByteArray maxHeaderLine =
        "X-Fill: " +
        QByteArray(ResourceLimits::maxHeaderBlockBytes - QByteArray("GET /mcp HTTP/1.1\r\nX-Fill: ").size(),
                   'a');
    const QByteArray blockAtBound = "GET /mcp HTTP/1.1\r\n" + maxHeaderLine;
    // Were the sum off, the rows at the bound and one byte over would test some other length.
    QVERIFY(blockAtBound.size() == ResourceLimits::maxHeaderBlockBytes);

    QTest::newRow("complete") << QByteArray("GET /mcp HTTP/1.1\r\n\r\n") << Status::Complete;
    QTest::newRow("bad request line") << QByteArray("GARBAGE\r\n\r\n") << Status::BadRequest;
    // None of the 50 body bytes are given: the origin is judged as soon as the headers are
    // complete, without waiting for the body.
    QTest::newRow("forbidden origin before the body")
        << QByteArray("POST /mcp HTTP/1.1\r\nOrigin: null\r\nContent-Length: 50\r\n\r\n")
        << Status::ForbiddenOrigin;
    // An Origin without a value is let through, while the text null in the row above is refused.
    QTest::newRow("empty origin accepted")
        << QByteArray("POST /mcp HTTP/1.1\r\nOrigin:\r\nContent-Length: 2\r\n\r\n{}") << Status::Complete;
    QTest::newRow("body still missing")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789") << Status::NeedMore;
    // The four bytes of the blank line do not count towards the block.
    QTest::newRow("header block at the bound") << blockAtBound + "\r\n\r\n" << Status::Complete;
    QTest::newRow("header block one byte over") << blockAtBound + "a\r\n\r\n" << Status::HeaderTooLarge;
    // The bound itself is allowed. NeedMore shows that the length was accepted, since no body
    // follows.
    QTest::newRow("length at the bound waits for the body")
        << "POST /mcp HTTP/1.1\r\nContent-Length: " + QByteArray::number(ResourceLimits::maxBodyBytes) +
               "\r\n\r\n"
        << Status::NeedMore;
    QTest::newRow("length over the bound")
        << "POST /mcp HTTP/1.1\r\nContent-Length: " + QByteArray::number(ResourceLimits::maxBodyBytes + 1) +
               "\r\n\r\n"
        << Status::PayloadTooLarge;
    // The length has to be kept in 64 bits; cut to 32 bits, 5000000000 would read as 705032704.
    QTest::newRow("length beyond 32 bits")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 5000000000\r\n\r\n") << Status::PayloadTooLarge;
    // Counted as no length, this request would be complete with an empty body.
    QTest::newRow("length beyond any integer")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 123456789012345678901234567890\r\n\r\n")
        << Status::PayloadTooLarge;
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
    // The block is now exactly as long as allowed, and may still be ended by a blank line.
    QCOMPARE(reader.append(QByteArray(ResourceLimits::maxHeaderBlockBytes - start.size(), 'a')),
             Status::NeedMore);
    QCOMPARE(reader.append("\r\n\r"), Status::NeedMore);
    QCOMPARE(reader.append("\n"), Status::Complete); // block exactly at the bound

    HttpRequestReader overflowing;
    // The last three bytes here are letters and cannot start a blank line, yet the reader still
    // waits: it goes by the length alone.
    QCOMPARE(
        overflowing.append(start + QByteArray(ResourceLimits::maxHeaderBlockBytes - start.size() + 3, 'a')),
        Status::NeedMore);
    // With limit + 4 bytes and no blank line, the block is over the bound whatever comes next.
    QCOMPARE(overflowing.append("a"), Status::HeaderTooLarge);
    QCOMPARE(overflowing.append("\r\n\r\n"), Status::Finished);
}

void TestHttpRequestReader::laterBytesAreNotLookedAt()
{
    HttpRequestReader reader;
    // The second request arrives in the same call and must change neither the verdict nor the
    // body.
    QCOMPARE(reader.append("POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}GET / HTTP/1.1\r\n\r\n"),
             Status::Complete);
    QCOMPARE(reader.body(), QByteArray("{}"));
    // Finished, not BadRequest: the new bytes are not parsed, so the first request's method and
    // body stay as they were.
    QCOMPARE(reader.append("GARBAGE\r\n\r\n"), Status::Finished);
    QCOMPARE(reader.method(), QString("POST"));
    QCOMPARE(reader.body(), QByteArray("{}"));

    // A refusal is as final as a completed request; a good request afterwards does not revive the
    // reader.
    HttpRequestReader refused;
    QCOMPARE(refused.append("BAD\r\n\r\n"), Status::BadRequest);
    QCOMPARE(refused.append("GET /mcp HTTP/1.1\r\n\r\n"), Status::Finished);
}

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
    // The unfinished POS is handed back as it came, with no verdict on it.
    QTest::newRow("part of the next request, no body")
        << QByteArray("GET /a HTTP/1.1\r\nCONNECTION:  Keep-Alive \r\n\r\nPOS") << QByteArray("POS")
        << QByteArray("Keep-Alive");
    // header() gives the first of repeated headers, whereas for Content-Length the last accepted
    // one counts.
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
    // Asked for only after Complete, when the end of the body is known.
    QTEST(reader.bytesAfterRequest(), "after");
    QTEST(reader.header("connection"), "connection");
}

QTEST_GUILESS_MAIN(TestHttpRequestReader)
#include "tst_http_request_reader.moc"
