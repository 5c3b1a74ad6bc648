/*
 * Tests the simulator of the main application, both as a MainAppSim object inside the test and as
 * a separate program started through MainAppSimProcess or QProcess. The in-process tests cover
 * patch merging, the sample state, delayed answers, several requests on one connection and the
 * bound on connections. Those working on raw sockets gather bytes as they arrive and let
 * responseStatuses() decide how many whole answers they hold. The process tests cover loading and
 * saving a file, the control calls and refused starts. Waits for an answer keep the event loop
 * running, which the simulator's sockets need to make progress.
 */
#include "LayerIds.h"
#include "MainAppSim.h"
#include "MainAppSimProcess.h"
#include "TestLimits.h"
#include "config/ConfigExposer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Text that does not parse gives an empty object without any error, so a typing mistake in a row's
// JSON acts like {}.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// A file that cannot be opened and one that does not parse both give an empty object, so a
// comparison with non-empty expected content fails in either case.
QJsonObject readJsonFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// True only if every byte was accepted. The file is closed, and so flushed, when the function
// returns, before the caller hands the path to another process.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The status of every whole response in `bytes`, in order; each must be
// framed by its Content-Length. Stops at the first incomplete one.
QList<int> responseStatuses(const QByteArray &bytes)
{
    QList<int> statuses;
    qsizetype at = 0;
    while (true) {
        const qsizetype headerEnd = bytes.indexOf("\r\n\r\n", at);
        if (headerEnd < 0)
            return statuses;
        const QList<QByteArray> lines = bytes.mid(at, headerEnd - at).split('\n');
        // Minus one stands for "no Content-Length seen", which must stay distinct from a valid
        // length of 0.
        qint64 length = -1;
        for (const QByteArray &line : lines) {
            // Header names are case-insensitive, hence the lowering. The prefix is 15 characters
            // long, and trimmed() also removes the '\r' that splitting at '\n' leaves behind.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line "\r\n\r\n". With headerEnd at 40 and a length of 2, the response
        // is whole once 46 bytes are there; with fewer, the caller has to gather more and ask
        // again.
        if (length < 0 || bytes.size() < headerEnd + 4 + length)
            return statuses;
        // The status is the second word of the first line: "HTTP/1.1 200 OK" gives 200.
        statuses << lines.first().split(' ').value(1).toInt();
        at = headerEnd + 4 + length;
    }
}

} // namespace

class TestMainAppSim : public QObject
{
    Q_OBJECT

private slots:
    void deepMerge_data();
    void deepMerge();
    void sampleHoldsEveryLayer();
    void delayedAnswerDoesNotHoldUpOthers();
    void keepAlive_data();
    void keepAlive();
    void connectionsAreBounded();
    void processServesFileAndSavesChanges();
    void processControlEndpoint();
    void processRefusesBadStart_data();
    void processRefusesBadStart();
};

void TestMainAppSim::deepMerge_data()
{
    QTest::addColumn<QJsonObject>("target");
    QTest::addColumn<QJsonObject>("patch");
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("nested objects merge")
        << object(R"({"a": {"b": 1, "c": {"d": 2, "e": 3}}})") << object(R"({"a": {"c": {"d": 9}}})")
        << object(R"({"a": {"b": 1, "c": {"d": 9, "e": 3}}})");
    // Arrays are not merged by position: [1, 2, 3] patched with [4] becomes [4], not [4, 2, 3].
    QTest::newRow("arrays replace") << object(R"({"a": [1, 2, 3]})") << object(R"({"a": [4]})")
                                    << object(R"({"a": [4]})");
    QTest::newRow("object replaces scalar")
        << object(R"({"a": 1})") << object(R"({"a": {"b": 2}})") << object(R"({"a": {"b": 2}})");
    QTest::newRow("scalar replaces object")
        << object(R"({"a": {"b": 2}})") << object(R"({"a": false})") << object(R"({"a": false})");
    // A null in the patch is kept as a value. This differs from JSON Merge Patch, where null
    // removes the member.
    QTest::newRow("null is stored") << object(R"({"a": 1})") << object(R"({"a": null})")
                                    << object(R"({"a": null})");
    QTest::newRow("new members added")
        << object(R"({"a": 1})") << object(R"({"b": {"c": 2}})") << object(R"({"a": 1, "b": {"c": 2}})");
    // An empty object merges as "no change" and does not clear the object it meets.
    QTest::newRow("empty patch") << object(R"({"a": {"b": 1}})") << object(R"({"a": {}})")
                                 << object(R"({"a": {"b": 1}})");
}

