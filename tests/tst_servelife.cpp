// do3think-serve's lifecycle, configuration and names: what a reload does to the cameras and
// their clients, key frames for joining clients, signals during a slow start, the checks of
// the configuration and the credentials, and log lines that a name cannot forge. As in
// tst_serve, the server runs in this process where the simulator's control API is needed, and
// as the program itself for signals and checks; clients are gst-launch-1.0 and ffprobe.
#include "fixture.h"
#include "server.h"
#include "serveconfig.h"

#include "camsim.h"

#include <gst/gst.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *kColor = "SIM COLOR/A";
const char *kMono = "MONO-2";

std::string scenarioJson()
{
    return R"({"cameras": [{"name": "SIM COLOR/A", "width": 320, "height": 240, "color": true, "fps": 20},
                          {"name": "MONO-2", "width": 160, "height": 120, "color": false, "fps": 20}]})";
}

// A client's environment: the system's GStreamer plug-ins, none of this test's settings.
QProcessEnvironment clientEnvironment(const QString &registry)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_REGISTRY_FORK", "LD_PRELOAD",
                             "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        e.remove(QString::fromLatin1(name));
    e.insert(QStringLiteral("GST_REGISTRY"), registry);
    return e;
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A program run while this thread's main loop (the server's) keeps running.
class Child
{
public:
    Child(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessEnvironment(environment);
        clock_.start();
        process_.start();
    }
    ~Child()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool running() { return process_.state() != QProcess::NotRunning; }
    // Waits up to `ms` for the end; true if it ended, with its exit code.
    bool wait(int ms, int *code = nullptr)
    {
        while (running() && clock_.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (running())
            return false;
        if (code)
            *code = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        return true;
    }
    qint64 elapsed() const { return clock_.elapsed(); }
    QString output()
    {
        return QString::fromUtf8(process_.readAllStandardOutput().right(1500) + process_.readAllStandardError().right(1500));
    }

private:
    QProcess process_;
    QElapsedTimer clock_;
};

QString writeFile(const QString &path, const QByteArray &text, int mode = 0600)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    f.close();
    chmod(QFile::encodeName(path).constData(), mode_t(mode));
    return path;
}

} // namespace

class ServeLifeTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<Server> server_;
    QString registry_;

    QProcessEnvironment clientEnv() const { return clientEnvironment(registry_); }
    QString configPath() const { return dir_.filePath(QStringLiteral("serve.json")); }

    // The configuration file as the program reads it, with this test's ports and plug-in.
    bool load(const QByteArray &json, serveconfig::Config *c)
    {
        writeFile(configPath(), json);
        QString error;
        if (!serveconfig::load(configPath(), c, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        c->rtspPort = 0;
        c->httpPort = 0;
        c->cameraPlugin = QStringLiteral(DO3THINK_PLUGIN_PATH);
        return true;
    }
    bool start(const QByteArray &json)
    {
        serveconfig::Config c;
        if (!load(json, &c))
            return false;
        server_ = std::make_unique<Server>();
        QString error;
        if (!server_->start(c, &error)) {
            qWarning("server: %s", qPrintable(error));
            return false;
        }
        return true;
    }
    bool reload(const QByteArray &json)
    {
        serveconfig::Config c;
        QString error;
        if (!load(json, &c))
            return false;
        if (!server_->reload(c, &error)) {
            qWarning("reload: %s", qPrintable(error));
            return false;
        }
        return true;
    }
    QJsonObject cameraStatus(const QString &name)
    {
        QProcess p;
        p.setProcessEnvironment(clientEnv());
        p.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/status.json").arg(server_->httpPort())});
        while (p.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (const QJsonValue &v : QJsonDocument::fromJson(p.readAllStandardOutput()).object().value(QStringLiteral("cameras")).toArray())
            if (v.toObject().value(QStringLiteral("name")).toString() == name)
                return v.toObject();
        return {};
    }
    bool streaming(const QString &name, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (cameraStatus(name).value(QStringLiteral("state")).toString() == QLatin1String("streaming"))
                return true;
            spin(200);
        }
        return false;
    }
    int h264Clients(const QString &name)
    {
        return cameraStatus(name).value(QStringLiteral("clients")).toObject().value(QStringLiteral("h264")).toInt();
    }
    // An H.264 client that decodes `buffers` pictures; only pictures decoded from a key frame
    // on count (no concealed guesses from a stream joined in the middle).
    QStringList h264Arguments(const QString &camera, int buffers) const
    {
        return {QStringLiteral("-q"), QStringLiteral("rtspsrc"), QStringLiteral("location=") + server_->rtspUrl(camera, Encoding::H264),
                QStringLiteral("protocols=tcp"), QStringLiteral("!"), QStringLiteral("rtph264depay"), QStringLiteral("!"),
                QStringLiteral("avdec_h264"), QStringLiteral("output-corrupt=false"), QStringLiteral("!"),
                QStringLiteral("fakesink"), QStringLiteral("num-buffers=%1").arg(buffers)};
    }
    Child h264(const QString &camera, int buffers)
    {
        return Child(QStringLiteral("gst-launch-1.0"), h264Arguments(camera, buffers), clientEnv());
    }
    static int opensOf(const char *camera)
    {
        int n = 0;
        for (const std::string &t : camsim::journalTexts("dvpOpenByName"))
            n += t.find(camera) != std::string::npos;
        return n;
    }
private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        registry_ = dir_.filePath(QStringLiteral("client-registry.bin"));
        qputenv("GST_REGISTRY", dir_.filePath(QStringLiteral("registry.bin")).toUtf8());
        gst_init(nullptr, nullptr);
        for (const char *tool : {"gst-launch-1.0", "ffprobe", "curl"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    }
    void init() { fixture::scenario(scenarioJson()); }
    void cleanup() { server_.reset(); }

    // A camera removed or changed by a reload: its clients' sessions end (they see the end at
    // once, not a stream that never sends again), a new client of a changed camera plays, and
    // the camera left alone keeps its client, its open and its frames.
    void reloadEndsTheSessionsOfItsCamera_data()
    {
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("stillServed");
        QTest::newRow("removed") << QByteArray(R"({"cameras": [{"camera": "MONO-2"}]})") << false;
        QTest::newRow("bitrate changed")
            << QByteArray(R"({"cameras": [{"camera": "SIM COLOR/A", "h264": {"bitrate": 900}}, {"camera": "MONO-2"}]})") << true;
    }
    void reloadEndsTheSessionsOfItsCamera()
    {
        QFETCH(QByteArray, after);
        QFETCH(bool, stillServed);
        QVERIFY(start(R"({"cameras": [{"camera": "SIM COLOR/A"}, {"camera": "MONO-2"}]})"));
        const QString colour = QString::fromLatin1(kColor), mono = QString::fromLatin1(kMono);
        QVERIFY(streaming(colour));
        QVERIFY(streaming(mono));
        std::vector<std::unique_ptr<Child>> watchers;
        for (int i = 0; i < 3; ++i)
            watchers.push_back(std::make_unique<Child>(QStringLiteral("gst-launch-1.0"), h264Arguments(colour, 100000), clientEnv()));
        // 200 frames at 20 fps: it ends well only if its frames go on through the reload.
        Child neighbour = h264(mono, 200);
        QTRY_VERIFY_WITH_TIMEOUT(h264Clients(colour) == 3 && h264Clients(mono) == 1, 30000);
        spin(1000);
        const int monoOpens = opensOf(kMono);
        QVERIFY(reload(after));
        // Each watcher of the old camera is told, within a few seconds.
        for (auto &w : watchers)
            QVERIFY2(w->wait(w->elapsed() + 10000), "a client of the reloaded camera still waits for frames");
        if (stillServed) {
            Child fresh = h264(colour, 10);
            int code = -1;
            QVERIFY2(fresh.wait(30000, &code) && code == 0, qPrintable(fresh.output()));
        }
        int code = -1;
        QVERIFY2(neighbour.wait(60000, &code) && code == 0, qPrintable(neighbour.output()));
        QCOMPARE(opensOf(kMono), monoOpens);
    }

    // What changed takes effect: a settings file changed in place (and the camera is opened
    // again with it, as for any changed key); an unchanged
    // camera is not opened again, and a camera added is served.
    void changedKeysTakeEffect()
    {
        const QString settings = dir_.filePath(QStringLiteral("colour.json"));
        writeFile(settings, R"({"gain": 2})");
        QVERIFY(start(R"({"cameras": [{"camera": "SIM COLOR/A", "settings": "colour.json", "h264": {"keyInterval": 40}}]})"));
        const QString colour = QString::fromLatin1(kColor);
        QVERIFY(streaming(colour));
        camsim::CameraState s;
        QVERIFY(camsim::cameraState(kColor, &s));
        const float gain = s.gain; // the plug-in's scale of the file's 2
        // The same file name, another gain; a new camera.
        writeFile(settings, R"({"gain": 5})");
        QVERIFY(reload(R"({"cameras": [{"camera": "SIM COLOR/A", "settings": "colour.json", "h264": {"keyInterval": 40}},
                                       {"camera": "MONO-2", "name": "added"}]})"));
        QTRY_VERIFY_WITH_TIMEOUT(camsim::cameraState(kColor, &s) && s.open && s.gain > gain, 15000);
        QVERIFY(streaming(colour));
        QVERIFY(streaming(QStringLiteral("added")));
        // Another key interval: that camera alone is opened again.
        const int colourOpens = opensOf(kColor), monoOpens = opensOf(kMono);
        QVERIFY(reload(R"({"cameras": [{"camera": "SIM COLOR/A", "settings": "colour.json", "h264": {"keyInterval": 5}},
                                       {"camera": "MONO-2", "name": "added"}]})"));
        QTRY_COMPARE_WITH_TIMEOUT(opensOf(kColor), colourOpens + 1, 15000);
        QVERIFY(streaming(colour));
        QCOMPARE(opensOf(kMono), monoOpens);

        // Unchanged this time: neither camera is opened again.
        const int opens = int(camsim::journalTexts("dvpOpenByName").size());
        QVERIFY(reload(R"({"cameras": [{"camera": "SIM COLOR/A", "settings": "colour.json", "h264": {"keyInterval": 5}},
                                       {"camera": "MONO-2", "name": "added"}]})"));
        spin(1500);
        QCOMPARE(int(camsim::journalTexts("dvpOpenByName").size()), opens);
        QVERIFY(streaming(QStringLiteral("added")));
    }

    // A client joining a running encoder has its first picture at once, not at the encoder's
    // next key frame (ten seconds apart here).
    void joiningClientGetsAKeyFrame()
    {
        QVERIFY(start(R"({"cameras": [{"camera": "SIM COLOR/A", "h264": {"keyInterval": 200}, "lossless": false}]})"));
        const QString colour = QString::fromLatin1(kColor);
        QVERIFY(streaming(colour));
        Child first = h264(colour, 100000);
        QTRY_VERIFY_WITH_TIMEOUT(h264Clients(colour) == 1, 30000);
        spin(2500); // the first client's key frame is well behind
        Child second = h264(colour, 1);
        int code = -1;
        QVERIFY2(second.wait(30000, &code) && code == 0, qPrintable(second.output()));
        // The client's own start (a second or so on a busy machine) and one key frame.
        QVERIFY2(second.elapsed() < 5000, qPrintable(QString::number(second.elapsed())));
        QVERIFY(first.running());
    }
};

