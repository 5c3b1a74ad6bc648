/*
 * Feeds canned HTTP answers to ConfigHttpResponseReader and checks the failure, state, status,
 * body, keep-alive flag and memory charge it reports. The first table covers framing, malformed
 * input and the byte bounds; the later tests compare the charge with one worked out separately
 * through JsonParseCost and MemoryBudget. Each check runs once with the bytes whole and once byte
 * by byte, with a new reader per answer, so parsing that depends on where a read happens to end is
 * caught. Where the end of the connection ends the body, connectionClosed() has to follow the last
 * feed().
 */
#include "configclient/ConfigHttpResponseReader.h"

#include "budget/MemoryBudget.h"

#include <QtTest>

#include <memory>

using State = ConfigHttpResponseReader::State;
using Failure = ConfigHttpResponseReader::Failure;

// Lets Failure be a column of a test table, whose values are stored and fetched by meta type.
Q_DECLARE_METATYPE(Failure)

class TestConfigHttpResponseReader : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data: that one fills the table
    // first, then the test runs once per row. Renaming one without the other breaks the pair, and
    // QFETCH finds no data.
    void answers_data();
    void answers();
    void chargeBoundsTheBody_data();
    void chargeBoundsTheBody();
    void aRepeatedBodyIsChargedAsAScannedOne();
};

