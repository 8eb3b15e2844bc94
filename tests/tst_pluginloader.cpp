// The process's plug-in loader (hostkit), in processes that have loaded no libdvp.so yet, as a
// host's process starts: what a load that fails leaves behind. The loader lives as long as its
// process, so each case runs its steps in a child process of this program, which tells what
// each step gave on a line of its own.
#include "camerasession.h"
#include "pluginloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The child's side: each argument a step, each answered on a line.
//   load PLUGIN SDK  ->  "ok SDK-IN-USE CAMERAS" or "error MESSAGE"
//   open             ->  the first camera of the last load, held: "open ok" or "error MESSAGE"
//   frame            ->  a new image from the held camera: "frame ok" or "frame none"
int runSteps(const QStringList &steps)
{
    pluginloader::Choice last;
    std::unique_ptr<CameraSession> held;
    std::vector<unsigned char> image;
    for (int i = 0; i < steps.size(); ++i) {
        QString line;
        if (steps[i] == "load" && i + 2 < steps.size()) {
            pluginloader::Choice choice;
            choice.pluginPath = steps[++i];
            choice.sdkPath = steps[++i];
            choice.sdkChoice = QStringLiteral("--simulator");
            QString error;
            const CameraPlugin *plugin = pluginloader::load(choice, &error);
            if (plugin) {
                last = choice;
                line = QStringLiteral("ok %1 %2").arg(pluginloader::sdkInUse()).arg(plugin->findCameras().size());
            } else {
                line = QStringLiteral("error %1").arg(error);
            }
        } else if (steps[i] == "open") {
            held = std::make_unique<CameraSession>();
            CameraSession::Options o;
            o.plugin = last;
            QString error;
            if (held->open(o, &error)) {
                image.resize(size_t(held->imageBytes()));
                line = QStringLiteral("open ok");
            } else {
                line = QStringLiteral("error %1").arg(error);
            }
        } else if (steps[i] == "frame") {
            const bool got = held && held->nextFrame(image.data(), qint64(image.size()), 5000) == CameraSession::Wait::Frame;
            line = got ? QStringLiteral("frame ok") : QStringLiteral("frame none");
        } else {
            line = QStringLiteral("error no such step %1").arg(steps[i]);
        }
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

class PluginLoaderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    QMap<QString, QString> files_; // what a step's {name} stands for

    // Copies of the simulator at paths of their own: libdvp.so files that are other SDKs than
    // each other.
    QString sdkCopy(const QString &name)
    {
        const QString path = dir_.filePath(name + "/libdvp.so");
        if (!QDir().mkpath(dir_.filePath(name)) || !QFile::copy(QStringLiteral(SIMULATOR_PATH), path))
            return QString();
        return QFileInfo(path).canonicalFilePath();
    }

    // Whether `line` is `want`, where a * in `want` stands for any text.
    static bool matches(const QString &line, const QString &want)
    {
        const QStringList parts = want.split('*');
        if (!line.startsWith(parts.first()))
            return false;
        int at = parts.first().size();
        for (int i = 1; i < parts.size(); ++i) {
            at = line.indexOf(parts[i], at);
            if (at < 0)
                return false;
            at += parts[i].size();
        }
        return parts.size() > 1 && parts.last().isEmpty() ? true : at == line.size();
    }

    // The child's lines for `steps`, with each {name} replaced by its file.
    QStringList run(QStringList steps)
    {
        for (QString &step : steps)
            for (auto it = files_.cbegin(); it != files_.cend(); ++it)
                step.replace('{' + it.key() + '}', it.value());
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList{"--steps"} + steps);
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return {QStringLiteral("the child did not end well")};
        return QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        files_["plugin"] = QStringLiteral(DO3THINK_PLUGIN_PATH);
        files_["other"] = QStringLiteral(OTHER_PLUGIN_PATH);
        files_["stub"] = QStringLiteral(STUB_SDK_PATH);
        files_["newer"] = QStringLiteral(NEWER_PLUGIN_PATH);
        files_["built"] = QFileInfo(QStringLiteral(SIMULATOR_PATH)).canonicalFilePath();
        for (const char *name : {"a", "b"}) {
            files_[name] = sdkCopy(name);
            QVERIFY(!files_[name].isEmpty());
        }
    }

    // A failed load leaves the process as it found it: the SDK chosen with it is let go, so that
    // another loads; the same SDK or the plug-in's own (its run path's) loads as well; a plug-in
    // that did not load is not remembered as loaded. Each expected line is the child's line for
    // that step, a * standing for any text; where a line has alternatives (||), every line of
    // the case takes the same one.
    void aFailedLoadLeavesNothingBehind_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        const QString notCamera = "error {other} is not a camera plug-in (no com.qel.lumenworkshop.camerainterface interface)";
        QTest::newRow("not a camera plug-in, then another SDK")
            << QStringList{"load", "{other}", "{a}", "load", "{plugin}", "{b}"}
            << QStringList{notCamera, "ok {b} 2"};
        QTest::newRow("not a camera plug-in, then the same SDK")
            << QStringList{"load", "{other}", "{a}", "load", "{plugin}", "{a}"}
            << QStringList{notCamera, "ok {a} 2"};
        QTest::newRow("not a camera plug-in, then the plug-in's own SDK")
            << QStringList{"load", "{other}", "{a}", "load", "{plugin}", ""}
            << QStringList{notCamera, "ok {built} 2"};
        QTest::newRow("not a camera plug-in twice, then another SDK")
            << QStringList{"load", "{other}", "{a}", "load", "{other}", "{a}", "load", "{plugin}", "{b}"}
            << QStringList{notCamera, notCamera, "ok {b} 2"};
        QTest::newRow("no plug-in at all, then another SDK")
            << QStringList{"load", "{a}", "{a}", "load", "{plugin}", "{b}"}
            << QStringList{"error cannot load the plug-in {a}: *", "ok {b} 2"};
        QTest::newRow("no such plug-in, then another SDK")
            << QStringList{"load", "/nonexistent/libdo3think.so", "{a}", "load", "{plugin}", "{b}"}
            << QStringList{"error cannot load the plug-in /nonexistent/libdo3think.so: no such file", "ok {b} 2"};
        QTest::newRow("an SDK without the plug-in's functions, then another")
            << QStringList{"load", "{plugin}", "{stub}", "load", "{plugin}", "{b}"}
            << QStringList{"error cannot load the plug-in {plugin}: *undefined symbol: dvp*", "ok {b} 2"};
        // A camera plug-in that does not bind to the SDK chosen, after it: that SDK leaves again
        // (a libdvp.so the dynamic linker keeps would be named in the error, and stay the
        // process's).
        // Whether the dynamic linker keeps the simulator depends on what the process had loaded
        // before (a unique C++ symbol the simulator defines first makes it stay): either outcome,
        // told truly.
        QTest::newRow("a plug-in the simulator cannot serve, then another SDK")
            << QStringList{"load", "{newer}", "{a}", "load", "{plugin}", "{b}"}
            << QStringList{"error cannot load the plug-in {newer}: *undefined symbol: dvpStubVersion)"
                           "||error cannot load the plug-in {newer}: *undefined symbol: dvpStubVersion); {a} stays "
                           "loaded in this process, which uses it from now on",
                           "ok {b} 2||error this process already uses {a}; *"};
        // Named as a camera plug-in, but without the interface: it loads over the SDK that
        // serves it, and both leave again.
        QTest::newRow("a camera plug-in's name only, then another SDK")
            << QStringList{"load", "{newer}", "{stub}", "load", "{plugin}", "{b}"}
            << QStringList{"error {newer} is not a camera plug-in (no com.qel.lumenworkshop.camerainterface interface)",
                           "ok {b} 2"};
        // With a camera held: the failed load changes neither the SDK in use nor the camera.
        QTest::newRow("a camera held, then another SDK")
            << QStringList{"load", "{plugin}", "{a}", "open", "load", "{other}", "{b}", "frame", "load", "{plugin}", "{a}"}
            << QStringList{"ok {a} 2", "open ok",
                           "error this process already uses {a}; every camera in one process uses the same libdvp.so",
                           "frame ok", "ok {a} 2"};
        QTest::newRow("a camera held, then not a camera plug-in")
            << QStringList{"load", "{plugin}", "{a}", "open", "load", "{other}", "{a}", "frame", "load", "{plugin}", "{a}"}
            << QStringList{"ok {a} 2", "open ok", notCamera, "frame ok", "ok {a} 2"};
    }
    void aFailedLoadLeavesNothingBehind()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        const QStringList lines = run(steps);
        const QString all = lines.join('\n');
        QCOMPARE(lines.size(), expected.size());
        int outcome = -1; // the alternative the first line with several took
        for (int i = 0; i < expected.size(); ++i) {
            QStringList wants = expected[i].split(QStringLiteral("||"));
            for (QString &want : wants)
                for (auto it = files_.cbegin(); it != files_.cend(); ++it)
                    want.replace('{' + it.key() + '}', it.value());
            int took = -1;
            for (int k = 0; k < wants.size() && took < 0; ++k)
                if ((outcome < 0 || wants.size() == 1 || k == outcome) && matches(lines[i], wants[k]))
                    took = k;
            QVERIFY2(took >= 0, qPrintable(QStringLiteral("step %1 wants \"%2\":\n%3").arg(i).arg(wants.join(" or "), all)));
            if (wants.size() > 1)
                outcome = took;
        }
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--steps") == 0)
        return runSteps(app.arguments().mid(2));
    PluginLoaderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pluginloader.moc"