// The program itself: its checks, its signals and its log lines.
class ServeLifeProgramTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;

    QString write(const QString &name, const QByteArray &text, int mode = 0600)
    {
        return writeFile(dir_.filePath(name), text, mode);
    }
    QProcessEnvironment environment(const QByteArray &scenario = QByteArray::fromStdString(scenarioJson()))
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("GST_REGISTRY"), dir_.filePath(QStringLiteral("server-registry.bin")));
        e.insert(QStringLiteral("DVP_SIM_CONFIG"), write(QStringLiteral("scenario.json"), scenario));
        return e;
    }
    QStringList base(const QString &config)
    {
        return {QStringLiteral("--config"), config, QStringLiteral("--camera-plugin"), QStringLiteral(DO3THINK_PLUGIN_PATH),
                QStringLiteral("--sdk"), QStringLiteral(DO3THINK_SIMULATOR_PATH), QStringLiteral("--rtsp-port"), QStringLiteral("0"),
                QStringLiteral("--http-port"), QStringLiteral("0")};
    }
    struct Run {
        int code = -1;
        QString out, err;
    };
    Run run(const QStringList &arguments, const QProcessEnvironment &e)
    {
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(SERVE_PATH), arguments);
        Run r;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    static int ready(QProcess &server, QByteArray *out, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs && !out->contains("status on http")) {
            server.waitForReadyRead(200);
            *out += server.readAllStandardOutput();
            if (server.state() == QProcess::NotRunning)
                break;
        }
        const int at = out->indexOf("status on http://127.0.0.1:");
        return at < 0 ? -1 : out->mid(at + 27).split('/').first().toInt();
    }
    static bool inTestNamespace()
    {
        // Binding works only where the address is one of this machine's: nothing is sent.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "192.168.1.10", &a.sin_addr);
        const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (fd >= 0)
            close(fd);
        return ok;
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // The command line's address is checked as the file's is, before anything listens.
    void addressChecked_data()
    {
        QTest::addColumn<bool>("option");
        QTest::addColumn<QString>("address");
        QTest::newRow("--address localhost") << true << "localhost";
        QTest::newRow("--address 127.1") << true << "127.1";
        QTest::newRow("--address ' ::1'") << true << " ::1";
        QTest::newRow("address localhost") << false << "localhost";
        QTest::newRow("address 127.1") << false << "127.1";
    }
    void addressChecked()
    {
        QFETCH(bool, option);
        QFETCH(QString, address);
        const QString config = write(QStringLiteral("address.json"),
                                     option ? QByteArray("{}") : QStringLiteral(R"({"address": "%1"})").arg(address).toUtf8());
        QStringList arguments = base(config);
        if (option)
            arguments << QStringLiteral("--address") << address;
        const Run r = run(arguments, environment());
        QVERIFY2(r.code == 1, qPrintable(r.err));
        QVERIFY2(r.err.contains(QLatin1String("must be an IPv4 or IPv6 address")), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QLatin1String("CRITICAL")) && !r.err.contains(QLatin1String("cannot listen")), qPrintable(r.err));
    }

    // Files that cannot work are refused by --check with the reason, not taken as they are.
    void refusedByCheck_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("credentials"); // empty: none
        QTest::addColumn<QString>("expect");
        QTest::newRow("one camera under two names")
            << QByteArray(R"({"cameras": [{"camera": "MONO-2", "name": "a"}, {"camera": "MONO-2", "name": "b"}]})") << QByteArray()
            << "key \"cameras[1].camera\": \"MONO-2\" is already served here as \"a\"";
        QTest::newRow("credentials of 2 MiB") << QByteArray() << QByteArray(2 << 20, '#')
                                              << "larger than 1048576 bytes";
        QTest::newRow("a password with a NUL") << QByteArray() << QByteArray("alice:se\0cret\n", 14)
                                               << "line 1: holds a NUL byte";
        QTest::newRow("a user with a NUL") << QByteArray() << QByteArray("# viewers\nal\0ice:secret\n", 24)
                                           << "line 2: holds a NUL byte";
    }
    void refusedByCheck()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, credentials);
        QFETCH(QString, expect);
        if (!credentials.isEmpty())
            config = QStringLiteral(R"({"credentials": "%1"})").arg(write(QStringLiteral("credentials"), credentials)).toUtf8();
        const Run r = run(base(write(QStringLiteral("check.json"), config)) << QStringLiteral("--check"), environment());
        QVERIFY2(r.code == 1, qPrintable(r.err + r.out));
        QVERIFY2(r.err.contains(expect), qPrintable(r.err));
    }

    // A camera's name cannot start a line of its own in the server's log or its ready lines.
    void namesCannotForgeLogLines()
    {
        const QByteArray evil = "cam\\n\\u001b[31mFAKE: camera X was lost";
        const QString config = write(QStringLiteral("names.json"),
                                     R"({"cameras": [{"camera": "MONO-2", "name": ")" + evil + R"("},
                                                     {"camera": "NO-SUCH", "name": ")" + evil + R"(2"}]})");
        QProcess server;
        server.setProcessEnvironment(environment());
        server.start(QStringLiteral(SERVE_PATH), base(config));
        QByteArray out;
        QVERIFY2(ready(server, &out, 30000) > 0, server.readAllStandardError().constData());
        QByteArray err;
        QElapsedTimer t;
        t.start();
        // The camera that is not there is reported by name.
        while (t.elapsed() < 15000 && !err.contains("trying again")) {
            server.waitForReadyRead(200);
            err += server.readAllStandardError();
        }
        kill(pid_t(server.processId()), SIGTERM);
        QVERIFY(server.waitForFinished(10000));
        out += server.readAllStandardOutput();
        err += server.readAllStandardError();
        QVERIFY2(err.contains("trying again"), err.constData());
        for (const QByteArray &text : {out, err}) {
            QVERIFY2(!text.contains('\x1b'), text.constData());
            QVERIFY2(text.contains("cam\\x0a\\x1b[31mFAKE"), text.constData());
            for (const QByteArray &line : text.split('\n'))
                QVERIFY2(!line.startsWith("FAKE") && !line.startsWith("[31m"), line.constData());
        }
    }

    // A signal during a start that takes long (a discovery walking a subnet for a free address
    // for a network camera): TERM and INT end the server in order once the start is done, HUP
    // reads the configuration again then; none kills it. In the test network namespace only.
    void signalsDuringStart_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("TERM") << int(SIGTERM);
        QTest::newRow("INT") << int(SIGINT);
        QTest::newRow("HUP") << int(SIGHUP);
    }
    void signalsDuringStart()
    {
        QFETCH(int, signal);
        if (!inTestNamespace())
            QSKIP("not inside the test network namespace (ctest's serve_start_signals runs it there)");
        // Every address the walk tries answers, a second each, for five tries; the sixth is free.
        const QString stubs = dir_.filePath(QStringLiteral("stubs"));
        QDir().mkpath(stubs);
        const QString count = dir_.filePath(QStringLiteral("probes"));
        QFile::remove(count);
        writeFile(stubs + QStringLiteral("/arping"),
                  "#!/bin/sh\n"
                  "echo x >> \"$STUB_ARPING_COUNT\"\n"
                  "/bin/sleep 1\n"
                  "if [ \"$(/usr/bin/wc -l < \"$STUB_ARPING_COUNT\")\" -le 5 ]; then\n"
                  "  echo \"60 bytes from 02:00:00:00:00:09 ($5): index=0 time=1.0 usec\"\n"
                  "else\n"
                  "  echo Timeout\n"
                  "fi\n",
                  0700);
        QProcessEnvironment e = environment(R"({"cameras": [{"name": "NET-1", "width": 64, "height": 48,
            "network": {"address": "169.254.3.7", "netmask": "255.255.0.0", "hostAddress": "192.168.1.10",
                        "mac": "02:00:00:00:00:01"}}]})");
        e.insert(QStringLiteral("PATH"), stubs + QStringLiteral(":/usr/bin:/bin"));
        e.insert(QStringLiteral("STUB_ARPING_COUNT"), count);
        const QString config = write(QStringLiteral("walk.json"), R"({"cameras": "all"})");
        QProcess server;
        server.setProcessEnvironment(e);
        server.start(QStringLiteral(SERVE_PATH), base(config));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(count).size() > 0, 20000);
        spin(300);
        QByteArray out = server.readAllStandardOutput();
        QVERIFY2(!out.contains("status on http"), "the start was over before the signal");
        kill(pid_t(server.processId()), signal);
        if (signal == SIGHUP) {
            const int port = ready(server, &out, 60000);
            QVERIFY2(port > 0, server.readAllStandardError().constData());
            QByteArray said;
            QTRY_VERIFY2_WITH_TIMEOUT((said += server.readAllStandardError()).contains("configuration read again"),
                                      said.constData(), 20000);
            QVERIFY(server.state() == QProcess::Running);
            kill(pid_t(server.processId()), SIGTERM);
        }
        QVERIFY(server.waitForFinished(60000));
        const QByteArray err = server.readAllStandardError();
        QVERIFY2(!err.contains("reload refused"), err.constData());
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QVERIFY2(server.exitCode() == 0, err.constData());
        QVERIFY2(err.contains("closing the cameras"), err.constData());
    }
};

// Both classes in one program; test functions named on the command line run in the class that
// has them.
bool hasFunctions(const QObject &test, int argc, char **argv)
{
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        named = true;
        const QByteArray name = QByteArray(argv[i]).split(':').first() + "()";
        if (test.metaObject()->indexOfMethod(name.constData()) >= 0)
            return true;
    }
    return !named;
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    qputenv("GST_PLUGIN_PATH_1_0", DO3THINK_GST_PLUGIN_DIR);
    qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", DO3THINK_GST_SYSTEM_PLUGIN_DIR);
    qputenv("GST_REGISTRY_FORK", "no");
    int status = 0;
    {
        ServeLifeTest life;
        if (hasFunctions(life, argc, argv))
            status |= QTest::qExec(&life, argc, argv);
    }
    {
        ServeLifeProgramTest program;
        if (hasFunctions(program, argc, argv))
            status |= QTest::qExec(&program, argc, argv);
    }
    return status;
}

#include "tst_servelife.moc"