void TestConfigHttpResponseReader::answers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("peerCloses"); // the connection ends after the bytes
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("status");
    // Rows that fail expect an empty body and no keep-alive, even when part of the body had
    // already arrived.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("keepAlive");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    QTest::newRow("length") << ok + "Content-Length: 5\r\n\r\nhello" << false << Failure::None << 200
                            << QByteArray("hello") << true;
    QTest::newRow("bare line ends and odd header case")
        << QByteArray("HTTP/1.1 200 OK\ncontent-LENGTH:  2 \n\nhi") << false << Failure::None << 200
        << QByteArray("hi") << true;
    QTest::newRow("no reason phrase") << QByteArray("HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n") << false
                                      << Failure::None << 404 << QByteArray() << true;
    // The size A is hexadecimal for the 10 bytes of "lo, world!", so 3 + 10 gives a body of 13,
    // within the bound of 16. The extension after the semicolon and the trailer field must leave
    // no trace in the body.
    QTest::newRow("chunks, extension, trailer")
        << ok + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nhel\r\nA\r\nlo, world!\r\n0\r\nX-T: 1\r\n\r\n"
        << false << Failure::None << 200 << QByteArray("hello, world!") << true;
    // The 100 answer has a header but no body and must not end the reading: the status expected is
    // that of the 200 answer behind it.
    QTest::newRow("interim answer first")
        << "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 1\r\n\r\nx" << false << Failure::None
        << 200 << QByteArray("x") << true;
    QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << Failure::None
                                << 204 << QByteArray() << true;
    QTest::newRow("connection close") << ok + "Connection: close\r\nContent-Length: 1\r\n\r\nx" << false
                                      << Failure::None << 200 << QByteArray("x") << false;
    // Persistence depends on the version: 1.1 keeps the connection unless told to close, 1.0
    // closes it unless keep-alive is asked for, as in the next row.
    QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx") << false
                              << Failure::None << 200 << QByteArray("x") << false;
    QTest::newRow("HTTP/1.0 keep-alive")
        << QByteArray("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx") << false
        << Failure::None << 200 << QByteArray("x") << true;
    // With neither a length nor chunks the body ends where the connection does. Such an answer is
    // complete only after connectionClosed(), and the connection cannot be used again.
    QTest::newRow("until close") << ok + "\r\nall of it" << true << Failure::None << 200
                                 << QByteArray("all of it") << false;
    // Four of the nine declared bytes arrive. The status line had been read in full, so the status
    // stays 200 although the answer fails.
    QTest::newRow("closed in body") << ok + "Content-Length: 9\r\n\r\nhalf" << true << Failure::Closed << 200
                                    << QByteArray() << false;
    QTest::newRow("closed in chunks") << ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel" << true
                                      << Failure::Closed << 200 << QByteArray() << false;
    // The 0 for the status means that none is checked, see answers().
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << false << Failure::Malformed << 0
                              << QByteArray() << false;
    // The digits are read as decimal, so 020 is kept as 20 and then refused for being below 100.
    QTest::newRow("status below 100") << QByteArray("HTTP/1.1 020 OK\r\nContent-Length: 0\r\n\r\n") << false
                                      << Failure::Malformed << 20 << QByteArray() << false;
    QTest::newRow("two lengths") << ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxx" << false
                                 << Failure::Malformed << 200 << QByteArray() << false;
    QTest::newRow("negative length") << ok + "Content-Length: -1\r\n\r\n"
                                     << false << Failure::Malformed << 200 << QByteArray() << false;
    QTest::newRow("bad chunk size") << ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"
                                    << false << Failure::Malformed << 200 << QByteArray() << false;
    QTest::newRow("unknown coding") << ok + "Transfer-Encoding: gzip\r\n\r\n"
                                    << false << Failure::Malformed << 200 << QByteArray() << false;
    // 00A is 10 once the leading zeros are dropped, the length of the digits that follow.
    QTest::newRow("size in upper case, leading zero, blank before an extension")
        << ok + "Transfer-Encoding: chunked\r\n\r\n00A ;x\r\n0123456789\r\n0\r\n\r\n"
        << false << Failure::None << 200 << QByteArray("0123456789") << true;
    // Chunk sizes are hexadecimal digits and nothing else.
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    QTest::newRow("chunk size with a sign") << chunked + "+5\r\nhello\r\n0\r\n\r\n"
                                            << false << Failure::Malformed << 200 << QByteArray() << false;
    QTest::newRow("chunk size with 0x") << chunked + "0x5\r\nhello\r\n0\r\n\r\n"
                                        << false << Failure::Malformed << 200 << QByteArray() << false;
    QTest::newRow("blank inside a chunk size") << chunked + "1 0\r\n"
                                               << false << Failure::Malformed << 200 << QByteArray() << false;
    QTest::newRow("blank before a chunk size") << chunked + " 5\r\nhello\r\n0\r\n\r\n"
                                               << false << Failure::Malformed << 200 << QByteArray() << false;
    // One followed by 15 zeros is 16 to the power of 15, or 2 to the power of 60. The digits are
    // well formed, so the failure expected is the size bound and not Malformed, and the number
    // must not wrap round to a small one on the way.
    QTest::newRow("chunk size beyond 60 bits")
        << chunked + "1000000000000000\r\n"
        << false << Failure::BodyTooLarge << 200 << QByteArray() << false;
    // Codings other than chunked would need decoders the client does not have.
    QTest::newRow("coding under chunked") << ok + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"
                                          << false << Failure::Malformed << 200 << QByteArray() << false;
    // Written tightly to fit the header bound: 14 + 21 + 27 + 2 is exactly 64 bytes. With the
    // usual status line and a blank after each colon it would be 69, and the header bound could
    // fail it before the codings are looked at.
    QTest::newRow("coding in a field of its own")
        << QByteArray("HTTP/1.1 200\r\nTransfer-Encoding:x\r\nTransfer-Encoding:chunked\r\n\r\n0\r\n\r\n")
        << false << Failure::Malformed << 200 << QByteArray() << false;
    QTest::newRow("identity") << ok + "Transfer-Encoding: identity\r\n\r\nx" << true << Failure::Malformed
                              << 200 << QByteArray() << false;
    QTest::newRow("chunked not last") << ok + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"
                                      << false << Failure::Malformed << 200 << QByteArray() << false;
    // Bounds below: 64 header bytes, 16 body bytes.
    QTest::newRow("header over the bound")
        << ok + "X-Filler: " + QByteArray(60, 'f') + "\r\n\r\n"
        << false << Failure::HeaderTooLarge << 200 << QByteArray() << false;
    // No body byte is sent: the declared 17 is enough to fail against the bound of 16.
    QTest::newRow("declared length over the bound")
        << ok + "Content-Length: 17\r\n\r\n"
        << false << Failure::BodyTooLarge << 200 << QByteArray() << false;
    // Each chunk fits by itself, but 9 + 9 is 18. The data of the second chunk is never sent, so
    // its size line has to be what fails.
    QTest::newRow("chunks over the bound") << ok + "Transfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n9\r\n"
                                           << false << Failure::BodyTooLarge << 200 << QByteArray() << false;
    // Nothing announces the length here, so the 17th byte itself passes the bound. The connection
    // stays open, which shows that the failure does not wait for its end.
    QTest::newRow("until close over the bound") << ok + "\r\n" + QByteArray(17, 'x') << false
                                                << Failure::BodyTooLarge << 200 << QByteArray() << false;
}