void TestMainAppSim::deepMerge()
{
    QFETCH(QJsonObject, target);
    QFETCH(QJsonObject, patch);
    QFETCH(QJsonObject, expected);
    // Merges in place. QFETCH made target a local copy, so the data row itself is not altered.
    ConfigExposer::mergeInto(target, patch);
    QCOMPARE(target, expected);
}

void TestMainAppSim::sampleHoldsEveryLayer()
{
    const QJsonObject sample = MainAppSim::sampleState();
    const QJsonObject elements = sample.value("elements").toObject();
    for (const QString &path : LayerIds::all) {
        const QStringList parts = path.split('.');
        // A missing layer gives an empty object at either step, so the check below fails with the
        // id as its message instead of going wrong earlier.
        QJsonObject layer = elements.value(parts.first()).toObject();
        if (parts.size() == 2)
            layer = layer.value(parts.at(1)).toObject();
        QVERIFY2(layer.value("visible").isBool(), qPrintable(path));
    }
    QCOMPARE(sample.value("layerOrder").toArray().size(), 9);
    const QJsonObject artist = sample.value("artist").toObject();
    QVERIFY(artist.value("artists").toArray().size() >= 2);
    QVERIFY(!artist.value("defaultArtist").toObject().isEmpty());
    for (const char *key : {"currentImageFile", "currentVideoFile", "currentAvatarFile", "defaultColor"})
        QVERIFY2(sample.value("visualization").toObject().value(key).isString(), key);
    QVERIFY(sample.value("currentStyle").isString());
}

void TestMainAppSim::delayedAnswerDoesNotHoldUpOthers()
{
    MainAppSim sim;
    QVERIFY(sim.listenOnLoopback());
    // Only POST answers are held, for 60 seconds. That is far beyond the 10 seconds allowed for
    // the GET, so a GET that had to queue behind the POST would fail the test.
    sim.setBehaviour({60000, 0, false, {}, "POST"});

    // The replies are declared after the manager, so they are deleted before it; as their parent
    // it would otherwise delete them first and leave the scoped pointers dangling.
    QNetworkAccessManager manager;
    QNetworkRequest post(sim.baseUrl().resolved(QUrl("/config")));
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QScopedPointer<QNetworkReply> slow(manager.post(post, R"({"currentStyle": "Slow"})"));
    QSignalSpy posted(&sim, &MainAppSim::requestRecorded);
    // The GET may be sent only once the POST has arrived. Otherwise it could be answered first,
    // and the test would show nothing about waiting.
    QVERIFY(posted.wait(5000));

    QScopedPointer<QNetworkReply> quick(
        manager.get(QNetworkRequest(sim.baseUrl().resolved(QUrl("/config")))));
    QTRY_VERIFY_WITH_TIMEOUT(quick->isFinished(), 10000);
    QVERIFY(!slow->isFinished());
    QCOMPARE(quick->error(), QNetworkReply::NoError);
    // The patch itself was applied when it arrived; only its answer waits.
    QCOMPARE(QJsonDocument::fromJson(quick->readAll()).object().value("currentStyle").toString(),
             QStringLiteral("Slow"));
    // The answer is still being held, so the request is dropped here instead of waited for.
    slow->abort();
}

void TestMainAppSim::keepAlive_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("byteByByte");
    QTest::addColumn<int>("getDelayMs");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("closed");

    const QByteArray get = "GET /config HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray missing = "GET /nowhere HTTP/1.1\r\n\r\n";
    // The body is valid JSON but not an object, so it earns a 400. Its length is still known, so
    // the next request can be found and the connection stays usable.
    const QByteArray badPatch = "POST /config HTTP/1.1\r\nContent-Length: 2\r\n\r\n[]";
    // The Connection header is a comma-separated list compared without regard to case, so Close
    // counts even after keep-alive.
    const QByteArray closing = "GET /config HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n";

    QTest::newRow("three requests in one write, answered in order")
        << get + missing + badPatch << false << 0 << QList<int>{200, 404, 400} << false;
    QTest::newRow("one byte at a time")
        << get + badPatch + missing << true << 0 << QList<int>{200, 400, 404} << false;
    // The first answer is held for 300 ms. Answers carry no request id in HTTP/1.1, so the 404 may
    // not overtake the 200.
    QTest::newRow("a delayed answer holds back the next on its connection")
        << get + missing << false << 300 << QList<int>{200, 404} << false;
    // Two requests are sent but one status is expected: whatever follows a closing request on the
    // same connection is not answered.
    QTest::newRow("Connection: close ends it after the answer")
        << closing + missing << false << 0 << QList<int>{200} << true;
    QTest::newRow("Connection: close on a delayed answer")
        << closing << false << 300 << QList<int>{200} << true;
    // After a line that is no request there is no reliable start for the next one, so the valid
    // GET behind it goes unanswered and the connection ends.
    QTest::newRow("unusable request line")
        << QByteArray("NONSENSE\r\n\r\n") + get << false << 0 << QList<int>{400} << true;
    // No body is sent at all. The announced length alone must bring the 413, before any attempt to
    // gather that much.
    QTest::newRow("body above the bound")
        << QByteArray("POST /config HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n") << false << 0
        << QList<int>{413} << true;
}

