// Wall time and peak memory of saving and loading a large DMX fixture list,
// against parsing, re-serialising and writing the same document with
// QJsonDocument alone. Each phase runs in its own child process so that its
// peak memory is its own.

#include "ChildPhase.h"
#include "config/ApplicationDirectory.h"
#include "dmx/DmxFixturesFile.h"
#include "dmx/DmxShowFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Builds the same rig for the same arguments, so runs stay comparable. Some values are
// deliberately untidy: two of three channels carry maxValue as the string "200" instead of a
// number, and roles in the subfixtures have stray spaces, which gives a normaliser work to do.
QJsonArray generateFixtures(int count, int channelsPerFixture)
{
    static const char *const roles[] = {"Dimmer", "Red", "Green", "Blue", "White", "Pan", "Tilt", "Strobe"};
    QJsonArray fixtures;
    for (int i = 0; i < count; ++i) {
        QJsonArray channels;
        for (int c = 0; c < channelsPerFixture; ++c) {
            // For c = 0, 3, 6 and so on maxValue is the number 255; for the others it is the
            // string "200". Roles repeat after eight channels, so channel 8 is "Dimmer" again.
            channels.append(QJsonObject{{"index", c},
                                        {"role", roles[c % 8]},
                                        {"label", QStringLiteral("Channel %1").arg(c + 1)},
                                        {"minValue", 0},
                                        {"maxValue", c % 3 == 0 ? 255 : QJsonValue(QStringLiteral("200"))}});
        }
        // startChannel wraps to stay within 1 to 512: with 48 channels, fixture 10 starts at 481
        // and fixture 11 at 528 % 512 + 1 = 17. screenZone runs from -1 to 8. channelCount equals
        // the length of the channels array.
        QJsonObject fixture{{"id", QStringLiteral("fixture-%1").arg(i)},
                            {"name", QStringLiteral("Bar %1").arg(i)},
                            {"manufacturer", "Acme"},
                            {"model", "PixelBar 48"},
                            {"deviceType", "LED Bar"},
                            {"universe", i / 10},
                            {"startChannel", (i * channelsPerFixture) % 512 + 1},
                            {"channelCount", channelsPerFixture},
                            {"capabilities", QJsonObject{{"rgb", true}, {"zones", 12}}},
                            {"screenZone", i % 10 - 1},
                            {"channels", channels},
                            {"movement", QJsonObject{{"enabled", i % 2 == 0}, {"speed", 1.5}}}};
        // Fixtures 0, 5, 10 and so on get twelve subfixtures of four channels each, starting at 1,
        // 5, up to 45, so they span channels 1 to 48 whatever channelsPerFixture is.
        if (i % 5 == 0) {
            QJsonArray subfixtures;
            for (int p = 0; p < 12; ++p)
                subfixtures.append(QJsonObject{{"startChannel", p * 4 + 1},
                                               {"channelCount", 4},
                                               {"roles", QJsonArray{" Red", "Green ", "Blue", "White"}}});
            fixture.insert("subfixtures", subfixtures);
        }
        // Multiples of ten are multiples of five too, so a fixture with a pixel layout also has
        // subfixtures. Dimensions and coordinates have two entries here, not three.
        if (i % 10 == 0) {
            QJsonArray mapping;
            for (int p = 0; p < 12; ++p)
                mapping.append(QJsonObject{{"pixelIndex", p}, {"coord", QJsonArray{p, 0}}});
            fixture.insert("pixelLayout", QJsonObject{{"dimensions", QJsonArray{12, 1}},
                                                      {"mapping", mapping},
                                                      {"defaultOrder", " x "}});
        }
        fixtures.append(fixture);
    }
    return fixtures;
}

// One row of the table: what to prepare, and what to run, which returns whether the work gave the
// expected outcome. The lambdas main stores here hold references to its locals, so a Phase must
// not outlive them.
struct Phase
{
    const char *name;
    std::function<void()> setup;
    std::function<bool()> run;
};

