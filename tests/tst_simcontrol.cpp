// The simulator's control endpoint and do3think-sim, against hosts that run: a person's unplug,
// replug and trigger reach the host as a loss, a return (at the size asked) and frames; hostile
// requests change nothing and leave the endpoint serving; the endpoint is private, goes at exit,
// and one of a process that is gone is skipped and removed.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Names of this test run's own: other processes of this user may have endpoints in the shared
// fallback directory, and their cameras are never touched.
const QString kTag = QStringLiteral("CTL%1").arg(QCoreApplication::applicationPid());
QString cam(const char *suffix)
{
    return kTag + "-" + suffix;
}

struct Run {
    int code = -1;
    QString out, err;
};

QJsonObject parse(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object();
}

// How often a host told of this event ("lost", "back").
int told(const QVector<QJsonObject> &lines, const char *event)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QJsonObject &l) { return l.value("event") == event; }));
}

// A host process: simhost (the hosts' camera session, one JSON line an image or event) or
// camhost stream --json. Its standard output is collected as lines.
class Host
{
public:
    Host(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        process.setProcessEnvironment(env);
        process.start(program, args);
    }
    ~Host()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void pump()
    {
        buffer += process.readAllStandardOutput();
        err += process.readAllStandardError();
        int newline;
        while ((newline = buffer.indexOf('\n')) >= 0) {
            lines << parse(buffer.left(newline));
            buffer.remove(0, newline + 1);
        }
    }
    // Waits until `enough` holds for the lines so far.
    template <typename F>
    bool waitFor(F enough, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            pump();
            if (enough(lines))
                return true;
            if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(50);
        }
    }
    // Lines that have `key`, from line `from` on.
    int count(const QString &key, int from = 0)
    {
        pump();
        int n = 0;
        for (int i = from; i < lines.size(); ++i)
            n += lines[i].contains(key) ? 1 : 0;
        return n;
    }
    qint64 pid() const { return process.processId(); }
    // simhost ends when its input closes; true when it exited 0 without a sanitizer's report.
    bool finish()
    {
        process.closeWriteChannel();
        const bool ended = process.waitForFinished(30000);
        pump();
        const bool clean = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
                           && !err.contains("Sanitizer") && !err.contains("runtime error");
        if (!clean)
            qWarning("the host did not end cleanly (exit %d): %s", process.exitCode(), err.constData());
        return clean;
    }

    QProcess process;
    QVector<QJsonObject> lines;
    QByteArray buffer, err;
};

// A raw client of an endpoint: what it writes and what the endpoint answers, for the requests a
// tool never sends.
class Client
{
public:
    explicit Client(const QString &path)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(address.sun_path, p.constData(), size_t(p.size()) + 1);
        connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd); }
    bool send(const QByteArray &bytes)
    {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads until `lines` lines came, the endpoint closed the connection or the time ran out.
    QList<QByteArray> read(int lines, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (received.count('\n') < lines && !closedByPeer && clock.elapsed() < timeoutMs) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                closedByPeer = true;
            else
                received.append(chunk, int(n));
        }
        QList<QByteArray> all = received.split('\n');
        all.removeLast();
        return all;
    }
    bool waitClosed(int timeoutMs = 5000)
    {
        read(1 << 20, timeoutMs);
        return closedByPeer;
    }

    int fd = -1;
    bool connected = false;
    bool closedByPeer = false;
    QByteArray received;
};

} // namespace

class SimControlTest : public QObject
{
    Q_OBJECT

    QTemporaryDir runtime; // XDG_RUNTIME_DIR of every process here
    QTemporaryDir files;

    QString endpointDir() const { return runtime.path() + "/do3think-sim"; }
    QString endpoint(qint64 pid) const { return QStringLiteral("%1/%2.sock").arg(endpointDir()).arg(pid); }