// Every answer reads the same whether it arrives whole or one byte at a time.
void TestConfigHttpResponseReader::answers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, peerCloses);
    QFETCH(Failure, failure);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, keepAlive);

    for (const bool byteByByte : {false, true}) {
        ConfigHttpResponseReader reader(64, 16);
        if (byteByByte) {
            // The loop does not stop at a failure, so the bytes after it also check that feeding a
            // failed reader leaves the first failure in place.
            for (const char c : bytes)
                reader.feed(&c, 1);
        } else {
            reader.feed(bytes);
        }
        if (peerCloses)
            reader.connectionClosed();
        QCOMPARE(reader.failure(), failure);
        // Done or Failed is the only outcome accepted, so an answer still waiting for more bytes
        // fails the test.
        QCOMPARE(reader.state(), failure == Failure::None ? State::Done : State::Failed);
        if (status != 0)
            QCOMPARE(reader.status(), status);
        QCOMPARE(reader.body(), body);
        QCOMPARE(reader.keepAlive(), keepAlive);
    }
}

void TestConfigHttpResponseReader::chargeBoundsTheBody_data()
{
    QTest::addColumn<QByteArray>("framing"); // the answer before its body
    QTest::addColumn<bool>("peerCloses");

    // Each framing stops right where the body starts. The chunk size 21 is hexadecimal for 33, so
    // both it and the Content-Length must change if the length of the bodies does.
    QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 33\r\n\r\n") << false;
    QTest::newRow("chunks") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n21\r\n")
                            << false;
    QTest::newRow("until close") << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << true;
}

