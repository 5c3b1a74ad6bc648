#include "ConfigExposer.h"
#include "MainAppSim.h"
#include "MainAppSimProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonObject readJsonFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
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
    QTest::newRow("arrays replace") << object(R"({"a": [1, 2, 3]})") << object(R"({"a": [4]})")
                                    << object(R"({"a": [4]})");
    QTest::newRow("object replaces scalar")
        << object(R"({"a": 1})") << object(R"({"a": {"b": 2}})") << object(R"({"a": {"b": 2}})");
    QTest::newRow("scalar replaces object")
        << object(R"({"a": {"b": 2}})") << object(R"({"a": false})") << object(R"({"a": false})");
    QTest::newRow("null is stored") << object(R"({"a": 1})") << object(R"({"a": null})")
                                    << object(R"({"a": null})");
    QTest::newRow("new members added")
        << object(R"({"a": 1})") << object(R"({"b": {"c": 2}})") << object(R"({"a": 1, "b": {"c": 2}})");
    QTest::newRow("empty patch") << object(R"({"a": {"b": 1}})") << object(R"({"a": {}})")
                                 << object(R"({"a": {"b": 1}})");
}

void TestMainAppSim::deepMerge()
{
    QFETCH(QJsonObject, target);
    QFETCH(QJsonObject, patch);
    QFETCH(QJsonObject, expected);
    ConfigExposer::mergeInto(target, patch);
    QCOMPARE(target, expected);
}

void TestMainAppSim::sampleHoldsEveryLayer()
{
    const QJsonObject sample = MainAppSim::sampleState();
    const QJsonObject elements = sample.value("elements").toObject();
    const QStringList sublayerPaths{"imagesBackgroundView",
                                    "avatarsBackgroundView",
                                    "videoBackgroundView",
                                    "vinylDiscView",
                                    "lightingView",
                                    "waveFormView",
                                    "artistCardView",
                                    "marqueeTextView",
                                    "maskView",
                                    "waveFormView.waveformVisualizer",
                                    "waveFormView.particleWaveVisualizer",
                                    "waveFormView.analogWaveVisualizer",
                                    "waveFormView.spectrumVisualizer",
                                    "waveFormView.xyVisualizer",
                                    "lightingView.midi",
                                    "lightingView.particles",
                                    "lightingView.spotlights",
                                    "lightingView.strobes"};
    for (const QString &path : sublayerPaths) {
        const QStringList parts = path.split('.');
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
    sim.setBehaviour({60000, 0, false, {}, "POST"});

    QNetworkAccessManager manager;
    QNetworkRequest post(sim.baseUrl().resolved(QUrl("/config")));
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QScopedPointer<QNetworkReply> slow(manager.post(post, R"({"currentStyle": "Slow"})"));
    QSignalSpy posted(&sim, &MainAppSim::requestRecorded);
    QVERIFY(posted.wait(5000));

    QScopedPointer<QNetworkReply> quick(
        manager.get(QNetworkRequest(sim.baseUrl().resolved(QUrl("/config")))));
    QTRY_VERIFY_WITH_TIMEOUT(quick->isFinished(), 10000);
    QVERIFY(!slow->isFinished());
    QCOMPARE(quick->error(), QNetworkReply::NoError);
    // The patch itself was applied when it arrived; only its answer waits.
    QCOMPARE(QJsonDocument::fromJson(quick->readAll()).object().value("currentStyle").toString(),
             QStringLiteral("Slow"));
    slow->abort();
}

void TestMainAppSim::processServesFileAndSavesChanges()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    QVERIFY(writeFile(path, R"({"currentStyle": "FromFile", "elements": {"maskView": {"visible": false}}})"));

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
    QScopedPointer<QNetworkReply> reply(
        manager.post(post, R"({"elements": {"maskView": {"shape": "star"}}})"));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    const QJsonObject answered = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonObject expected = object(
        R"({"currentStyle": "FromFile", "elements": {"maskView": {"visible": false, "shape": "star"}}})");
    QCOMPARE(answered, expected);
    QCOMPARE(readJsonFile(path), expected);
    // Written through a temporary file and renamed: nothing is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"state.json"});
}

void TestMainAppSim::processControlEndpoint()
{
    MainAppSimProcess sim(QStringLiteral(QV_SIM_BINARY));
    QString error;
    QVERIFY2(sim.start({}, &error), qPrintable(error));

    QVERIFY(sim.setState(object(R"({"layerOrder": ["a"]})")));
    QVERIFY(sim.setBehaviour(object(R"({"status": 503, "body": "[]", "method": "GET"})")));

    QNetworkAccessManager manager;
    QScopedPointer<QNetworkReply> reply(
        manager.get(QNetworkRequest(sim.baseUrl().resolved(QUrl("/config")))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
    QCOMPARE(reply->readAll(), QByteArray("[]"));

    bool ok = false;
    const QJsonArray requests = sim.requests(&ok);
    QVERIFY(ok);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).toObject().value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(requests.at(0).toObject().value("path").toString(), QStringLiteral("/config"));

    QVERIFY(sim.clearRequests());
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
    QTest::newRow("missing file") << QByteArray() << QStringList();
    QTest::newRow("save without file") << QByteArray() << QStringList{"--save"};
}

void TestMainAppSim::processRefusesBadStart()
{
    QFETCH(QByteArray, fileContent);
    QFETCH(QStringList, extraArguments);

    QTemporaryDir dir;
    QStringList arguments{"--port", "0"};
    if (extraArguments.isEmpty()) {
        const QString path = dir.filePath("state.json");
        if (!fileContent.isEmpty())
            QVERIFY(writeFile(path, fileContent));
        arguments << "--config" << path;
    }
    arguments << extraArguments;

    QProcess process;
    process.start(QStringLiteral(QV_SIM_BINARY), arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(process.readAllStandardError().contains("[Sim]"));
}

QTEST_GUILESS_MAIN(TestMainAppSim)
#include "tst_main_app_sim.moc"