    QProcessEnvironment environment(const QString &scenario) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("DVP_SIM_CONFIG", scenario);
        env.remove("DVP_SIM_CONTROL");
        env.remove("DVP_SIM_SDK");
        return env;
    }

    // Three cameras of 160x120 that draw their frame numbers: A and B plugged in, C unplugged.
    QString scenario()
    {
        const QString path = files.filePath("scenario.json");
        QJsonArray cameras;
        for (const char *suffix : {"A", "B", "C"})
            cameras.append(QJsonObject{{"name", cam(suffix)}, {"width", 160}, {"height", 120}, {"fps", 25},
                                       {"color", false}, {"frameNumber", true},
                                       {"connected", QByteArray(suffix) != "C"}});
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QJsonDocument(QJsonObject{{"cameras", cameras}}).toJson());
        return path;
    }

    // simhost on camera A; ready once its endpoint is there.
    std::unique_ptr<Host> startHost(bool trigger = false, const QProcessEnvironment &env = QProcessEnvironment())
    {
        QStringList args{cam("A")};
        if (trigger)
            args << "--trigger";
        auto host = std::make_unique<Host>(QStringLiteral(SIMHOST_PATH), args,
                                           env.isEmpty() ? environment(scenario()) : env);
        if (!host->waitFor([](const QVector<QJsonObject> &l) {
                return !l.isEmpty() && l.first().value("ready").toBool();
            }))
            qWarning("simhost did not start: %s", host->err.constData());
        return host;
    }

    Run sim(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment())
    {
        QProcess p;
        p.setProcessEnvironment(env.isEmpty() ? environment(QString()) : env);
        p.start(QStringLiteral(DO3THINK_SIM_PATH), args);
        if (!p.waitForFinished(30000))
            p.kill();
        p.waitForFinished(-1);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // The cameras of one process as its endpoint lists them, by name.
    QMap<QString, QJsonObject> cameras(qint64 pid)
    {
        Client c(endpoint(pid));
        c.send("{\"request\": \"list\"}\n");
        const QList<QByteArray> answer = c.read(1);
        QMap<QString, QJsonObject> byName;
        if (!answer.isEmpty()) {
            for (const QJsonValue &v : parse(answer.first()).value("cameras").toArray())
                byName.insert(v.toObject().value("name").toString(), v.toObject());
        }
        return byName;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(runtime.isValid() && files.isValid());
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // list must give the host's process, program and every camera with its state and size.
    void listShowsTheHostsCameras()
    {
        auto host = startHost();
        QVERIFY(host->waitFor([](const QVector<QJsonObject> &l) { return l.size() > 3; }));
        Run r = sim({"list", "--json"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QJsonObject mine;
        for (const QJsonValue &p : QJsonDocument::fromJson(r.out.toUtf8()).array()) {
            if (p.toObject().value("pid").toInt() == host->pid())
                mine = p.toObject();
        }
        QCOMPARE(mine.value("program").toString(), QStringLiteral("simhost"));
        const QJsonArray list = mine.value("cameras").toArray();
        QCOMPARE(list.size(), 3);
        const QJsonObject a = list[0].toObject(), b = list[1].toObject(), c = list[2].toObject();
        QCOMPARE(a.value("name").toString(), cam("A"));
        QVERIFY(a.value("connected").toBool() && a.value("open").toBool() && a.value("streaming").toBool());
        QCOMPARE(a.value("width").toInt(), 160);
        QCOMPARE(a.value("height").toInt(), 120);
        QVERIFY(a.value("framesDelivered").toDouble() >= 3);
        QVERIFY(!a.value("trigger").toBool());
        QVERIFY(b.value("connected").toBool() && !b.value("open").toBool());
        QVERIFY(!c.value("connected").toBool());

        r = sim({"list"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QRegularExpression(QStringLiteral("\n%1 +simhost +%2 +streaming +160x120 +off +[1-9]")
                                                       .arg(host->pid()).arg(cam("A")))),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QRegularExpression(QStringLiteral("%1 +unplugged +160x120").arg(cam("C")))),
                 qPrintable(r.out));
        QVERIFY(host->finish());
    }

    // unplug must reach the host as a loss with no image until replug, and replug as a return
    // at the size asked, with images of that size whose numbers go on.
    void unplugAndReplug_data()
    {
        QTest::addColumn<QStringList>("replug");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("same size") << QStringList() << 160 << 120;
        QTest::newRow("another size") << QStringList{"--size", "128x96"} << 128 << 96;
    }
    void unplugAndReplug()
    {
        QFETCH(QStringList, replug);
        QFETCH(int, width);
        QFETCH(int, height);
        auto host = startHost();
        QVERIFY(host->waitFor([](const QVector<QJsonObject> &l) { return l.size() > 3; }));
        Run r = sim({"unplug", cam("A")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringLiteral("process %1 (simhost): unplugged %2\n").arg(host->pid()).arg(cam("A")));
        QVERIFY(host->waitFor([](const QVector<QJsonObject> &l) { return told(l, "lost"); }));
        const int lostAt = host->lines.size();
        double lastNumber = -1;
        for (const QJsonObject &l : host->lines) {
            if (l.contains("frame"))
                lastNumber = l.value("number").toDouble();
        }
        QVERIFY(lastNumber > 0);
        QTest::qWait(800);
        QCOMPARE(host->count("frame", lostAt), 0); // nothing while unplugged
        QVERIFY(!cameras(host->pid()).value(cam("A")).value("connected").toBool());

        r = sim(QStringList{"replug", cam("A")} + replug);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("plugged in at %1x%2 %3").arg(width).arg(height).arg(cam("A"))),
                 qPrintable(r.out));
        QVERIFY(host->waitFor([&](const QVector<QJsonObject> &l) {
            return l.size() > lostAt + 3 && l.last().contains("frame");
        }));
        const QVector<QJsonObject> after = host->lines.mid(lostAt);
        QCOMPARE(after.first().value("event").toString(), QStringLiteral("back"));
        QCOMPARE(after.first().value("width").toInt(), width);
        QCOMPARE(after.first().value("height").toInt(), height);
        const QJsonObject image = after.last();
        QCOMPARE(image.value("width").toInt(), width);
        QCOMPARE(image.value("height").toInt(), height);
        QVERIFY2(image.value("number").toDouble() > lastNumber, "the picture's number must go on after the return");
        QVERIFY(host->finish());
    }

    // Without --pid every process that has the camera is acted on and named; with it, only that one.
    void severalProcessesHaveTheCamera()
    {
        auto first = startHost(), second = startHost();
        Run r = sim({"unplug", cam("A"), "--pid", QString::number(second->pid())});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(second->waitFor([](const QVector<QJsonObject> &l) { return told(l, "lost"); }));
        QVERIFY(cameras(first->pid()).value(cam("A")).value("streaming").toBool());
        QCOMPARE(first->count("event"), 0);

        r = sim({"replug", cam("A")}); // the first is plugged in: it refuses, the second returns
        QCOMPARE(r.code, 3);
        QVERIFY2(r.out.contains(QStringLiteral("process %1 (simhost): plugged in").arg(second->pid())), qPrintable(r.out));
        QVERIFY2(r.err.contains(QStringLiteral("process %1 (simhost): camera %2 is plugged in; unplug it first")
                                    .arg(first->pid()).arg(cam("A"))),
                 qPrintable(r.err));
        QVERIFY(second->waitFor([](const QVector<QJsonObject> &l) { return told(l, "back"); }));

        r = sim({"unplug", cam("A")});
        QCOMPARE(r.code, 0);
        for (Host *h : {first.get(), second.get()}) {
            QVERIFY2(r.out.contains(QStringLiteral("process %1 (simhost): unplugged").arg(h->pid())), qPrintable(r.out));
            const int losses = h == first.get() ? 1 : 2;
            QVERIFY(h->waitFor([&](const QVector<QJsonObject> &l) { return told(l, "lost") == losses; }));
        }
        QVERIFY(first->finish() && second->finish());
    }

    // Two hosts of one pid in PID namespaces of their own: neither takes the other's endpoint,
    // and do3think-sim names each by the pid it has here and reaches each alone.
    void hostsOfOnePidInOtherNamespaces()
    {
        if (::getuid() != 0 || QProcess::execute("unshare", {"--pid", "--fork", "--kill-child", "--mount-proc", "true"}) != 0)
            QSKIP("PID namespaces need root and unshare (util-linux); not run");
        // Its own /proc, so that the pids there are its own (LeakSanitizer reads its threads there).
        const QStringList unshare{"--pid", "--fork", "--kill-child", "--mount-proc", QStringLiteral(SIMHOST_PATH), cam("A")};
        const QProcessEnvironment env = environment(scenario());
        std::vector<std::unique_ptr<Host>> hosts;
        for (int i = 0; i < 2; ++i) {
            hosts.push_back(std::make_unique<Host>("unshare", unshare, env));
            QVERIFY(hosts.back()->waitFor([](const QVector<QJsonObject> &l) { return !l.isEmpty(); }));
            QCOMPARE(hosts.back()->lines.first().value("pid").toInt(), 1);
        }
        QVERIFY(QFileInfo::exists(endpointDir() + "/1.sock") && QFileInfo::exists(endpointDir() + "/1-1.sock"));
        // Each simhost is the child of its unshare.
        QVector<qint64> pids;
        Run r = sim({"list", "--json"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        for (const QJsonValue &p : QJsonDocument::fromJson(r.out.toUtf8()).array()) {
            const qint64 pid = p.toObject().value("pid").toInt();
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            if (status.open(QIODevice::ReadOnly)) {
                const QByteArray text = status.readAll();
                for (const auto &h : hosts) {
                    if (text.contains(QStringLiteral("\nPPid:\t%1\n").arg(h->pid()).toUtf8()))
                        pids << pid;
                }
            }
        }
        QCOMPARE(pids.size(), 2);
        r = sim({"unplug", cam("A"), "--pid", QString::number(pids[1])});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("process %1 (simhost)").arg(pids[1])), qPrintable(r.out));
        QTRY_VERIFY_WITH_TIMEOUT(hosts[0]->count("event") + hosts[1]->count("event") == 1, 10000);
        QTest::qWait(300);
        QCOMPARE(hosts[0]->count("event") + hosts[1]->count("event"), 1);
        for (const auto &h : hosts)
            QVERIFY(h->finish());
        QVERIFY(!QFileInfo::exists(endpointDir() + "/1.sock") && !QFileInfo::exists(endpointDir() + "/1-1.sock"));
    }

    // N pulses must give the host in trigger mode N images, paced at the rate asked; pulses to
    // a camera not in trigger mode are refused and give none.
    void triggerPulsesGiveFrames()
    {
        Host host(QStringLiteral(CAMHOST_PATH), {"stream", cam("A"), "--set", "trigger=true", "--json"},
                  environment(scenario()));
        QElapsedTimer clock;
        clock.start();
        while (!cameras(host.pid()).value(cam("A")).value("trigger").toBool() && clock.elapsed() < 20000)
            QTest::qWait(50);
        QVERIFY2(cameras(host.pid()).value(cam("A")).value("streaming").toBool(), host.err.constData());
        QTest::qWait(500);
        QCOMPARE(host.count("frame"), 0);

        Run r = sim({"trigger", cam("B")});
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains(QStringLiteral("camera %1 is not in trigger mode: it would lose the pulses").arg(cam("B"))),
                 qPrintable(r.err));

        r = sim({"trigger", cam("A"), "--count", "5", "--rate", "4"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains("with 5 pulse(s) at 4 Hz"), qPrintable(r.out));
        QVERIFY(host.waitFor([&](const QVector<QJsonObject> &) { return host.count("frame") >= 5; }));
        QTest::qWait(1000); // and no more
        QCOMPARE(host.count("frame"), 5);
        QVector<double> times;
        for (const QJsonObject &l : host.lines) {
            if (l.contains("frame"))
                times << l.value("t").toDouble();
        }
        // 4 a second: a second from the first to the fifth (generous bounds for a busy machine).
        QVERIFY2(times.last() - times.first() > 0.6 && times.last() - times.first() < 4,
                 qPrintable(QStringLiteral("%1 s").arg(times.last() - times.first())));
        QCOMPARE(cameras(host.pid()).value(cam("A")).value("framesDelivered").toInt(), 5);
        ::kill(pid_t(host.pid()), SIGINT);
        QVERIFY(host.process.waitForFinished(20000));
        QCOMPARE(host.process.exitCode(), 130);
    }

    // A request that is malformed, hostile or not allowed in the camera's state is refused with
    // its reason, and nothing changes: no loss, no image, no camera plugged in or resized.
    void hostileRequestsChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("error");
        const QByteArray a = cam("A").toUtf8(), b = cam("B").toUtf8(), c = cam("C").toUtf8();
        auto row = [](const char *name, const QByteArray &request, const char *reason, const char *error) {
            QTest::newRow(name) << request << QString(reason) << QString(error);
        };
        row("words, not JSON", "unplug " + a, "bad-request", "one JSON object a line");
        row("a JSON array", "[\"unplug\", \"" + a + "\"]", "bad-request", "one JSON object a line");
        row("empty line", "", "bad-request", "one JSON object a line");
        row("unknown request", "{\"request\": \"explode\", \"camera\": \"" + a + "\"}", "bad-request", "unknown request");
        row("no request", "{\"camera\": \"" + a + "\"}", "bad-request", "unknown request");
        row("unknown key", "{\"request\": \"unplug\", \"camera\": \"" + a + "\", \"force\": true}", "bad-request",
            "takes no \"force\"");
        row("camera a number", "{\"request\": \"unplug\", \"camera\": 1}", "bad-request", "\"camera\" must be");
        row("unknown camera", "{\"request\": \"unplug\", \"camera\": \"NOPE\"}", "unknown-camera", "no camera NOPE");
        row("NUL in the name", "{\"request\": \"unplug\", \"camera\": \"" + a + QByteArray("\0\"}", 3),
            "bad-request", "NUL");
        row("size 0x0", "{\"request\": \"replug\", \"camera\": \"" + c + "\", \"width\": 0, \"height\": 0}",
            "bad-request", "\"width\" must be a whole number from 1 to 65536");
        row("size 99999x1", "{\"request\": \"replug\", \"camera\": \"" + c + "\", \"width\": 99999, \"height\": 1}",
            "bad-request", "\"width\" must be");
        row("size 1x-1", "{\"request\": \"replug\", \"camera\": \"" + c + "\", \"width\": 1, \"height\": -1}",
            "bad-request", "\"height\" must be");
        row("size a fraction", "{\"request\": \"replug\", \"camera\": \"" + c + "\", \"width\": 1.5, \"height\": 8}",
            "bad-request", "\"width\" must be");
        row("size a text", "{\"request\": \"replug\", \"camera\": \"" + c + "\", \"width\": \"640\", \"height\": 8}",
            "bad-request", "\"width\" must be");
        row("size beyond int", "{\"request\": \"replug\", \"camera\": \"" + c + "\", \"width\": 1e300, \"height\": 8}",
            "bad-request", "\"width\" must be");
        row("width alone", "{\"request\": \"replug\", \"camera\": \"" + c + "\", \"width\": 64}", "bad-request",
            "\"height\" must be");
        row("replug a plugged-in camera", "{\"request\": \"replug\", \"camera\": \"" + a + "\"}", "refused",
            "is plugged in; unplug it first");
        row("unplug an unplugged camera", "{\"request\": \"unplug\", \"camera\": \"" + c + "\"}", "refused",
            "already unplugged");
        row("count 0", "{\"request\": \"trigger\", \"camera\": \"" + a + "\", \"count\": 0}", "bad-request",
            "\"count\" must be a whole number from 1 to 10000");
        row("count 10001", "{\"request\": \"trigger\", \"camera\": \"" + a + "\", \"count\": 10001}", "bad-request",
            "\"count\" must be");
        row("rate 0", "{\"request\": \"trigger\", \"camera\": \"" + a + "\", \"rate\": 0}", "bad-request",
            "\"rate\" must be");
        row("rate 1e9", "{\"request\": \"trigger\", \"camera\": \"" + a + "\", \"rate\": 1e9}", "bad-request",
            "\"rate\" must be");
        row("rate a text", "{\"request\": \"trigger\", \"camera\": \"" + a + "\", \"rate\": \"fast\"}", "bad-request",
            "\"rate\" must be");
        row("trigger a camera not in trigger mode", "{\"request\": \"trigger\", \"camera\": \"" + b + "\"}", "refused",
            "is not in trigger mode: it would lose the pulses");
        row("trigger an unplugged camera", "{\"request\": \"trigger\", \"camera\": \"" + c + "\"}", "refused",
            "is unplugged: it would lose the pulses");
    }
    void hostileRequestsChangeNothing()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, reason);
        QFETCH(QString, error);
        // A in trigger mode: a pulse that slipped through would show as an image.
        auto host = startHost(true);
        QElapsedTimer clock;
        clock.start();
        while (!cameras(host->pid()).value(cam("A")).value("trigger").toBool() && clock.elapsed() < 20000)
            QTest::qWait(50);
        const QMap<QString, QJsonObject> before = cameras(host->pid());
        QVERIFY(before.value(cam("A")).value("trigger").toBool());

        Client client(endpoint(host->pid()));
        QVERIFY(client.connected);
        QVERIFY(client.send(request + "\n"));
        const QList<QByteArray> answer = client.read(1);
        QCOMPARE(answer.size(), 1);
        const QJsonObject refusal = parse(answer.first());
        QCOMPARE(refusal.value("ok").toBool(true), false);
        QCOMPARE(refusal.value("reason").toString(), reason);
        QVERIFY2(refusal.value("error").toString().contains(error), answer.first().constData());

        QTest::qWait(400); // for what a slipped request would have set going
        QCOMPARE(cameras(host->pid()), before);
        QCOMPARE(host->count("event"), 0);
        QCOMPARE(host->count("frame"), 0);
        // The same connection still serves, and a sound request acts.
        QVERIFY(client.send("{\"request\": \"trigger\", \"camera\": \"" + cam("A").toUtf8() + "\"}\n"));
        QVERIFY(parse(client.read(2).value(1)).value("ok").toBool());
        QVERIFY(host->waitFor([&](const QVector<QJsonObject> &) { return host->count("frame") == 1; }));
        QVERIFY(host->finish());
    }

    // Requests in pieces are served whole; a line past the bound is refused and its connection
    // closed; a partial line at the close is no request. Nothing changes but what was asked.
    void brokenLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("answers"); // each answer's "ok" and what it holds
        QTest::addColumn<bool>("closedByEndpoint");
        QTest::addColumn<bool>("unplugged");
        const QByteArray unplug = "{\"request\": \"unplug\", \"camera\": \"" + cam("A").toUtf8() + "\"}";
        QTest::newRow("in two pieces") << QList<QByteArray>{unplug.left(9), unplug.mid(9) + "\n"}
                                       << QStringList{"true"} << false << true;
        QTest::newRow("two in one piece, CRLF") << QList<QByteArray>{"{\"request\": \"list\"}\r\n" + unplug + "\n"}
                                                << QStringList{"true cameras", "true"} << false << true;
        QTest::newRow("overlong line") << QList<QByteArray>{QByteArray(2000, 'x')}
                                       << QStringList{"false at most 1024 bytes"} << true << false;
        QTest::newRow("overlong line in pieces, then a request")
            << QList<QByteArray>{QByteArray(700, ' '), QByteArray(700, ' ') + unplug + "\n"}
            << QStringList{"false at most 1024 bytes"} << true << false;
        QTest::newRow("partial line at the close") << QList<QByteArray>{unplug} << QStringList() << true << false;
    }
    void brokenLines()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QStringList, answers);
        QFETCH(bool, closedByEndpoint);
        QFETCH(bool, unplugged);
        auto host = startHost();
        Client client(endpoint(host->pid()));
        QVERIFY(client.connected);
        for (const QByteArray &piece : pieces) {
            QVERIFY(client.send(piece));
            QTest::qWait(150);
        }
        if (answers.isEmpty())
            ::shutdown(client.fd, SHUT_WR);
        const QList<QByteArray> got = client.read(answers.size());
        QCOMPARE(got.size(), answers.size());
        for (int i = 0; i < answers.size(); ++i) {
            const QStringList expected = answers[i].split(' ');
            QCOMPARE(parse(got[i]).value("ok").toBool(), expected.first() == "true");
            QVERIFY2(got[i].contains(expected.mid(1).join(' ').toUtf8()), got[i].constData());
        }
        QCOMPARE(client.waitClosed(closedByEndpoint ? 5000 : 300), closedByEndpoint);
        QTest::qWait(300);
        QCOMPARE(cameras(host->pid()).value(cam("A")).value("connected").toBool(), !unplugged);
        QCOMPARE(host->count("event"), unplugged ? 1 : 0);
        QVERIFY(host->finish());
    }

    // Connections past the bound are told so and closed; the ones served go on; those that send
    // no complete line are closed after 10 s, and the endpoint then takes new ones.
    void tooManyConnections()
    {
        auto host = startHost();
        std::vector<std::unique_ptr<Client>> held;
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<Client>(endpoint(host->pid())));
            QVERIFY(held.back()->connected);
        }
        QTest::qWait(300);
        Client extra(endpoint(host->pid()));
        const QList<QByteArray> refusal = extra.read(1);
        QCOMPARE(refusal.size(), 1);
        QCOMPARE(parse(refusal.first()).value("reason").toString(), QStringLiteral("busy"));
        QVERIFY(extra.waitClosed());
        QVERIFY(held.front()->send("{\"request\": \"list\"}\n"));
        QVERIFY(parse(held.front()->read(1).value(0)).value("ok").toBool());
        // A partial line held open: refused when its time is up, and nothing done.
        const QByteArray unplug = "{\"request\": \"unplug\", \"camera\": \"" + cam("A").toUtf8() + "\"}";
        QVERIFY(held.back()->send(unplug));
        QElapsedTimer clock;
        clock.start();
        for (const auto &c : held)
            QVERIFY(c->waitClosed(20000));
        QVERIFY2(clock.elapsed() > 8000, "closed before its time was up");
        QVERIFY2(held.back()->received.contains("no complete request line for 10 s"), held.back()->received.constData());
        QCOMPARE(cameras(host->pid()).size(), 3);
        QVERIFY(cameras(host->pid()).value(cam("A")).value("streaming").toBool());
        QCOMPARE(host->count("event"), 0);
        QVERIFY(host->finish());
    }

    // The endpoint is a socket only its user can use, in a directory only its user can enter,
    // and it goes when its process exits; DVP_SIM_CONTROL=0 gives none, and a planted symlink in
    // the runtime directory is not followed.
    void endpointIsPrivateAndGoesAtExit()
    {
        auto host = startHost();
        const QString path = endpoint(host->pid());
        struct stat st{};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(::lstat(QFile::encodeName(endpointDir()).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QVERIFY(host->finish());
        QVERIFY2(!QFileInfo::exists(path), "the endpoint outlived its process");

        QProcessEnvironment off = environment(scenario());
        off.insert("DVP_SIM_CONTROL", "0");
        host = startHost(false, off);
        QVERIFY(host->waitFor([](const QVector<QJsonObject> &l) { return l.size() > 2; }));
        QVERIFY(!QFileInfo::exists(endpoint(host->pid())));
        QVERIFY2(!host->err.contains("camsim"), host->err.constData());
        QVERIFY(host->finish());

        // XDG_RUNTIME_DIR/do3think-sim planted as a symlink to another directory.
        QTemporaryDir planted, target;
        QVERIFY(QFile::setPermissions(planted.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::link(target.path(), planted.path() + "/do3think-sim"));
        QProcessEnvironment env = environment(scenario());
        env.insert("XDG_RUNTIME_DIR", planted.path());
        host = startHost(false, env);
        QVERIFY(host->waitFor([](const QVector<QJsonObject> &l) { return l.size() > 2; }));
        QVERIFY2(QDir(target.path()).isEmpty(QDir::System | QDir::Files | QDir::NoDotAndDotDot),
                 "the endpoint went through a planted symlink");
        // It went to the private directory in /tmp instead.
        const QString fallback = QStringLiteral("/tmp/do3think-sim-%1/%2.sock").arg(::getuid()).arg(host->pid());
        QVERIFY2(QFileInfo(fallback).exists(), qPrintable(fallback));
        QVERIFY(host->finish());
        QVERIFY(!QFileInfo::exists(fallback));
    }

    // A process that is gone (killed, so its socket stayed) is skipped and its socket removed;
    // a file there that is not a socket is skipped and left alone.
    void vanishedProcessIsSkipped()
    {
        auto killed = startHost();
        const qint64 killedPid = killed->pid(); // QProcess forgets it once the process ends
        const QString stale = endpoint(killedPid);
        killed->process.kill();
        QVERIFY(killed->process.waitForFinished(10000));
        QVERIFY(QFileInfo::exists(stale));
        const QString notASocket = endpointDir() + "/999999.sock";
        QFile f(notASocket);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        auto alive = startHost();

        Run r = sim({"list"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const auto listed = [&](qint64 pid) { return r.out.contains(QRegularExpression(QStringLiteral("\n%1 ").arg(pid))); };
        QVERIFY2(listed(alive->pid()) && !listed(killedPid), qPrintable(r.out));
        QVERIFY2(r.err.contains(QStringLiteral("process %1 is gone: removed its endpoint").arg(killedPid)), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY2(r.err.contains("process 999999 does not answer"), qPrintable(r.err));
        QVERIFY(QFileInfo::exists(notASocket));
        QVERIFY(QFile::remove(notASocket));

        r = sim({"unplug", cam("A"), "--pid", QString::number(killedPid)});
        QCOMPARE(r.code, 2);
        QVERIFY(cameras(alive->pid()).value(cam("A")).value("connected").toBool());
        QVERIFY(alive->finish());
    }

    // Bad command lines exit 1 and name what is wrong; a camera no process has exits 2.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString a = cam("A");
        QTest::newRow("no command") << QStringList() << 1 << "a command is needed";
        QTest::newRow("unknown command") << QStringList{"yank", a} << 1 << "unknown command 'yank'";
        QTest::newRow("no camera") << QStringList{"unplug"} << 1 << "unplug takes one camera name";
        QTest::newRow("size 0x0") << QStringList{"replug", a, "--size", "0x0"} << 1 << "--size needs WIDTHxHEIGHT";
        QTest::newRow("size 99999x1") << QStringList{"replug", a, "--size", "99999x1"} << 1 << "--size needs";
        QTest::newRow("size 640") << QStringList{"replug", a, "--size", "640"} << 1 << "--size needs";
        QTest::newRow("size on unplug") << QStringList{"unplug", a, "--size", "64x64"} << 1 << "unplug takes no --size";
        QTest::newRow("count 0") << QStringList{"trigger", a, "--count", "0"} << 1 << "--count needs";
        QTest::newRow("rate nan") << QStringList{"trigger", a, "--rate", "nan"} << 1 << "--rate needs";
        QTest::newRow("pid -1") << QStringList{"unplug", a, "--pid", "-1"} << 1 << "--pid needs";
        QTest::newRow("unknown camera") << QStringList{"unplug", "NOPE-" + kTag} << 2 << "no process has a camera NOPE-";
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        auto host = startHost();
        const Run r = sim(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(cameras(host->pid()).value(cam("A")).value("streaming").toBool());
        QCOMPARE(host->count("event"), 0);
        QVERIFY(host->finish());
    }

    void helpNamesTheExitCodes()
    {
        const Run r = sim({"--help"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains("Exit codes:\n    0  done\n    1  bad usage\n    2  no running process"));
    }
};

QTEST_GUILESS_MAIN(SimControlTest)
#include "tst_simcontrol.moc"