// Raw bytes over one connection: several requests, each answer framed by its
// Content-Length and in the order asked; a kept connection still serves
// another request afterwards, a closed one is closed by the stand-in.
void TestMainAppSim::keepAlive()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, byteByByte);
    QFETCH(int, getDelayMs);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, closed);

    MainAppSim sim;
    QVERIFY(sim.listenOnLoopback());
    sim.setBehaviour({getDelayMs, 0, false, {}, "GET"});

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, sim.port());
    QVERIFY(socket.waitForConnected(5000));
    if (byteByByte) {
        for (char byte : input) {
            socket.write(&byte, 1);
            QVERIFY(socket.waitForBytesWritten(5000));
        }
    } else {
        socket.write(input);
    }

    QByteArray received;
    // Bytes are added up across polls, since readAll() empties the socket and an answer may come
    // in pieces. Using >= lets surplus answers through to the exact comparison below, which then
    // reports them.
    const auto answered = [&](qsizetype count) {
        received += socket.readAll();
        return responseStatuses(received).size() >= count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered(statuses.size()), 10000);
    QCOMPARE(responseStatuses(received), statuses);

    if (closed) {
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
        // Nothing after it was answered.
        received += socket.readAll();
        QCOMPARE(responseStatuses(received), statuses);
        return;
    }
    // Checks that the kept connection still works: for the first row the statuses become 200, 404,
    // 400 and then 200 for this empty patch.
    socket.write("POST /config HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    QTRY_VERIFY_WITH_TIMEOUT(answered(statuses.size() + 1), 10000);
    QCOMPARE(responseStatuses(received), statuses << 200);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
}

// Past the bound a new connection is closed unanswered; once one closes,
// there is room again.
void TestMainAppSim::connectionsAreBounded()
{
    // With a bound of two, the third connection is already one too many. The bound is in place
    // before the simulator exists.
    const TestLimits::Scope limits({{ResourceLimits::maxSimConnections, 2}});
    MainAppSim sim;
    QVERIFY(sim.listenOnLoopback());

    const auto served = [&sim](QTcpSocket &socket) {
        socket.write("GET /config HTTP/1.1\r\n\r\n");
        QByteArray received;
        const auto answered = [&] {
            received += socket.readAll();
            return responseStatuses(received) == QList<int>{200};
        };
        // Ends on an answer or on a disconnect, so a refused connection returns false at once and
        // does not use up the 10 seconds.
        const bool settled = QTest::qWaitFor(
            [&] { return answered() || socket.state() == QAbstractSocket::UnconnectedState; }, 10000);
        // Asked once more because the wait may have ended on the disconnect, with bytes still
        // unread. Repeating it is harmless, as received keeps what came before.
        return settled && answered();
    };
    QTcpSocket first;
    QTcpSocket second;
    QTcpSocket third;
    for (QTcpSocket *socket : {&first, &second}) {
        socket->connectToHost(QHostAddress::LocalHost, sim.port());
        QVERIFY(socket->waitForConnected(5000));
        // A completed connect only shows that the system accepted the connection. An answer shows
        // that the simulator has taken it on, so both places are filled before the third one
        // comes.
        QVERIFY(served(*socket));
    }
    third.connectToHost(QHostAddress::LocalHost, sim.port());
    // Connecting succeeds even past the bound, because the system completes the handshake; the
    // simulator can only close the connection afterwards.
    QVERIFY(third.waitForConnected(5000));
    third.write("GET /config HTTP/1.1\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(third.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(third.readAll(), QByteArray());

    first.disconnectFromHost();
    QTcpSocket fourth;
    // The simulator may not have noticed the first disconnect yet, so early attempts can still be
    // refused. abort() resets the socket, giving each attempt a new connection.
    QTRY_VERIFY_WITH_TIMEOUT((fourth.abort(), fourth.connectToHost(QHostAddress::LocalHost, sim.port()),
                              fourth.waitForConnected(5000) && served(fourth)),
                             10000);
    // The refusals must not have disturbed a connection that was already being served.
    QVERIFY(served(second));
}

void TestMainAppSim::processServesFileAndSavesChanges()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    QVERIFY(writeFile(path, R"({"currentStyle": "FromFile", "elements": {"maskView": {"visible": false}}})"));

    // QV_SIM_BINARY has to be defined by the build as a string literal with the program's path,
    // since QStringLiteral accepts nothing else.
    MainAppSimProcess sim(QStringLiteral(QV_SIM_BINARY));
    QString error;
    QVERIFY2(sim.start({"--config", path, "--save"}, &error), qPrintable(error));
    QVERIFY(sim.port() != 0);

    bool ok = false;
    QCOMPARE(sim.state(&ok).value("currentStyle").toString(), QStringLiteral("FromFile"));
    QVERIFY(ok);

    QNetworkAccessManager manager;
    QNetworkRequest post(sim.baseUrl().resolved(QUrl("/config")));
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The patch names only shape, so visible must keep the false read from the file, in the answer
    // and in the saved document.
    QScopedPointer<QNetworkReply> reply(
        manager.post(post, R"({"elements": {"maskView": {"shape": "star"}}})"));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    const QJsonObject answered = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonObject expected = object(
        R"({"currentStyle": "FromFile", "elements": {"maskView": {"visible": false, "shape": "star"}}})");
    QCOMPARE(answered, expected);
    // Read as soon as the answer is finished, without a retry: the program must have saved the
    // file before it completes the answer.
    QCOMPARE(readJsonFile(path), expected);
    // Written through a temporary file and renamed: nothing is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"state.json"});
}

