// camhost run as a process against the simulated cameras: listing, grabbed images and their
// pixels, streaming figures, bad input with its message and exit code, and recovery from a loss.
#include "camhostrun.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

using camhostrun::Run;

namespace {

Run camhost(const QStringList &args, const QString &scenario = QString())
{
    return camhostrun::run(args, scenario);
}

} // namespace

class CamhostTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString file(const QString &name, const QByteArray &content)
    {
        return camhostrun::writeFile(dir.filePath(name), content);
    }

private slots:
    void listsTheDefaultCameras()
    {
        const Run r = camhost({"list"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QRegularExpression("\\n0 +SIM-COLOR-0001\\n")));
        QVERIFY(r.out.contains(QRegularExpression("\\n1 +SIM-MONO-0002\\n")));
        // The plug-in's identifier once, not on every row.
        QCOMPARE(r.out.count("com.qel.lumenworkshop.camerainterface.CameraDo3think"), 1);
        QVERIFY(r.out.contains("plug-in: com.qel.lumenworkshop.camerainterface.CameraDo3think"));
        QVERIFY(r.out.contains("cameras reported by the SDK: 2"));
        // USB cameras are found at once: no banner about a long discovery.
        QVERIFY2(!r.err.contains("discovering"), qPrintable(r.err));
        const Run d = camhost({"list", "--details"});
        QCOMPARE(d.code, 0);
        QVERIFY2(d.out.contains(QRegularExpression("\\n0 +SIM-COLOR-0001 +1280x960\\n")), qPrintable(d.out));
        QVERIFY(d.out.contains(QRegularExpression("\\n1 +SIM-MONO-0002 +640x480\\n")));
        QVERIFY(d.err.contains("opening each camera briefly"));
        const Run none = camhost({"list"}, file("none.json", "{\"cameras\": []}"));
        QCOMPARE(none.code, 0);
        QVERIFY2(none.err.contains("no cameras found") && none.err.contains("--simulator"), qPrintable(none.err));
        // With --simulator given, the hint to use it would mislead: the scenario has no cameras.
        const Run noneSimulated = camhost({"list", "--simulator"}, file("none.json", "{\"cameras\": []}"));
        QCOMPARE(noneSimulated.code, 0);
        QVERIFY2(noneSimulated.err.contains("no cameras found: the simulator's scenario (DVP_SIM_CONFIG) lists none")
                     && !noneSimulated.err.contains("--simulator lists"),
                 qPrintable(noneSimulated.err));
        const Run j = camhost({"list", "--json"});
        const QJsonObject doc = QJsonDocument::fromJson(j.out.toUtf8()).object();
        QCOMPARE(doc.value("sdkCount").toInt(), 2);
        QCOMPARE(doc.value("cameras").toArray().at(1).toObject().value("name").toString(), QStringLiteral("SIM-MONO-0002"));
    }

    // A colour PNG shows the bars in their true colours: the channel order is right end to end.
    // Colour is the default; a monochrome camera then gives grey.
    void grabbedImagesShowThePattern()
    {
        const QString out = dir.filePath("grab");
        Run r = camhost({"grab", "SIM-COLOR-0001", "--frames", "2", "--out", out});
        QCOMPARE(r.code, 0);
        QImage color(out + "/SIM-COLOR-0001-color-0002.png");
        QCOMPARE(color.size(), QSize(1280, 960));
        const int y = 710; // in the bars, below the moving marker
        QCOMPARE(QColor(color.pixel(1280 / 16, y)), QColor(255, 255, 255));      // white bar
        QCOMPARE(QColor(color.pixel(1280 * 5 / 8 + 40, y)), QColor(255, 0, 0));   // red bar
        QCOMPARE(QColor(color.pixel(1280 * 6 / 8 + 40, y)), QColor(0, 0, 255));   // blue bar

        r = camhost({"grab", "1", "--mono", "--out", out});
        QCOMPARE(r.code, 0);
        QImage mono(out + "/SIM-MONO-0002-mono-0001.png");
        QCOMPARE(mono.size(), QSize(640, 480));
        QCOMPARE(mono.format(), QImage::Format_Grayscale8);
        QCOMPARE(qGray(mono.pixel(640 / 16, 355)), 255);
        QCOMPARE(qGray(mono.pixel(639, 355)), 0); // black bar

        r = camhost({"grab", "SIM-MONO-0002", "--out", out}); // the default: grey in 4 bytes
        QCOMPARE(r.code, 0);
        const QImage grey(out + "/SIM-MONO-0002-color-0001.png");
        QCOMPARE(grey.size(), QSize(640, 480));
        QCOMPARE(QColor(grey.pixel(640 / 16, 355)), QColor(255, 255, 255));
        QVERIFY(grey.allGray());

        // A second grab into the same directory numbers on; nothing is overwritten.
        QVERIFY(QFileInfo::exists(out + "/SIM-MONO-0002-mono-0001.png"));
        r = camhost({"grab", "1", "--mono", "--frames", "2", "--out", out});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(QFileInfo::exists(out + "/SIM-MONO-0002-mono-0002.png"));
        QVERIFY(QFileInfo::exists(out + "/SIM-MONO-0002-mono-0003.png"));
    }

    // --name: a pattern of the user's, # for the number; its extension chooses the format.
    void namePatterns_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("pattern") << QStringList{"--name", "line3-#.png", "--frames", "2"}
                                 << QStringList{"line3-0001.png", "line3-0002.png"};
        QTest::newRow("extension added") << QStringList{"--name", "cam#", "--format", "pnm"} << QStringList{"cam0001.pgm"};
        QTest::newRow("extension chooses") << QStringList{"--name", "#.tiff"} << QStringList{"0001.tiff"};
        // A dot before the # is part of the name, not an extension.
        QTest::newRow("dot before the number") << QStringList{"--name", "v1.2-#"} << QStringList{"v1.2-0001.png"};
        QTest::newRow("numbers go on") << QStringList{"--name", "line3-#.png", "--pre", "line3-0041.png"}
                                       << QStringList{"line3-0041.png", "line3-0042.png"};
    }
    void namePatterns()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, files);
        QTemporaryDir out;
        const int pre = args.indexOf("--pre");
        if (pre >= 0) {
            QFile f(out.filePath(args.at(pre + 1)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("kept");
            f.close();
            args = args.mid(0, pre);
        }
        const Run r = camhost(QStringList{"grab", "SIM-MONO-0002", "--mono", "--out", out.path()} + args);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name), files);
        for (const QString &f : files)
            QVERIFY(QFileInfo(out.filePath(f)).size() > 0);
    }

    void streamReportsPlausibleRates()
    {
        const Run r = camhost({"stream", "SIM-MONO-0002", "--seconds", "3"});
        QCOMPARE(r.code, 0);
        const QRegularExpressionMatch m = QRegularExpression("frames_fetched = (\\d+)").match(r.out);
        QVERIFY(m.hasMatch());
        const int fetched = m.captured(1).toInt();
        QVERIFY2(fetched >= 20 && fetched <= 70, qPrintable(r.out)); // at most 20 a second
        const int published = QRegularExpression("frames_published = (\\d+)").match(r.out).captured(1).toInt();
        const int missed = QRegularExpression("frames_missed = (\\d+)").match(r.out).captured(1).toInt();
        QVERIFY2(published >= fetched && missed == published - fetched, qPrintable(r.out));
        QVERIFY(r.out.contains(QRegularExpression("fps \\| fetched")));
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList() << 1 << "no command";
        QTest::newRow("unknown command") << QStringList{"shoot"} << 1 << "unknown command";
        QTest::newRow("unknown camera") << QStringList{"grab", "NOPE"} << 3 << "SIM-COLOR-0001 (0), SIM-MONO-0002 (1)";
        QTest::newRow("bad plug-in") << QStringList{"list", "--plugin", "/nonexistent/libx.so"} << 2 << "cannot load the plug-in";
        QTest::newRow("bad frames") << QStringList{"grab", "0", "--frames", "x"} << 1 << "--frames";
        QTest::newRow("absurd frames") << QStringList{"grab", "0", "--frames", "2147483647"} << 1 << "--frames";
        QTest::newRow("seconds nan") << QStringList{"stream", "0", "--seconds", "nan"} << 1 << "--seconds";
        QTest::newRow("seconds inf") << QStringList{"stream", "0", "--seconds", "inf"} << 1 << "--seconds";
        QTest::newRow("seconds negative") << QStringList{"stream", "0", "--seconds", "-1"} << 1 << "--seconds";
        QTest::newRow("stray argument") << QStringList{"list", "extra", "--frames", "5"} << 1 << "unknown option --frames; see camhost list --help";
        QTest::newRow("near miss") << QStringList{"grab", "0", "--framse", "5"} << 1 << "camhost: unknown option --framse; did you mean --frames?";
        QTest::newRow("missing value") << QStringList{"grab", "0", "--frames"} << 1 << "camhost: --frames needs a value";
        QTest::newRow("near command") << QStringList{"strem", "0"} << 1 << "unknown command 'strem'; did you mean stream?";
        QTest::newRow("stray positional") << QStringList{"list", "extra"} << 1 << "unexpected argument 'extra'";
        QTest::newRow("another command's option") << QStringList{"stream", "0", "--format", "png"} << 1 << "see camhost stream --help";
        QTest::newRow("--set without a value") << QStringList{"grab", "0", "--set", "gain"} << 1 << "--set needs KEY=VALUE";
        QTest::newRow("--set unknown key") << QStringList{"grab", "0", "--set", "gian=3"} << 5 << "--set: unknown key 'gian'";
        QTest::newRow("--set out of range") << QStringList{"stream", "0", "--set", "gain=65"} << 5 << "--set: \"gain\" must be";
        QTest::newRow("--set wrong type") << QStringList{"defaults", "0", "--set", "isHMirror=yes"} << 5 << "--set: \"isHMirror\"";
        QTest::newRow("--set on list") << QStringList{"list", "--set", "gain=3"} << 1 << "unknown option --set";
        QTest::newRow("stream --frames 0") << QStringList{"stream", "0", "--frames", "0"} << 1 << "--frames";
        QTest::newRow("--name without #") << QStringList{"grab", "0", "--name", "x.png"} << 1 << "one # for the number";
        QTest::newRow("--name with a /") << QStringList{"grab", "0", "--name", "../#.png"} << 1 << "no / or control";
        QTest::newRow("--name against --format") << QStringList{"grab", "0", "--name", "#.png", "--format", "tiff"} << 1
                                                 << "--name ends in .png but --format is tiff";
        QTest::newRow("--name with another extension") << QStringList{"grab", "0", "--name", "line3-#.jpg"} << 1
                                                       << "--name ends in .jpg, which is no format camhost writes: png, pnm";
        QTest::newRow("--name with an empty extension") << QStringList{"grab", "0", "--name", "line3-#."} << 1
                                                        << "--name ends in ., which is no format";
        QTest::newRow("no Qt options") << QStringList{"--help-all"} << 1 << "unknown option --help-all";
        QTest::newRow("bad format") << QStringList{"grab", "0", "--format", "gif"} << 1 << "unknown --format";
        QTest::newRow("index out of range") << QStringList{"grab", "--index", "7"} << 3 << "no camera index 7";
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        const Run r = camhost(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    // Each command has its own help, and the tool its version; neither needs a camera.
    void helpAndVersion()
    {
        Run r = camhost({"grab", "--help"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains("--frames") && r.out.contains("--format") && !r.out.contains("--seconds"));
        // Each command's options in its own words, with its real defaults, in aligned columns.
        QVERIFY2(r.out.contains("  -h, --help ") && !r.out.contains("--h,"), qPrintable(r.out));
        QVERIFY(!r.out.contains("defaults:") && !r.out.contains("until interrupted"));
        // The interface does not tell a sensor's kind: the help says what the default does to a
        // monochrome one.
        QVERIFY2(r.out.contains("a monochrome camera then gives grey in three channels (files named -color-)"),
                 qPrintable(r.out));
        const QStringList options = r.out.section("Options:\n", 1).section("\n\n", 0, 0).split('\n');
        QVERIFY(options.size() >= 10);
        const int column = QRegularExpression("^  \\S.*?  (?=\\S)").match(options.first()).capturedLength();
        for (const QString &line : options)
            QCOMPARE(QRegularExpression("^  \\S.*?  (?=\\S)").match(line).capturedLength(), column);
        r = camhost({"check", "--help"});
        QVERIFY2(r.out.contains("(default 5)") && !r.out.contains("until interrupted") && !r.out.contains("--frames"),
                 qPrintable(r.out));
        r = camhost({"defaults", "--help"});
        QVERIFY2(r.out.contains("- for standard output") && !r.out.contains("directory"), qPrintable(r.out));
        r = camhost({"--help"});
        QVERIFY(r.code == 0 && r.out.contains("Exit codes") && !r.out.contains("qmljsdebugger"));
        QVERIFY2(r.out.contains("Network cameras get new addresses") && r.out.contains("which the camera keeps"),
                 qPrintable(r.out));
        r = camhost({"--version"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith("camhost 1."));
    }

    // Machine-readable output: one JSON object a line, then a summary.
    // With --json, an error is one JSON object on standard error.
    void jsonErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such camera") << QStringList{"grab", "NOPE", "--json"} << 3 << "no camera NOPE";
        QTest::newRow("near miss") << QStringList{"grab", "0", "--framse", "1", "--json"} << 1 << "did you mean --frames?";
    }
    void jsonErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        const Run r = camhost(args);
        QCOMPARE(r.code, code);
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts).filter("\"error\"");
        QCOMPARE(lines.size(), 1);
        const QJsonObject e = QJsonDocument::fromJson(lines.first().toUtf8()).object();
        QVERIFY2(e.value("error").toString().contains(message), qPrintable(r.err));
        QCOMPARE(e.value("exitCode").toInt(), code);
    }

    void jsonLines()
    {
        const QString out = dir.filePath("json");
        Run r = camhost({"grab", "SIM-MONO-0002", "--frames", "2", "--format", "pnm", "--json", "--out", out});
        QCOMPARE(r.code, 0);
        QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(QJsonDocument::fromJson(lines.at(1).toUtf8()).object().value("image").toInt(), 2);
        QVERIFY(QJsonDocument::fromJson(lines.at(0).toUtf8()).object().value("file").toString().endsWith("-color-0001.ppm"));
        QCOMPARE(QJsonDocument::fromJson(lines.at(2).toUtf8()).object().value("summary").toObject().value("saved").toInt(), 2);
        r = camhost({"stream", "SIM-MONO-0002", "--seconds", "2.5", "--json"});
        QCOMPARE(r.code, 0);
        lines = r.out.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 3, qPrintable(r.out));
        for (const QString &line : lines)
            QVERIFY2(QJsonDocument::fromJson(line.toUtf8()).isObject(), qPrintable(line));
        const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object().value("summary").toObject();
        QCOMPARE(summary.value("camera").toString(), QStringLiteral("SIM-MONO-0002"));
        for (const QString &key : summary.keys())
            QVERIFY2(!key.contains('_'), qPrintable(key)); // one key style: camelCase
        QVERIFY(summary.value("framesFetched").toInt() >= 1);
        // --frames ends a stream after that many new images.
        r = camhost({"stream", "SIM-MONO-0002", "--frames", "3", "--json"});
        QCOMPARE(r.code, 0);
        lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(QJsonDocument::fromJson(lines.last().toUtf8()).object().value("summary").toObject().value("framesFetched").toInt(), 3);
    }

    void badFiles()
    {
        const QString broken = file("broken.json", "{\"gain\": ");
        Run r = camhost({"grab", "0", "--settings", broken, "--out", dir.path()});
        QCOMPARE(r.code, 5);
        QVERIFY(r.err.contains("broken.json") && r.err.contains("offset"));
        r = camhost({"grab", "0", "--settings", dir.filePath("missing.json")});
        QCOMPARE(r.code, 5);
        const QString plainFile = file("not-a-dir", "x");
        r = camhost({"grab", "0", "--out", plainFile + "/sub"});
        QCOMPARE(r.code, 6);
    }

    // --simulator where the simulator package is not installed: a camhost with no simulated SDK
    // beside it names the package to install. (Its own library, hostkit, is there.)
    void simulatorNotInstalled()
    {
        QTemporaryDir installed;
        QVERIFY(QDir(installed.path()).mkpath("bin") && QDir(installed.path()).mkpath("lib"));
        const QString program = installed.filePath("bin/camhost");
        QVERIFY(QFile::copy(QStringLiteral(CAMHOST_PATH), program));
        QVERIFY(QFile::copy(QStringLiteral(HOSTKIT_PATH),
                            installed.filePath("lib/" + QFileInfo(QStringLiteral(HOSTKIT_PATH)).fileName())));
        const QString plugin = QFileInfo(QStringLiteral(CAMHOST_PATH)).absolutePath() + "/../lib/do3think/libdo3think.so";
        QVERIFY(QFileInfo::exists(plugin));
        const Run r = camhostrun::run({"list", "--simulator", "--camera-plugin", plugin}, QString(),
                                      QProcessEnvironment(), program);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains("the simulated SDK is not installed (no ") && r.err.contains("install the do3think-simulator package"),
                 qPrintable(r.err));
    }

    // A camera that fails to open: its own message, exit code 4, and no file written.
    void cameraThatFailsToOpen()
    {
        const QString scenario = file("huge.json", R"({"cameras": [{"name": "HUGE", "width": 65536, "height": 65536}]})");
        const QString out = dir.filePath("huge-out");
        const Run r = camhost({"grab", "HUGE", "--color", "--out", out}, scenario);
        QCOMPARE(r.code, 4);
        QVERIFY2(r.err.contains("camera HUGE: open failed"), qPrintable(r.err));
        QVERIFY(QDir(out).entryList(QDir::Files).isEmpty());
    }

    void defaultsPrintsTheWrittenValues()
    {
        const QString settings = file("s.json", R"({"isWDR": true, "HMirror": true})");
        const Run r = camhost({"defaults", "0", "--settings", settings});
        QCOMPARE(r.code, 0);
        const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(doc.value("isWDR"), QJsonValue(false));
        QCOMPARE(doc.value("isHMirror"), QJsonValue(1));
        QCOMPARE(doc.value("exposeTime").toInt(), 20);
    }

    // A camera whose exposure range exceeds the host scale reports a value beyond it: defaults
    // says so and leaves it out, so that its output loads back with --settings.
    void defaultsOutsideTheHostScaleLoadBack()
    {
        const QString scenario = file("huge-exposure.json", QJsonDocument(QJsonObject{{"cameras", QJsonArray{
            QJsonObject{{"name", "HUGE"}, {"width", 16}, {"height", 8},
                        {"exposure", QJsonObject{{"min", 20}, {"max", 1e13}, {"default", 5e12}}}}}}}).toJson());
        const QString saved = QDir(dir.path()).filePath("huge-defaults.json");
        Run r = camhost({"defaults", "HUGE", "--out", saved, "--overwrite"}, scenario);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains("exposeTime 2147483647 lies outside the host scale 0 to 2147483"), qPrintable(r.err));
        QFile f(saved);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
        QVERIFY(!doc.contains("exposeTime"));
        QVERIFY(doc.contains("adjustPlus"));
        r = camhost({"grab", "HUGE", "--mono", "--settings", saved, "--out", dir.path(), "--overwrite"}, scenario);
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }

    // A camera that comes back at another size during a grab: the summary names each size with
    // how many images of it were saved, as the files show them.
    void grabSummaryNamesEverySizeSaved()
    {
        const QString scenario = file("returns-smaller.json", QJsonDocument(QJsonObject{
            {"cameras", QJsonArray{QJsonObject{{"name", "RESIZED"}, {"width", 64}, {"height", 48}, {"fps", 40}}}},
            {"events", QJsonArray{QJsonObject{{"afterMs", 1500}, {"disconnect", "RESIZED"}},
                                  QJsonObject{{"afterMs", 1700}, {"reconnect", "RESIZED"}, {"width", 32}, {"height", 16}}}}})
                                                        .toJson());
        const QString out = QDir(dir.path()).filePath("resized");
        const Run r = camhost({"grab", "RESIZED", "--frames", "40", "--out", out}, scenario);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QMap<QString, int> inFiles;
        for (const QFileInfo &f : QDir(out).entryInfoList(QDir::Files)) {
            const QImage image(f.filePath());
            ++inFiles[QStringLiteral("%1x%2").arg(image.width()).arg(image.height())];
        }
        QCOMPARE(inFiles.keys(), QStringList({"32x16", "64x48"}));
        const QString summary = r.out.trimmed().section('\n', -1);
        const QString expected = QStringLiteral("saved 40 of 40 image(s): %1 of 64x48, %2 of 32x16 from RESIZED in ")
                                     .arg(inFiles.value("64x48")).arg(inFiles.value("32x16"));
        QVERIFY2(summary.startsWith(expected), qPrintable(summary + " / " + expected));
    }

    // Defaults of a larger region: the plug-in closes the camera at the reset, and camhost says so
    // with the plug-in's words, exit 4, and writes no file.
    void defaultsThatCloseTheCameraSaySo()
    {
        const QString scenario = file("larger-defaults.json", QJsonDocument(QJsonObject{
            {"sdk", QJsonObject{{"defaultRegion", "larger"}}},
            {"cameras", QJsonArray{QJsonObject{{"name", "LARGER"}, {"width", 16}, {"height", 8}}}}}).toJson());
        const QString saved = QDir(dir.path()).filePath("larger-defaults-out.json");
        const Run r = camhost({"defaults", "LARGER", "--out", saved}, scenario);
        QVERIFY2(r.code == 4, qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains("camhost: camera LARGER was closed by the plug-in at a reset to its defaults (the "
                                "plug-in says: restore default settings fail, image larger than the open's : 24 12)"),
                 qPrintable(r.err));
        QVERIFY(!QFile::exists(saved));
    }

    // The conformance run as a command: a table or JSON, exit 0 when nothing fails.
    void checkCommand()
    {
        Run r = camhost({"check", "SIM-MONO-0002", "--seconds", "1", "--json"});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(doc.value("passed"), QJsonValue(true));
        QCOMPARE(doc.value("cases").toArray().size(), 9);
        // The camera is chosen as by every command: a missing one is exit 3.
        r = camhost({"check", "NOPE", "--seconds", "1"});
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("no camera NOPE"), qPrintable(r.err));
    }

    // check --interactive with its input at end: nobody is there to unplug the camera, so the
    // loss case is skipped at once instead of waiting for the loss.
    // The table grows as each case finishes; an interrupt ends the run at once with 130, after
    // the rows so far.
    void checkPrintsAsItGoesAndStopsOnInterrupt()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DVP_SIM_CONFIG", "");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CAMHOST_PATH), {"check", "SIM-MONO-0002", "--seconds", "30"});
        QVERIFY(p.waitForStarted());
        QByteArray seen;
        QElapsedTimer clock;
        clock.start();
        while (!seen.contains("open, start, stop and close") && clock.elapsed() < 60000) {
            p.waitForReadyRead(100);
            seen += p.readAllStandardOutput();
        }
        QVERIFY2(seen.contains("open, start, stop and close"), seen.constData()); // before the run's end
        QVERIFY(!seen.contains("a settled stream"));
        ::kill(pid_t(p.processId()), SIGINT);
        clock.restart();
        QVERIFY(p.waitForFinished(10000));
        QVERIFY2(clock.elapsed() < 5000, "the interrupted check did not end at once");
        QCOMPARE(p.exitCode(), 130);
        seen += p.readAllStandardOutput();
        QVERIFY(seen.startsWith("case "));
        QVERIFY2(!seen.contains("a settled stream"), seen.constData());
    }

    // An interrupt while a lost camera is being recovered ends the stream at once with 130, also
    // with an SDK that takes its time over the lost camera's calls.
    void interruptDuringRecoveryExitsAtOnce_data()
    {
        QTest::addColumn<QString>("lostCalls");
        QTest::newRow("calls fail") << "fail";
        QTest::newRow("calls wait") << "wait";
    }
    void interruptDuringRecoveryExitsAtOnce()
    {
        QFETCH(QString, lostCalls);
        const QString scenario = file("gone.json", QStringLiteral(R"({"sdk": {"lostCalls": "%1"},
            "cameras": [{"name": "L", "width": 64, "height": 48, "fps": 25}],
            "events": [{"afterMs": 800, "disconnect": "L"}]})").arg(lostCalls).toUtf8());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DVP_SIM_CONFIG", scenario);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CAMHOST_PATH), {"stream", "L"});
        QVERIFY(p.waitForStarted());
        QByteArray seen;
        QElapsedTimer clock;
        clock.start();
        while (!seen.contains("reconnect attempt 2") && clock.elapsed() < 30000) {
            p.waitForReadyRead(50);
            seen += p.readAllStandardError();
        }
        QVERIFY2(seen.contains("reconnect attempt 2"), seen.constData());
        ::kill(pid_t(p.processId()), SIGINT);
        clock.restart();
        QVERIFY(p.waitForFinished(10000));
        const qint64 took = clock.elapsed();
        QVERIFY2(took < 1500, qPrintable(QStringLiteral("the interrupt took %1 ms").arg(took)));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
    }

    // A signal at check --interactive's prompt, with someone there who has not answered yet,
    // ends the run at once, as anywhere else.
    void interactiveCheckEndsOnASignalAtThePrompt_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("TERM") << int(SIGTERM);
        QTest::newRow("INT") << int(SIGINT);
    }
    void interactiveCheckEndsOnASignalAtThePrompt()
    {
        QFETCH(int, signal);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DVP_SIM_CONFIG", "");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CAMHOST_PATH), {"check", "SIM-MONO-0002", "--interactive", "--seconds", "1"});
        QVERIFY(p.waitForStarted());
        QByteArray err;
        QElapsedTimer clock;
        clock.start();
        while (!err.contains("Press Enter") && clock.elapsed() < 60000) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError();
        }
        QVERIFY2(err.contains("Unplug camera SIM-MONO-0002 now"), err.constData());
        ::kill(pid_t(p.processId()), signal);
        clock.restart();
        QVERIFY(p.waitForFinished(10000));
        QVERIFY2(clock.elapsed() < 5000, "the check went on waiting at its prompt");
        QCOMPARE(p.exitCode(), 128 + signal);
        QVERIFY(!p.readAllStandardOutput().contains("a lost camera"));
    }

    void interactiveCheckAtEndOfInput()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DVP_SIM_CONFIG", "");
        p.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        p.start(QStringLiteral(CAMHOST_PATH), {"check", "SIM-MONO-0002", "--interactive", "--seconds", "1", "--json"});
        QVERIFY(p.waitForStarted());
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(90000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(p.exitCode() == 0, qPrintable(out + p.readAllStandardError()));
        bool skipped = false;
        for (const QJsonValue &c : QJsonDocument::fromJson(out.toUtf8()).object().value("cases").toArray())
            skipped = skipped || (c.toObject().value("case").toString().startsWith("a lost camera")
                                  && c.toObject().value("status").toString() == "SKIP"
                                  && c.toObject().value("reason").toString().contains("end of input"));
        QVERIFY2(skipped, qPrintable(out));
        QVERIFY2(timer.elapsed() < 50000, qPrintable(QString::number(timer.elapsed())));
    }

    // Two cameras whose names agree in the 64 bytes a record holds are one name to the SDK:
    // every command refuses them, naming both indexes, instead of opening the wrong one.
    void camerasSharingANameAreRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("grab") << QStringList{"grab", "--index", "1", "--out", QDir::tempPath()};
        QTest::newRow("stream") << QStringList{"stream", "--index", "0", "--seconds", "1"};
        QTest::newRow("defaults") << QStringList{"defaults", "--index", "1"};
        QTest::newRow("check") << QStringList{"check", "--index", "1", "--seconds", "1"};
        QTest::newRow("check, the first camera") << QStringList{"check", "--seconds", "1"};
    }
    void camerasSharingANameAreRefused()
    {
        QFETCH(QStringList, args);
        const QString shared(64, 'X');
        const QString scenario = file("shared-names.json", QJsonDocument(QJsonObject{{"cameras", QJsonArray{
            QJsonObject{{"name", shared + "A"}, {"width", 64}, {"height", 48}},
            QJsonObject{{"name", shared + "B"}, {"width", 128}, {"height", 96}}}}}).toJson());
        const Run r = camhost(args, scenario);
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains(QRegularExpression("cameras [01] and [01] share the name")), qPrintable(r.err));
    }

    // Trigger mode stops the frames (the plug-in sends no trigger): the stream says so and waits.
    // Trigger mode from a settings file, or from --set after one that turns it off: the camera
    // gives no images.
    void streamInTriggerMode_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("more");
        QTest::newRow("settings file") << R"({"sysUsage": true})" << QStringList();
        QTest::newRow("--set after the file") << R"({"sysUsage": false, "gain": 3})" << QStringList{"--set", "sysUsage=true"};
    }
    void streamInTriggerMode()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, more);
        const QString settings = file("trigger.json", document.toUtf8());
        const Run r = camhost(QStringList{"stream", "SIM-MONO-0002", "--seconds", "2", "--settings", settings} + more);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.contains("trigger mode is on"), qPrintable(r.err));
        QVERIFY2(r.out.contains("frames_fetched = 0"), qPrintable(r.out));
    }

    // --set replaces the file's value under either name of the key: the file's "adjustPlus" or
    // "isHMirror" does not reach the check beside the --set's "gain" or "HMirror".
    void setReplacesTheFilesValueUnderTheOtherName_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("assignment");
        QTest::newRow("gain over adjustPlus") << R"({"adjustPlus": 20})" << "gain=10";
        QTest::newRow("adjustPlus over gain") << R"({"gain": 20})" << "adjustPlus=10";
        QTest::newRow("HMirror over isHMirror") << R"({"isHMirror": 1})" << "HMirror=false";
    }
    void setReplacesTheFilesValueUnderTheOtherName()
    {
        QFETCH(QString, document);
        QFETCH(QString, assignment);
        const QString settings = file("names.json", document.toUtf8());
        const Run r = camhost({"grab", "SIM-MONO-0002", "--settings", settings, "--set", assignment, "--out", dir.path(),
                               "--overwrite"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }

    // grab in trigger mode gets no image: after the 10 s it names trigger mode, as stream does,
    // under either of the setting's names.
    void grabInTriggerMode_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::newRow("sysUsage") << "sysUsage=true";
        QTest::newRow("trigger") << "trigger=true";
    }
    void grabInTriggerMode()
    {
        QFETCH(QString, setting);
        QTemporaryDir out;
        const Run r = camhost({"grab", "SIM-MONO-0002", "--mono", "--set", setting, "--out", out.path()});
        QCOMPARE(r.code, 4);
        QVERIFY2(r.err.contains("camhost: trigger mode is on (sysUsage)")
                     && r.err.contains("no image for 10 s; trigger mode is on (sysUsage): the plug-in sends no "
                                       "software trigger"),
                 qPrintable(r.err));
        QVERIFY(QDir(out.path()).entryList(QDir::Files).isEmpty());
    }

    // The progress line escapes control characters in the file's path as the messages do: a
    // directory name cannot start a line or colour the terminal.
    void progressLineIsPrintable()
    {
        const QString out = dir.filePath(QStringLiteral("bad\nname\x1b[31m"));
        const Run r = camhost({"grab", "SIM-MONO-0002", "--mono", "--out", out});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains("bad\\x0aname\\x1b[31m/SIM-MONO-0002-mono-0001.png"), qPrintable(r.out));
        QVERIFY(!r.out.contains(QChar(0x1b)));
        QCOMPARE(r.out.count('\n'), 2); // the progress line and the summary
        QVERIFY(QFileInfo::exists(out + "/SIM-MONO-0002-mono-0001.png"));
    }

    // A camera lost during streaming is reported, restarted and streams again.
    void streamSurvivesALoss()
    {
        const QString scenario = file("lossy.json", R"({"cameras": [{"name": "L", "width": 64, "height": 48, "fps": 25}],
            "events": [{"afterMs": 1200, "disconnect": "L"}, {"afterMs": 2000, "reconnect": "L"}]})");
        Run r = camhost({"stream", "L", "--seconds", "5"}, scenario);
        QCOMPARE(r.code, 0);
        // Events on standard error, data on standard output.
        QVERIFY2(r.err.contains("camhost: camera L lost\n") && r.err.contains("camhost: camera L: reconnect attempt 1")
                     && r.err.contains("camhost: camera L is back")
                     && r.out.contains("losses = 1") && !r.out.contains("lost"), qPrintable(r.out + r.err));
        const QStringList status = r.out.split('\n').filter(" fps ");
        QVERIFY2(!status.isEmpty() && status.last().contains(QRegularExpression("s\\] +[1-9][0-9]* fps")),
                 qPrintable(r.out)); // frames again at the end
        QVERIFY(r.err.contains("at most about 20 images a second"));
        // The plug-in's own log lines are marked as its own, their text unchanged.
        QVERIFY2(r.err.contains(QRegularExpression("\nplug-in: \"camera L disconnect\"\n")), qPrintable(r.err));

        r = camhost({"stream", "L", "--seconds", "5", "--no-reconnect"}, scenario);
        QCOMPARE(r.code, 7);
        QVERIFY2(r.err.contains("camhost: camera L lost\ncamhost: camera L is not reconnected (--no-reconnect): exit 7"),
                 qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(CamhostTest)
#include "tst_camhost.moc"
