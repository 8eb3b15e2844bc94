// What camhost can be trusted with: camera names that would climb out of the output directory,
// files that appear whole or not at all (kill -9, a full disk), symlinks planted at the output's
// name, settings files with bounds and one vocabulary, the exit codes of signals, and names that
// would take over the terminal.
#include "camhostrun.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CAMHOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CAMHOST_SANITIZED 1
#endif
#endif

using camhostrun::Run;
using camhostrun::run;

namespace {

// Every file under `root`, hidden ones included, relative to it.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Mean of the grey values of a PNG, from its middle rows (away from the frame stamp).
double meanGrey(const QString &path)
{
    const QImage image(path);
    if (image.isNull())
        return -1;
    double sum = 0;
    int n = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y)
        for (int x = 0; x < image.width(); ++x, ++n)
            sum += qGray(image.pixel(x, y));
    return sum / n;
}

} // namespace

class CamhostFilesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString file(const QString &name, const QByteArray &content)
    {
        return camhostrun::writeFile(dir.filePath(name), content);
    }

private slots:
    // A camera's name is set on the device: only a safe form of it becomes a file name.
    void hostileNamesStayInsideOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("climbs out") << "../../../../tmp/camhost-escape";
        QTest::newRow("absolute") << "/tmp/camhost-absolute";
        QTest::newRow("separator") << "a/b";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("hidden") << ".profile";
        QTest::newRow("control characters") << "cam\nera\x1b[31m\t";
        QTest::newRow("spaces and quotes") << "my \"cam\" 'one'";
        QTest::newRow("longest record name") << QString(64, 'x');
        QTest::newRow("plain") << "CAM-01_b";
    }
    void hostileNamesStayInsideOut()
    {
        QFETCH(QString, name);
        QTemporaryDir here;
        const QString scenario = camhostrun::writeFile(here.filePath("scenario.json"),
                                                       camhostrun::oneCamera(name, QJsonObject{{"width", 32}, {"height", 24}}));
        const QString out = here.filePath("a/b/out");
        const Run r = run({"grab", "--index", "0", "--mono", "--frames", "2", "--out", out}, scenario);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QStringList files = filesUnder(here.path());
        QCOMPARE(files.size(), 3);
        QCOMPARE(files.first(), QStringLiteral("a/b/out/") + files.first().mid(8));
        const QString saved = files.first().mid(8);
        QVERIFY2(QRegularExpression("^[A-Za-z0-9_-]+-mono-0001\\.png$").match(saved).hasMatch(), qPrintable(saved));
        QVERIFY(saved.size() <= 64 + 9 + 14);
        if (name == "CAM-01_b")
            QCOMPARE(saved, QStringLiteral("CAM-01_b-mono-0001.png")); // a safe name stays as it is
        QVERIFY(!QFileInfo::exists("/tmp/camhost-escape-mono-0001.png"));
        QVERIFY(!QFileInfo::exists("/tmp/camhost-absolute-mono-0001.png"));
        QVERIFY(!r.out.contains('\x1b')); // the name is escaped in the output too
    }

    // kill -9 in the middle of a many-frame, large-image grab, also one that replaces earlier
    // files: every file present is whole and decodes, and no temporary file is left.
    void killedGrabLeavesNoPartialFile()
    {
        QTemporaryDir here;
        const QString scenario = camhostrun::writeFile(
            here.filePath("big.json"), camhostrun::oneCamera("BIG", QJsonObject{{"width", 3000}, {"height", 2000}, {"fps", 30}}));
        const QString out = here.filePath("out");
        QVERIFY(QDir().mkpath(out));
        for (int round = 0; round < 6; ++round) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DVP_SIM_CONFIG", scenario);
            p.setProcessEnvironment(env);
            QStringList args{"grab", "BIG", "--color", "--frames", "40", "--out", out};
            if (round > 0)
                args << "--overwrite";
            p.start(QStringLiteral(CAMHOST_PATH), args);
            QVERIFY(p.waitForStarted());
            // Kill it at a different moment each round, once files are being written.
            QElapsedTimer waited;
            waited.start();
            while (filesUnder(out).size() < 2 && waited.elapsed() < 30000)
                QTest::qWait(5);
            QTest::qWait(37 * round);
            ::kill(pid_t(p.processId()), SIGKILL);
            QVERIFY(p.waitForFinished(10000));
            const QStringList files = filesUnder(out);
            QVERIFY(!files.isEmpty());
            for (const QString &f : files) {
                QVERIFY2(f.endsWith(".png") && !f.startsWith('.'), qPrintable(f));
                const QImage image(QDir(out).filePath(f));
                QVERIFY2(image.size() == QSize(3000, 2000), qPrintable(f));
            }
        }
    }

    // A symlink planted at the output's name, dangling or not, is never followed: without
    // --overwrite defaults refuses and grab takes the next number, with it the link itself is
    // replaced.
    void plantedSymlinksAreNotFollowed_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("dangling");
        QTest::newRow("grab, link to a file") << "grab" << false;
        QTest::newRow("grab, dangling link") << "grab" << true;
        QTest::newRow("defaults, link to a file") << "defaults" << false;
        QTest::newRow("defaults, dangling link") << "defaults" << true;
    }
    void plantedSymlinksAreNotFollowed()
    {
        QFETCH(QString, command);
        QFETCH(bool, dangling);
        QTemporaryDir here;
        const QString victim = here.filePath("victim.txt");
        if (!dangling) {
            QFile v(victim);
            QVERIFY(v.open(QIODevice::WriteOnly));
            v.write("keep");
        }
        const QString out = here.filePath("out");
        QVERIFY(QDir().mkpath(out));
        const QString name = command == "grab" ? out + "/SIM-MONO-0002-mono-0001.png" : out + "/d.json";
        QVERIFY(QFile::link(victim, name));
        const QStringList args = command == "grab" ? QStringList{"grab", "SIM-MONO-0002", "--mono", "--out", out}
                                                   : QStringList{"defaults", "SIM-MONO-0002", "--out", name};
        Run r = run(args);
        if (command == "grab") {
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QVERIFY(QFileInfo(name).isSymLink());
            QVERIFY(QFileInfo(out + "/SIM-MONO-0002-mono-0002.png").size() > 0);
        } else {
            QCOMPARE(r.code, 6);
            QVERIFY2(r.err.contains("--overwrite"), qPrintable(r.err));
        }
        QCOMPARE(QFileInfo::exists(victim), !dangling);
        if (!dangling)
            QCOMPARE(readAll(victim), QByteArray("keep"));
        r = run(QStringList(args) << "--overwrite");
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(!QFileInfo(name).isSymLink());
        QVERIFY(QFileInfo(name).size() > 0);
        if (dangling)
            QVERIFY(!QFileInfo::exists(victim));
        else
            QCOMPARE(readAll(victim), QByteArray("keep"));
    }

    // --overwrite replaces a regular file or a symlink, nothing else: a directory, a FIFO, a
    // socket or a device at the name is refused (exit 6, saying what stands there) and stays.
    void overwriteReplacesOnlyFiles_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("what");
        for (const char *command : {"grab", "defaults"}) {
            QTest::newRow(qPrintable(QString("%1, FIFO").arg(command))) << command << "fifo" << "a FIFO";
            QTest::newRow(qPrintable(QString("%1, directory").arg(command))) << command << "dir" << "a directory";
            QTest::newRow(qPrintable(QString("%1, socket").arg(command))) << command << "socket" << "a socket";
            QTest::newRow(qPrintable(QString("%1, character device").arg(command))) << command << "chr" << "a character device";
        }
    }
    void overwriteReplacesOnlyFiles()
    {
        QFETCH(QString, command);
        QFETCH(QString, kind);
        QFETCH(QString, what);
        QTemporaryDir here;
        const QString out = here.filePath("out");
        QVERIFY(QDir().mkpath(out));
        const QString name = command == "grab" ? out + "/SIM-MONO-0002-mono-0001.png" : out + "/d.json";
        const QByteArray path = QFile::encodeName(name);
        mode_t type = 0;
        if (kind == "fifo") {
            QVERIFY(::mkfifo(path.constData(), 0600) == 0);
            type = S_IFIFO;
        } else if (kind == "dir") {
            QVERIFY(QDir().mkdir(name));
            type = S_IFDIR;
        } else if (kind == "socket") {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(path.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
            ::close(fd);
            type = S_IFSOCK;
        } else {
            if (::mknod(path.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("making a device node needs root");
            type = S_IFCHR;
        }
        const QStringList args = command == "grab"
                                     ? QStringList{"grab", "SIM-MONO-0002", "--mono", "--out", out, "--overwrite"}
                                     : QStringList{"defaults", "SIM-MONO-0002", "--out", name, "--overwrite"};
        const Run r = run(args);
        QCOMPARE(r.code, 6);
        QVERIFY2(r.err.contains(what) && r.err.contains("only a regular file or a symlink"), qPrintable(r.err));
        if (command == "defaults") // refused before discovery; grab's names need the camera's name
            QVERIFY2(!r.err.contains("discovering"), qPrintable(r.err));
        struct stat info {};
        QVERIFY(::lstat(path.constData(), &info) == 0);
        QCOMPARE(info.st_mode & S_IFMT, type);
    }

    // defaults --out - writes to standard output; an output directory that is missing or not
    // writable is refused before the camera is reset.
    void defaultsOutput()
    {
        QTemporaryDir here;
        Run r = run({"defaults", "SIM-MONO-0002", "--out", "-"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(QJsonDocument::fromJson(r.out.toUtf8()).object().contains("exposeTime"));
        QVERIFY(!QFileInfo::exists("-"));
        // Missing directories are made; one that cannot be is refused with the reason.
        r = run({"defaults", "SIM-MONO-0002", "--out", here.filePath("missing/deeper/d.json")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(QJsonDocument::fromJson(readAll(here.filePath("missing/deeper/d.json"))).object().contains("exposeTime"));
        QFile blocker(here.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        r = run({"defaults", "SIM-MONO-0002", "--out", here.filePath("file/d.json")});
        QCOMPARE(r.code, 6);
        QVERIFY2(r.err.contains("cannot create the directory") && r.err.contains("Not a directory")
                     && !r.err.contains("discovering"), qPrintable(r.err));
    }

    // Control characters from settings keys, file names and camera names are escaped in every
    // message, so that nothing a name holds reaches the terminal raw.
    void messagesEscapeControlCharacters()
    {
        QTemporaryDir here;
        const QString settings = camhostrun::writeFile(here.filePath("s.json"), "{\"\\u001b[31mgain\": 3}");
        Run r = run({"grab", "SIM-MONO-0002", "--settings", settings});
        QCOMPARE(r.code, 5);
        QVERIFY2(!r.err.contains(QChar(0x1b)) && r.err.contains("\\x1b"), qPrintable(r.err));
        r = run({"grab", "no\x1b]0;such", "--out", here.path()});
        QCOMPARE(r.code, 3);
        QVERIFY2(!r.err.contains(QChar(0x1b)) && r.err.contains("\\x1b"), qPrintable(r.err));
        QFile blocker(here.filePath("a\x1b[2Jb")); // a file where the output's directory would go
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        r = run({"defaults", "SIM-MONO-0002", "--out", here.filePath("a\x1b[2Jb/d.json")});
        QCOMPARE(r.code, 6);
        QVERIFY2(!r.err.contains(QChar(0x1b)) && r.err.contains("\\x1b"), qPrintable(r.err));
    }

    // With standard input, output and error closed, camhost still runs: nothing it opens is
    // taken for one of them.
    void closedStandardStreams()
    {
        QTemporaryDir here;
        QProcess p;
        p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        p.start("/bin/sh", {"-c", "exec \"$0\" \"$@\" <&- >&- 2>&-", QStringLiteral(CAMHOST_PATH), "grab",
                            "SIM-MONO-0002", "--mono", "--frames", "2", "--out", here.path()});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(filesUnder(here.path()).size(), 2);
    }

    // Hidden part files of writers that no longer run are removed at the next write into their
    // directory; a live writer's stays.
    void leftoverPartFilesAreRemoved()
    {
        QTemporaryDir here;
        QProcess gone;
        gone.start("/bin/true", QStringList());
        QVERIFY(gone.waitForFinished(10000));
        const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 999999999;
        const QString dead = camhostrun::writeFile(here.filePath(QString(".x.png.%1-abc.part").arg(deadPid)), "partial");
        const QString live = camhostrun::writeFile(here.filePath(QString(".y.png.%1-abc.part").arg(QCoreApplication::applicationPid())), "partial");
        const QString other = camhostrun::writeFile(here.filePath(".z.png.part"), "not ours");
        const Run r = run({"grab", "SIM-MONO-0002", "--mono", "--out", here.path()});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(QFileInfo::exists(live));
        QVERIFY(QFileInfo::exists(other));
    }

    // Two writers into one directory: the file that appears first is not overwritten, and the
    // grab moves on to the next number. The camera gives a frame a second, so the second
    // image's name, planted as soon as the first image is there, is taken long before it is
    // written.
    void fileMadeAfterTheCheckIsKept()
    {
        QTemporaryDir here;
        const QString out = here.filePath("out");
        const QString scenario = camhostrun::writeFile(
            here.filePath("scenario.json"),
            camhostrun::oneCamera("SLOW", QJsonObject{{"width", 32}, {"height", 24}, {"color", false}, {"fps", 1}}));
        QProcess slow;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DVP_SIM_CONFIG", scenario);
        slow.setProcessEnvironment(env);
        slow.start(QStringLiteral(CAMHOST_PATH), {"grab", "SLOW", "--mono", "--frames", "3", "--out", out});
        QVERIFY(slow.waitForStarted());
        const QString second = out + "/SLOW-mono-0002.png";
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(out + "/SLOW-mono-0001.png") && waited.elapsed() < 30000)
            QTest::qWait(1);
        QVERIFY(QFileInfo::exists(out + "/SLOW-mono-0001.png"));
        QFile planted(second);
        QVERIFY(planted.open(QIODevice::NewOnly));
        planted.write("first");
        planted.close();
        QVERIFY(slow.waitForFinished(30000));
        QCOMPARE(slow.exitCode(), 0);
        QCOMPARE(readAll(second), QByteArray("first"));
        QVERIFY(QFileInfo(out + "/SLOW-mono-0003.png").size() > 0);
        QVERIFY(QFileInfo(out + "/SLOW-mono-0004.png").size() > 0);
    }

    // Names that meet once cleaned ("a/b" and "a_b") still give different files: a name that
    // had to change carries a hash of the original.
    void namesThatMeetWhenCleanedStayApart()
    {
        QTemporaryDir here;
        const QString scenario = camhostrun::writeFile(
            here.filePath("scenario.json"),
            QJsonDocument(QJsonObject{{"cameras", QJsonArray{
                QJsonObject{{"name", "a/b"}, {"width", 16}, {"height", 8}},
                QJsonObject{{"name", "a_b"}, {"width", 16}, {"height", 8}},
                QJsonObject{{"name", "a.b"}, {"width", 16}, {"height", 8}}}}}).toJson());
        const QString out = here.filePath("out");
        for (int index = 0; index < 3; ++index) {
            const Run r = run({"grab", "--index", QString::number(index), "--mono", "--out", out}, scenario);
            QVERIFY2(r.code == 0, qPrintable(r.err));
        }
        const QStringList files = filesUnder(out);
        QCOMPARE(files.size(), 3);
        QVERIFY(files.contains("a_b-mono-0001.png"));
        for (const QString &f : files)
            QVERIFY2(QRegularExpression("^a_b(-[0-9a-f]{8})?-mono-0001\\.png$").match(f).hasMatch(), qPrintable(f));
    }

    // A full disk (a small tmpfs, in a mount namespace of the test's own): exit 6, nothing left.
    void fullDiskLeavesNothing()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a small tmpfs in a private mount namespace");
        QTemporaryDir here;
        const QString out = here.filePath("full");
        QVERIFY(QDir().mkpath(out));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DVP_SIM_CONFIG", "");
        p.setProcessEnvironment(env);
        p.start("unshare", {"-m", "sh", "-c",
                            "mount --make-rprivate / && mount -t tmpfs -o size=4k tmpfs \"$1\" || exit 77; "
                            "\"$2\" grab SIM-COLOR-0001 --color --out \"$1\"; rc=$?; ls -A \"$1\"; exit $rc",
                            "sh", out, QStringLiteral(CAMHOST_PATH)});
        QVERIFY(p.waitForFinished(60000));
        if (p.exitCode() == 77)
            QSKIP("cannot mount a tmpfs here");
        const QString listing = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 6);
        QVERIFY2(!listing.contains(".png") && !listing.contains(".part"), qPrintable(listing));
        QVERIFY(p.readAllStandardError().contains("No space left"));
    }

    // Out of descriptors, a grab fails with the reason, never by a signal: no thread that the
    // camera needs may make a descriptor that it cannot do without (GLib's event dispatcher
    // aborts the process when its wake-up pipe cannot be made). The limits cover the grab's
    // start, its first image file and the ones after, and each is tried a few times, since
    // where the descriptors run out depends on which thread comes first.
    void outOfDescriptorsFailsWithTheReason()
    {
#ifdef CAMHOST_SANITIZED
        // The sanitizers' own checks make descriptors (a pipe to test memory), and report
        // false errors without them.
        QSKIP("the sanitizers need descriptors of their own");
#endif
        int saved = 0, failed = 0;
        for (int limit = 5; limit <= 8; ++limit) {
            for (int round = 0; round < 5; ++round) {
                const QString out = dir.filePath(QStringLiteral("fd-%1-%2").arg(limit).arg(round));
                const Run r = run({QStringLiteral("--nofile=%1").arg(limit), QStringLiteral(CAMHOST_PATH), "grab",
                                   "--index", "0", "--frames", "2", "--out", out},
                                  QString(), QProcessEnvironment(), "prlimit");
                QVERIFY2(r.code >= 0 && r.code < 128, qPrintable(QStringLiteral("limit %1: exit %2: %3")
                                                                      .arg(limit).arg(r.code).arg(r.err)));
                if (r.code == 0) {
                    QCOMPARE(filesUnder(out).size(), 2);
                    ++saved;
                } else {
                    QVERIFY2(r.code == 2 || r.code == 6, qPrintable(QString::number(r.code) + ": " + r.err));
                    QVERIFY2(r.err.contains("Too many open files"), qPrintable(r.err));
                    ++failed;
                }
            }
        }
        QVERIFY(saved > 0); // the limits reach far enough for a grab to do its work
        QVERIFY(failed > 0);
    }

    void settingsInputsAreBounded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown key") << R"({"gian": 64})" << "unknown key \"gian\"";
        QTest::newRow("wrong type") << R"({"gain": "abc"})" << "\"gain\" must be a whole number from 0 to 64";
        QTest::newRow("beyond the scale") << R"({"gamma": 251})" << "\"gamma\" must be";
        QTest::newRow("fraction") << R"({"exposetime": 12.5})" << "\"exposetime\" must be";
        QTest::newRow("mirror as text") << R"({"isHMirror": "on"})" << "\"isHMirror\" must be true, false, 0 or 1";
        QTest::newRow("both names disagree") << R"({"gain": 3, "adjustPlus": 4})" << "name the same setting";
        QTest::newRow("endless device") << "/dev/zero" << "not a regular file";
        QTest::newRow("fifo") << "fifo" << "not a regular file";
        QTest::newRow("too large") << "large" << "larger than 1024 KiB";
    }
    void settingsInputsAreBounded()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QString path;
        if (kind.startsWith('/')) {
            path = kind;
        } else if (kind == "fifo") {
            path = dir.filePath("settings.fifo");
            QFile::remove(path);
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else if (kind == "large") {
            path = file("large.json", "{\"gain\": 1" + QByteArray(2 << 20, ' ') + "}");
        } else {
            path = file("bad.json", kind.toUtf8());
        }
        QElapsedTimer timer;
        timer.start();
        const Run r = run({"grab", "0", "--settings", path, "--out", dir.path()});
        QCOMPARE(r.code, 5);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(timer.elapsed() < 30000);
    }

    // A file written by defaults loads back with the same effect, in the vocabulary it was
    // written in: unchanged it gives the default image, and raised values in it take effect.
    void defaultsFileLoadsBack()
    {
        QTemporaryDir here;
        const QString defaults = here.filePath("d.json");
        Run r = run({"defaults", "SIM-MONO-0002", "--out", defaults});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QJsonObject values = QJsonDocument::fromJson(readAll(defaults)).object();
        QVERIFY(values.contains("adjustPlus") && values.contains("exposeTime"));

        auto grabMean = [&](const QString &tag, const QStringList &extra) {
            const QString out = here.filePath(tag);
            const Run g = run(QStringList{"grab", "SIM-MONO-0002", "--mono", "--out", out} + extra);
            return g.code == 0 ? meanGrey(out + "/SIM-MONO-0002-mono-0001.png") : -2.0;
        };
        const double plain = grabMean("plain", {});
        const double loaded = grabMean("loaded", {"--settings", defaults});
        QVERIFY2(plain > 0 && qAbs(loaded - plain) < 1.0, qPrintable(QString("%1 vs %2").arg(loaded).arg(plain)));

        values["adjustPlus"] = 64;
        values["exposeTime"] = 40;
        QFile raised(here.filePath("raised.json"));
        QVERIFY(raised.open(QIODevice::WriteOnly));
        raised.write(QJsonDocument(values).toJson());
        raised.close();
        const double brighter = grabMean("raised", {"--settings", raised.fileName()});
        QVERIFY2(brighter > plain * 1.5, qPrintable(QString("%1 vs %2").arg(brighter).arg(plain)));
    }

    // The user-facing name on --set, in a settings file, and the plug-in's key on --set give the
    // camera the same value: the same image, and another than without it.
    void everyNameOfASettingGivesTheSameImage()
    {
        QTemporaryDir here;
        QFile file(here.filePath("settings.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"exposure": 40})");
        file.close();
        auto grabMean = [&](const QString &tag, const QStringList &extra) {
            const QString out = here.filePath(tag);
            const Run g = run(QStringList{"grab", "SIM-MONO-0002", "--mono", "--out", out} + extra);
            return g.code == 0 ? meanGrey(out + "/SIM-MONO-0002-mono-0001.png") : -2.0 - g.code;
        };
        const double plain = grabMean("plain", {});
        const double set = grabMean("set", {"--set", "exposure=40"});
        const double fromFile = grabMean("file", {"--settings", file.fileName()});
        const double hostKey = grabMean("key", {"--set", "exposetime=40"});
        QVERIFY2(plain > 0 && set > plain * 1.2, qPrintable(QString("%1 vs %2").arg(set).arg(plain)));
        QCOMPARE(fromFile, set);
        QCOMPARE(hostKey, set);
        const Run near = run({"grab", "SIM-MONO-0002", "--set", "exposur=40"});
        QCOMPARE(near.code, 5);
        QVERIFY2(near.err.contains("--set: unknown key 'exposur'; did you mean exposure?"), qPrintable(near.err));
    }

    // INT, TERM and HUP end a stream with 128 + the signal's number, after its summary.
    void signalsGiveTheirExitCodes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("INT") << int(SIGINT);
        QTest::newRow("TERM") << int(SIGTERM);
        QTest::newRow("HUP") << int(SIGHUP);
    }
    void signalsGiveTheirExitCodes()
    {
        QFETCH(int, signal);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DVP_SIM_CONFIG", "");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CAMHOST_PATH), {"stream", "SIM-MONO-0002"});
        QVERIFY(p.waitForStarted());
        QString output;
        QElapsedTimer waited;
        waited.start();
        while (!output.contains("fps") && waited.elapsed() < 30000) {
            p.waitForReadyRead(100);
            output += QString::fromUtf8(p.readAllStandardOutput());
        }
        QVERIFY2(output.contains("fps"), qPrintable(output));
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(10000));
        output += QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + signal);
        QVERIFY2(output.contains("frames_fetched = "), qPrintable(output));
    }

    void standardOutputThatCannotBeWrittenFails()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DVP_SIM_CONFIG", "");
        p.setProcessEnvironment(env);
        p.setStandardOutputFile("/dev/full");
        p.start(QStringLiteral(CAMHOST_PATH), {"list"});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 6);
        QVERIFY(p.readAllStandardError().contains("cannot write to standard output"));
    }

    // Names are escaped for people and the columns fit the longest; a camera named like another
    // camera's index is refused unless --index says which.
    void namesInTheOutput()
    {
        const QString longName(60, 'L');
        const QJsonArray cameras{QJsonObject{{"name", "1"}}, QJsonObject{{"name", "evil\n\x1b[2J"}},
                                 QJsonObject{{"name", longName}}};
        const QString scenario = file("names.json", QJsonDocument(QJsonObject{{"cameras", cameras}}).toJson());
        Run r = run({"list", "--details"}, scenario);
        QCOMPARE(r.code, 0);
        QVERIFY(!r.out.contains('\x1b'));
        QVERIFY2(r.out.contains("evil\\x0a\\x1b[2J"), qPrintable(r.out));
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts).mid(1, 3);
        QCOMPARE(lines.size(), 3);
        const int column = lines.first().indexOf("640x480"); // the simulator's default size
        QVERIFY(column > 60);
        for (const QString &line : lines)
            QCOMPARE(line.indexOf("640x480"), column);

        r = run({"defaults", "1"}, scenario);
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("--index"), qPrintable(r.err));
        r = run({"grab", "--index", "1", "--out", dir.filePath("idx")}, scenario);
        QVERIFY2(r.code == 0 && r.out.contains("evil"), qPrintable(r.out + r.err));
    }

    // An image that does not fit in memory is a camera failure naming its size, not an abort.
    void imageTooLargeForMemory()
    {
        const QString scenario = file("huge.json", camhostrun::oneCamera("HUGE", {{"width", 23170}, {"height", 23170}}));
        const QString out = dir.filePath("huge-out");
        QProcessEnvironment env;
        QStringList args{"grab", "HUGE", "--color", "--out", out};
#ifdef CAMHOST_SANITIZED
        // The sanitizers reserve their shadow memory at start, so no address-space limit: they
        // refuse allocations over 1.5 GiB instead, returning null as an exhausted system does.
        const QString options = ":allocator_may_return_null=1:max_allocation_size_mb=1536";
        env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + options);
        env.insert("TSAN_OPTIONS", qEnvironmentVariable("TSAN_OPTIONS") + options);
        const Run r = run(args, scenario, env);
#else
        const Run r = run(QStringList{"--as=3221225472", QStringLiteral(CAMHOST_PATH)} + args, scenario, env, "prlimit");
#endif
        QVERIFY2(r.code == 4, qPrintable(r.err));
        QVERIFY2(r.err.contains("2147395600"), qPrintable(r.err));
        QVERIFY(filesUnder(out).isEmpty());
    }
};

QTEST_GUILESS_MAIN(CamhostFilesTest)
#include "tst_camhostfiles.moc"