// Rounds take every phase once, in turn, so that a change in the load on the
// machine touches all of them alike; each phase reports its median.
std::vector<std::vector<Figures>> measureInRounds(const std::vector<Phase> &phases, int rounds)
{
    // Indexed like phases: main relies on it to pair results[i] with phases[i].name and to find
    // the reference in front.
    std::vector<std::vector<Figures>> results(phases.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < phases.size(); ++i)
            results[i].push_back(measure(phases[i].setup, phases[i].run));
    }
    return results;
}

// Takes the runs by value because it sorts them. There must be at least one; main refuses a run
// count of zero or less. With an even count the upper of the two middle runs is taken: index 2 of
// 4.
Figures median(std::vector<Figures> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const Figures &a, const Figures &b) { return a.milliseconds < b.milliseconds; });
    // Wall time and peak memory come from this one run, the middle one by wall time.
    Figures middle = runs[runs.size() / 2];
    // CPU time gets a median of its own, so it may come from another run than the wall time.
    std::vector<double> cpu;
    for (const Figures &f : runs) {
        // A single failed run marks the whole phase as failed, even when the middle run went well.
        middle.ok = middle.ok && f.ok;
        cpu.push_back(f.cpuMilliseconds);
    }
    std::sort(cpu.begin(), cpu.end());
    middle.cpuMilliseconds = cpu[cpu.size() / 2];
    return middle;
}