// Two bodies of the same 33 bytes: one of small values, which would cost many
// times its bytes once parsed and answered, and one long string. With the
// bound between their charges, only the first fails, and as soon as the bound
// is passed, whether the body arrives whole or byte by byte.
void TestConfigHttpResponseReader::chargeBoundsTheBody()
{
    QFETCH(QByteArray, framing);
    QFETCH(bool, peerCloses);

    // Eight values of 3 bytes, 7 commas and 2 brackets make 33; below, 31 letters and 2 quotes
    // make the same.
    const QByteArray costly = "[[0],[0],[0],[0],[0],[0],[0],[0]]";
    const QByteArray cheap = "\"" + QByteArray(31, 'x') + "\"";
    QCOMPARE(costly.size(), 33);
    QCOMPARE(cheap.size(), 33);
    const auto chargeOf = [](const QByteArray &body) {
        JsonParseCost cost;
        cost.feed(body);
        return MemoryBudget::answerCharge(body.size(), cost);
    };
    // The midpoint is derived from the charges instead of written as a number, so it moves along
    // when the cost formula changes. The check after it makes sure that the two charges are far
    // enough apart for a bound strictly between them.
    const qint64 bound = (chargeOf(costly) + chargeOf(cheap)) / 2;
    QVERIFY(chargeOf(cheap) < bound && bound < chargeOf(costly));
    const QByteArray end = framing.contains("chunked") ? QByteArray("\r\n0\r\n\r\n") : QByteArray();

    for (const bool byteByByte : {false, true}) {
        for (const QByteArray &body : {cheap, costly}) {
            // Both byte bounds are far above these answers, which leaves the charge as the one
            // bound that can be passed.
            ConfigHttpResponseReader reader(1024, 1024, bound);
            const QByteArray bytes = framing + body + end;
            qsizetype fed = 0;
            // Whole, the step is the full size and the loop runs once. Byte by byte, the step is
            // taken before the next check for failure, so `fed` counts the byte that caused the
            // failure too.
            for (; fed < bytes.size() && !reader.hasFailed(); fed += byteByByte ? 1 : bytes.size())
                reader.feed(bytes.mid(fed, byteByByte ? 1 : bytes.size()));
            if (peerCloses && !reader.hasFailed())
                reader.connectionClosed();
            if (body == cheap) {
                QCOMPARE(reader.failure(), Failure::None);
                QCOMPARE(reader.body(), cheap);
                QCOMPARE(reader.bodyCharge(), chargeOf(cheap));
            } else {
                QCOMPARE(reader.failure(), Failure::BodyTooCostly);
                QVERIFY(reader.body().isEmpty());
                if (byteByByte) // it stopped where the bound was passed, not at the end
                    QVERIFY(fed < framing.size() + body.size());
            }
        }
    }
}

// The main application answers the same configuration again and again; such
// a body is compared with the last one instead of being scanned. Whatever
// follows, the charge is the one a scan gives: the same body, a body that
// differs after a long common start, one that stops short, one that goes on.
void TestConfigHttpResponseReader::aRepeatedBodyIsChargedAsAScannedOne()
{
    const QByteArray first = R"({"layers":[{"a":1},{"b":"two"}],"style":"Sunset"})";
    // The order matters, as each body is read right after the one before it. The list starts with
    // a repeat of the body read just before the loop and ends with `first` coming back after a
    // different one. The third body breaks off inside a string and the fourth goes on after the
    // closing brace; neither is valid JSON, yet both must be charged as a scan would.
    const QByteArray followers[] = {
        first,
        R"({"layers":[{"a":1},{"b":"two"}],"style":[[0],[0],[0],[0]]})",
        R"({"layers":[{"a":1},{"b":"tw)",
        first + R"(,[[[[[[]]]]]])",
        first,
    };
    const auto chargeOf = [](const QByteArray &body) {
        JsonParseCost cost;
        cost.feed(body);
        return MemoryBudget::answerCharge(body.size(), cost);
    };
    const auto read = [](const QByteArray &body, bool byteByByte) {
        // Every body gets a new reader, so whatever is remembered of the last body has to outlive
        // the reader that took it in. No charge bound is passed, since the charge is only read off
        // here.
        auto reader = std::make_unique<ConfigHttpResponseReader>(1024, 1024);
        const QByteArray bytes =
            "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        for (qsizetype at = 0; at < bytes.size(); at += byteByByte ? 1 : bytes.size())
            reader->feed(bytes.mid(at, byteByByte ? 1 : bytes.size()));
        return reader;
    };
    for (const bool byteByByte : {false, true}) {
        QCOMPARE(read(first, byteByByte)->bodyCharge(), chargeOf(first));
        for (const QByteArray &body : followers) {
            const auto reader = read(body, byteByByte);
            // Done means that the declared number of bytes has arrived. It says nothing about the
            // JSON, which is cut short in one of these bodies.
            QVERIFY(reader->isDone());
            QCOMPARE(reader->body(), body);
            QCOMPARE(reader->bodyCharge(), chargeOf(body));
        }
    }
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included after
// the class because it needs the full definition, which exists in this source file alone.
QTEST_GUILESS_MAIN(TestConfigHttpResponseReader)
#include "tst_config_http_response_reader.moc"