void TestMainAppSim::processControlEndpoint()
{
    MainAppSimProcess sim(QStringLiteral(QV_SIM_BINARY));
    QString error;
    QVERIFY2(sim.start({}, &error), qPrintable(error));

    // Replaces the whole state instead of merging into it; the last check of this test expects
    // layerOrder to be the only member.
    QVERIFY(sim.setState(object(R"({"layerOrder": ["a"]})")));
    QVERIFY(sim.setBehaviour(object(R"({"status": 503, "body": "[]", "method": "GET"})")));

    QNetworkAccessManager manager;
    QScopedPointer<QNetworkReply> reply(
        manager.get(QNetworkRequest(sim.baseUrl().resolved(QUrl("/config")))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    // The configured status and body take the place of the normal answer, while the state behind
    // them stays as it was set.
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
    QCOMPARE(reply->readAll(), QByteArray("[]"));

    bool ok = false;
    const QJsonArray requests = sim.requests(&ok);
    QVERIFY(ok);
    // Only the GET counts. The two control calls made before it must not appear among the recorded
    // requests.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).toObject().value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(requests.at(0).toObject().value("path").toString(), QStringLiteral("/config"));

    QVERIFY(sim.clearRequests());
    // Comes after clearRequests(), so the count of 0 below also shows that this control call is
    // not recorded.
    QVERIFY(sim.setBehaviour({}));
    QCOMPARE(sim.requests().size(), 0);
    QCOMPARE(sim.state(), object(R"({"layerOrder": ["a"]})"));
}

void TestMainAppSim::processRefusesBadStart_data()
{
    QTest::addColumn<QByteArray>("fileContent");
    QTest::addColumn<QStringList>("extraArguments");

    QTest::newRow("invalid JSON") << QByteArray("{") << QStringList();
    QTest::newRow("array") << QByteArray("[]") << QStringList();
    // Empty content means that the test writes no file, so --config names a path that does not
    // exist.
    QTest::newRow("missing file") << QByteArray() << QStringList();
    QTest::newRow("save without file") << QByteArray() << QStringList{"--save"};
}

void TestMainAppSim::processRefusesBadStart()
{
    QFETCH(QByteArray, fileContent);
    QFETCH(QStringList, extraArguments);

    QTemporaryDir dir;
    QStringList arguments{"--port", "0"};
    // The row with --save leaves out --config entirely, so the program has nowhere to save to.
    if (extraArguments.isEmpty()) {
        const QString path = dir.filePath("state.json");
        if (!fileContent.isEmpty())
            QVERIFY(writeFile(path, fileContent));
        arguments << "--config" << path;
    }
    arguments << extraArguments;

    QProcess process;
    process.start(QStringLiteral(QV_SIM_BINARY), arguments);
    // A program that wrongly accepted the start would go on serving, and this wait would then time
    // out and fail.
    QVERIFY(process.waitForFinished(10000));
    // A crash can also give a non-zero code, so the program must first be shown to have ended by
    // itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    // A refused start prints nothing on standard output; the reason goes to standard error.
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(process.readAllStandardError().contains("[Sim]"));
}

QTEST_GUILESS_MAIN(TestMainAppSim)
#include "tst_main_app_sim.moc"