// A file that can't be opened gives an empty array, which parses to a null document; the reference
// phase tests for that and fails.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The two tool calls of the whole-process round trips (bench/run, W7), as
// request lines: a set_dmx_fixtures of the generated rig and a get_dmx_fixtures.
int writeRequests(const QString &folder, int count, int channels)
{
    const QJsonObject set{
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params", QJsonObject{{"name", "set_dmx_fixtures"},
                               {"arguments", QJsonObject{{"fixtures", generateFixtures(count, channels)}}}}}};
    const QJsonObject get{
        {"jsonrpc", "2.0"},
        {"id", 2},
        {"method", "tools/call"},
        {"params", QJsonObject{{"name", "get_dmx_fixtures"}, {"arguments", QJsonObject()}}}};
    // Compact JSON holds no raw line breaks, so the newline added here makes each file exactly one
    // request line, as a reader that takes stdin line by line needs.
    for (const auto &[name, request] : {std::pair{"set.json", set}, std::pair{"get.json", get}}) {
        QFile file(QDir(folder).filePath(QLatin1String(name)));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n') < 0)
            return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    // The request files use the same rig size as the defaults below, 2000 fixtures of 48 channels.
    if (argc == 3 && qstrcmp(argv[1], "--requests") == 0)
        return writeRequests(QString::fromLocal8Bit(argv[2]), 2000, 48);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int channels = argc > 2 ? std::atoi(argv[2]) : 48;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    // atoi turns text that isn't a number into 0, so this check refuses it as well. 512 is the
    // number of channels in a DMX universe.
    if (count <= 0 || channels <= 0 || channels > 512 || runs <= 0) {
        std::fprintf(stderr, "usage: %s [fixtures=2000] [channels=48] [runs=5]\n", argv[0]);
        return 2;
    }

    // The folder and its files are deleted when root goes out of scope at the end of main.
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    // Comes before the first save and before the default path is asked for, as both are meant to
    // use the temporary folder.
    setApplicationDirectoryOverride(root.path());

    // The fixtures as a client sends them, kept as bytes until a child needs them.
    const QByteArray inputJson =
        QJsonDocument(generateFixtures(count, channels)).toJson(QJsonDocument::Compact);
    // The file every load phase reads: what a save leaves on disk.
    if (!writeDmxShowFile(DmxShowFile::Fixtures, QJsonDocument::fromJson(inputJson).array())
             .value("success")
             .toBool()) {
        std::fprintf(stderr, "initial save failed\n");
        return 1;
    }
    const QString fixturesPath = defaultDmxFixturesPath();
    const qint64 fileBytes = QFileInfo(fixturesPath).size();
    const QString referenceOut = QDir(root.path()).filePath("reference.json");

    // Empty until a setup lambda fills them; the phases that use them capture them by reference
    // and see what their setup parsed.
    QJsonArray input;
    QVariantList variants;
    const auto nothing = [] {};
    const auto parseInput = [&] { input = QJsonDocument::fromJson(inputJson).array(); };
    const auto parseVariants = [&] { variants = QJsonDocument::fromJson(inputJson).array().toVariantList(); };

    // The reference has to stay first: results.front() is the base of both ratio columns.
    const std::vector<Phase> phases = {
        {"reference: parse + indent + write (QJsonDocument)", nothing,
         [&] {
             const QJsonDocument document = QJsonDocument::fromJson(readAll(fixturesPath));
             const QByteArray bytes = document.toJson(QJsonDocument::Indented);
             QFile out(referenceOut);
             // An unreadable or malformed file leaves a null document and a short write gives
             // another byte count; either fails the phase, so it can't pass for a fast run.
             return !document.isNull() && out.open(QIODevice::WriteOnly | QIODevice::Text) &&
                    out.write(bytes) == bytes.size();
         }},
        {"show file: write fixtures (save, then reload)", parseInput,
         [&] {
             // Counts the fixtures in the returned result, so the phase fails if any were lost on
             // the way.
             return writeDmxShowFile(DmxShowFile::Fixtures, input).value("fixtures").toArray().size() ==
                    count;
         }},
        {"show file: read fixtures (load)", nothing,
         [&] { return readDmxShowFile(DmxShowFile::Fixtures).value("fixtures").toArray().size() == count; }},
        {"saveDmxFixtures (variant maps)", parseVariants,
         [&] { return saveDmxFixtures(QString(), variants); }},
        {"loadDmxFixtures (variant maps)", nothing,
         [&] {
             // Local to the phase, so freeing the loaded list is part of the run.
             QVariantList loaded;
             return loadDmxFixtures(QString(), &loaded) && loaded.size() == count;
         }},
    };
    const std::vector<std::vector<Figures>> results = measureInRounds(phases, runs);
    const Figures reference = median(results.front());

    // The file size is in units of 1,000,000 bytes, unlike the peak column, which is labelled MiB.
    std::printf("DMX fixtures: %d fixtures x %d channels, file %.1f MB, median of %d runs\n", count, channels,
                fileBytes / 1e6, runs);
    std::printf("%-50s %9s %8s %9s %8s %10s\n", "phase", "wall ms", "x ref", "cpu ms", "x ref", "peak +MiB");
    // A base of zero, possible for a very short CPU time, prints 0.00 instead of dividing by it.
    const auto ratio = [](double value, double base) { return base > 0 ? value / base : 0.0; };
    const auto row = [&](const char *name, const Figures &f) {
        std::printf("%-50s %9.1f %8.2f %9.1f %8.2f %10.1f%s\n", name, f.milliseconds,
                    ratio(f.milliseconds, reference.milliseconds), f.cpuMilliseconds,
                    ratio(f.cpuMilliseconds, reference.cpuMilliseconds), f.peakExtraMiB,
                    f.ok ? "" : "  FAILED");
    };
    bool allOk = true;
    // The reference is printed as a row too, with ratios of 1.00 when its times are above zero.
    for (size_t i = 0; i < phases.size(); ++i) {
        const Figures figures = median(results[i]);
        row(phases[i].name, figures);
        allOk = allOk && figures.ok;
    }
    std::printf("target: show-file save and load each within 2.00x of the reference\n");

    // The exit code reflects failed phases alone; missing the printed target does not change it.
    return allOk ? 0 : 1;
}
