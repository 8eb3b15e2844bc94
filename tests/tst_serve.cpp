// do3think-serve against clients nobody here wrote: gst-launch-1.0's rtspsrc, ffmpeg and ffprobe,
// OpenCV, curl, headless Chromium, Python's json and prometheus_client parsers. The server runs
// in this process (its GLib main loop is Qt's own here), so that the simulator's journal and
// control API are at hand; the signal and configuration cases run the program itself. Every
// socket is on loopback, on ports the kernel picks.
#include "fixture.h"
#include "server.h"
#include "serveconfig.h"

#include "camsim.h"

#include <gst/gst.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

const char *kColor = "SIM COLOR/A"; // a space and a slash: percent-encoded in every URL
// Has no character that needs percent-encoding, so clients() exempts this name from its check for
// "%20" in the URL.
const char *kMono = "MONO-2";

// The extra text is spliced in behind the second camera and before the closing bracket of the
// array, so it has to bring its own leading comma, as in ", {...}". With no argument the scenario
// is the two cameras alone.
std::string scenarioJson(const std::string &extra = std::string())
{
    return R"({"cameras": [{"name": "SIM COLOR/A", "width": 320, "height": 240, "color": true, "fps": 20},
                          {"name": "MONO-2", "width": 160, "height": 120, "color": false, "fps": 20})"
           + extra + "]}";
}

// The environment of a client: the system's GStreamer plug-ins, none of this test's settings.
QProcessEnvironment clientEnvironment(const QString &registry)
{
    // main() puts the plug-in paths and the fork setting into this process's environment, and a
    // child inherits them unless they are taken out again here. Left in, they would confine
    // gst-launch-1.0 to the server's plug-ins, and a preloaded library or sanitizer options would
    // reach programs they were not meant for.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_REGISTRY_FORK", "LD_PRELOAD",
                             "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        e.remove(QString::fromLatin1(name));
    // A registry caches what one set of plug-in paths holds. Clients search other paths than this
    // process, so they get a cache file of their own.
    e.insert(QStringLiteral("GST_REGISTRY"), registry);
    return e;
}

struct Result {
    // Stays -1 for a program that crashed or had to be killed, so a check for 0 fails in those
    // cases too.
    int exitCode = -1;
    bool finished = false;
    QByteArray out, err;
    // Counted from the construction of the Child, not from the call of wait().
    qint64 ms = 0;
};

// Whether a gst-launch rtspsrc client saw its stream: it ended well, or its sink had all its
// frames ("Got EOS") and only rtspsrc's own shutdown failed. rtspsrc now and then sends a PAUSE
// after the TEARDOWN with which it ends, when the server has already closed the connection.
bool sawTheStream(const Result &r)
{
    // A clean exit is enough. What follows is for a nonzero exit: the client must have ended by
    // itself, its sink must have reported the end of its frames, and the error must be one of the
    // two that a closed connection gives. A client killed at its timeout has finished == false and
    // does not pass.
    if (r.exitCode == 0)
        return true;
    return r.finished && r.out.contains("Got EOS from element")
           && (r.err.contains("Could not send message. (Received end-of-file)")
               || r.err.contains("Could not write to resource."));
}

// Runs a program while this thread's main loop (the server's) keeps running.
class Child
{
public:
    // Starts the program at once. The clock starts with it, so several children made one after the
    // other each have their own time limit, even when they are waited for in turn.
    Child(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessEnvironment(environment);
        clock_.start();
        process_.start();
    }
    // QVERIFY and QCOMPARE return from the test function when they fail, which skips any later
    // wait(). The destructor then ends the client, so that it does not go on using the server of
    // the next test.
    ~Child()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // QProcess learns of the end of its program through the event loop, so the answer is current
    // only after the loop has run, for instance in spin().
    bool running() { return process_.state() != QProcess::NotRunning; }
    QProcess &process() { return process_; }
    // Waits until the program ends or until timeoutMs after its start, then collects exit code and
    // output. Output that arrives in the meantime is buffered by QProcess.
    Result wait(int timeoutMs)
    {
        // The server answers from this same thread. A plain waitForFinished() here would stop it,
        // and the client would wait for a server that waits for the client; hence the short turns
        // of the event loop.
        while (process_.state() != QProcess::NotRunning && clock_.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Result r;
        // Noted before the kill below, since afterwards the process has ended in either case and a
        // timeout could not be told from a normal end.
        r.finished = process_.state() == QProcess::NotRunning;
        if (!r.finished) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        // exitCode() means something only after a normal exit. A killed or crashed program gets -1
        // instead.
        r.exitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        r.out = process_.readAllStandardOutput();
        r.err = process_.readAllStandardError();
        r.ms = clock_.elapsed();
        return r;
    }

private:
    QProcess process_;
    QElapsedTimer clock_;
};

// A pause in which the server goes on working. A sleep would hold up its main loop, and with it
// the status replies and the streams that the tests are waiting for.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The text for a failed check. Only the tails of the two outputs are kept, 2000 and 3000 bytes,
// because the messages about a failure tend to come last.
QString describe(const Result &r)
{
    // The outputs go in together, by one arg() call with two arguments. Put in one by one, a "%4"
    // inside the standard output would be taken for the place of the standard error.
    return QStringLiteral("exit %1%2\nstdout: %3\nstderr: %4")
        .arg(r.exitCode)
        .arg(r.finished ? QString() : QStringLiteral(" (timed out)"))
        .arg(QString::fromUtf8(r.out.right(2000)), QString::fromUtf8(r.err.right(3000)));
}

} // namespace

// Runs a Server in this process and points outside clients at it. QtTest calls init() and
// cleanup() around each data row, so a row has its own scenario and its own server, already
// streaming from both cameras when the test body starts. Test bodies start clients as Child
// objects, whose wait() keeps the server's loop turning, and look at the result from two sides:
// through HTTP with get() and cameraStatus(), and in the simulator through camsim. The temporary
// directory and the client registry are shared by all rows.
class ServeTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    // Held by pointer so that cleanup() can time its destruction and authentication() can replace
    // it in the middle of a test.
    std::unique_ptr<Server> server_;
    QString registry_;

    QProcessEnvironment clientEnv() const { return clientEnvironment(registry_); }

    // The base configuration: port 0 lets the kernel choose, and the real ports are then asked
    // from the server through httpPort() and rtspUrl(). No camera is listed, and yet both cameras
    // of the scenario are served, as init() checks.
    serveconfig::Config config() const
    {
        serveconfig::Config c;
        c.rtspPort = 0;
        c.httpPort = 0;
        c.cameraPlugin = QStringLiteral(DO3THINK_PLUGIN_PATH);
        return c;
    }
    // Replaces server_ and starts it. On failure the reason goes to the test log as a warning and
    // the caller's QVERIFY reports the false.
    bool startServer(const serveconfig::Config &c)
    {
        server_ = std::make_unique<Server>();
        QString error;
        if (!server_->start(c, &error)) {
            qWarning("server: %s", qPrintable(error));
            return false;
        }
        return true;
    }
    QString http(const QString &path) const
    {
        // The path must be put in last. It can hold percent-encoded characters, and in
        // "SIM%20COLOR%2FA" a later arg() would take "%20" or "%2" for a place marker and write
        // the port there.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_->httpPort()).arg(path);
    }
    QStringList auth_; // curl's options while authentication is on
    // Fetches a path with curl and returns one Result whose standard output is the body, a newline
    // and the HTTP code. Callers split it at the last newline, so newlines within the body, even
    // those in a PNG, do no harm.
    Result get(const QString &path, QStringList extra = {})
    {
        // Credentials given by the caller replace the stored ones instead of being added to them,
        // which lets authentication() try a wrong password.
        if (!extra.contains(QStringLiteral("-u")))
            extra = auth_ + extra;
        return Child(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("-"),
                                                         QStringLiteral("-w"), QStringLiteral("\n%{http_code}")}
                                                 << extra << http(path),
                     clientEnv())
            .wait(20000);
    }
    // Takes the digits behind the last newline: "{...}\n200" gives 200. When no reply came at all,
    // curl writes 000, which gives 0 and matches no expected code.
    static int status(const Result &r) { return r.out.mid(r.out.lastIndexOf('\n') + 1).toInt(); }
    // Gives the entry of one camera in /status.json, found by the name under which it is served. A
    // failed request, a body that is not JSON or an unknown name gives an empty object, whose
    // values read as "" and 0, so polling callers simply try again.
    QJsonObject cameraStatus(const QString &name)
    {
        const Result r = get(QStringLiteral("/status.json"));
        const QByteArray body = r.out.left(r.out.lastIndexOf('\n'));
        for (const QJsonValue &v : QJsonDocument::fromJson(body).object().value(QStringLiteral("cameras")).toArray())
            if (v.toObject().value(QStringLiteral("name")).toString() == name)
                return v.toObject();
        return {};
    }
    // Polls the status until the camera's state is "streaming". The time is checked between polls
    // only, and one poll may take as long as curl's own limit in get(), so the call can last
    // longer than timeoutMs.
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
    // Starts a gst-launch-1.0 pipeline that ends after the given number of frames, and returns
    // while it is still running. Child holds a QProcess and can be neither copied nor moved;
    // returning it by value works because C++17 builds the object directly in the caller's
    // variable.
    Child rtspsrc(const QString &url, bool lossless, int buffers, const QStringList &auth = {})
    {
        // Not quiet: a failure shows the pipeline's messages.
        QStringList a{QStringLiteral("rtspsrc"), QStringLiteral("location=") + url,
                      QStringLiteral("protocols=tcp")};
        // gst-launch applies a property to the element named before it, so the user-id and user-pw
        // settings have to come ahead of the first "!".
        a << auth;
        if (lossless)
            a << QStringLiteral("!") << QStringLiteral("rtpvrawdepay");
        else
            a << QStringLiteral("!") << QStringLiteral("rtph264depay") << QStringLiteral("!") << QStringLiteral("avdec_h264");
        // With num-buffers the sink signals the end of the stream after that many frames, and this
        // ends the pipeline. It is also the source of the "Got EOS" line that sawTheStream() looks
        // for.
        a << QStringLiteral("!") << QStringLiteral("fakesink") << QStringLiteral("num-buffers=%1").arg(buffers);
        return Child(QStringLiteral("gst-launch-1.0"), a, clientEnv());
    }
    // Counts the opens of all cameras together, as the simulator's journal has them: 2 after a
    // start with two cameras, and more as soon as one is opened again.
    int opens() { return int(camsim::journalTexts("dvpOpenByName").size()); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        registry_ = dir_.filePath(QStringLiteral("client-registry.bin"));
        // Has to come before gst_init(), which reads the variable. The file differs from
        // registry_, because this process and the clients search different plug-in paths.
        qputenv("GST_REGISTRY", dir_.filePath(QStringLiteral("registry.bin")).toUtf8());
        gst_init(nullptr, nullptr);
        // A missing tool fails here under its own name. Otherwise it would show up later as a
        // client that got no frames.
        for (const char *tool : {"gst-launch-1.0", "ffmpeg", "ffprobe", "curl"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    }

    void init()
    {
        // The scenario comes first, since the server opens the simulator's cameras when it starts.
        fixture::scenario(scenarioJson());
        QVERIFY(startServer(config()));
        // Waiting for both cameras gives the test bodies a fixed starting point: each camera has
        // been opened, and the status has its size and state.
        QVERIFY(streaming(QString::fromLatin1(kColor)));
        QVERIFY(streaming(QString::fromLatin1(kMono)));
    }
    void cleanup()
    {
        QElapsedTimer t;
        t.start();
        // Destroying the server is the step being timed, so nothing else happens between the start
        // of the clock and the check.
        server_.reset();
        // Every camera closed, within the 2 s that TERM allows.
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        // The simulator itself is asked, as the server is gone by now. An open handle left on the
        // colour camera shows up here.
        camsim::CameraState s;
        QVERIFY(camsim::cameraState(kColor, &s));
        QVERIFY(!s.open);
    }

    // Each client receives frames of a simulated camera on each encoding.
    void clients_data()
    {
        // One row is one client program with one encoding. The word URL stands in the arguments
        // until clients() has a running server to ask, because the port is not known when the rows
        // are built.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments"); // URL is replaced
        QTest::addColumn<QString>("camera");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<QString>("expect");
        // Not quiet: "Got EOS" says that the sink had its frames.
        const QStringList gst{QStringLiteral("rtspsrc"), QStringLiteral("location=URL"),
                              QStringLiteral("protocols=tcp"), QStringLiteral("!")};
        QTest::newRow("rtspsrc, H.264") << "gst-launch-1.0"
            << (QStringList(gst) << "rtph264depay" << "!" << "avdec_h264" << "!" << "fakesink" << "num-buffers=10")
            << kColor << false << QString();
        QTest::newRow("rtspsrc, lossless") << "gst-launch-1.0"
            << (QStringList(gst) << "rtpvrawdepay" << "!" << "fakesink" << "num-buffers=10") << kColor << true << QString();
        // -frames:v 10 ends ffmpeg after ten frames, and the null output throws them away. The
        // transport is set to TCP, which the lossless stream requires.
        const QStringList ff{QStringLiteral("-nostdin"), QStringLiteral("-rtsp_transport"), QStringLiteral("tcp"),
                             QStringLiteral("-i"), QStringLiteral("URL"), QStringLiteral("-frames:v"), QStringLiteral("10"),
                             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
        // ffmpeg's progress line pads the frame number to five characters, hence the three spaces
        // before 10. The last such line shows whether all ten frames came.
        QTest::newRow("ffmpeg, H.264") << "ffmpeg" << ff << kMono << false << "frame=   10";
        QTest::newRow("ffmpeg, lossless") << "ffmpeg" << ff << kMono << true << "frame=   10";
        const QStringList probe{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-rtsp_transport"),
                                QStringLiteral("tcp"), QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name,width,height"),
                                QStringLiteral("URL")};
        // ffprobe prints one key=value per line, so codec, width and height are compared as one
        // piece of text, line breaks included.
        QTest::newRow("ffprobe, H.264") << "ffprobe" << probe << kColor << false << "codec_name=h264\nwidth=320\nheight=240";
        QTest::newRow("ffprobe, lossless") << "ffprobe" << probe << kColor << true << "codec_name=rawvideo\nwidth=320\nheight=240";
        // A failed read gives None in place of an image, and asking None for its shape raises an
        // exception. Python then exits with an error, so fewer than ten frames cannot pass. The
        // shape is height first: (240, 320, 3).
        const QString cv = QStringLiteral(
            "import cv2, sys\n"
            "cap = cv2.VideoCapture(sys.argv[1], cv2.CAP_FFMPEG)\n"
            "shapes = [cap.read()[1].shape for _ in range(10)]\n"
            "print('frames', len(shapes), shapes[-1])\n");
        QTest::newRow("OpenCV, H.264") << "/usr/bin/python3" << QStringList{"-c", cv, "URL"} << kColor << false
                                       << "frames 10 (240, 320, 3)";
    }
    void clients()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, camera);
        QFETCH(bool, lossless);
        QFETCH(QString, expect);
        const QString url = server_->rtspUrl(camera, lossless ? Encoding::Lossless : Encoding::H264);
        // The space in the colour camera's name must be encoded in the URL. The other name has
        // none, so there is nothing to look for.
        QVERIFY(url.contains(QLatin1String("%20")) || camera == QLatin1String(kMono));
        for (QString &a : arguments)
            a.replace(QLatin1String("URL"), url);
        QProcessEnvironment e = clientEnv();
        // OpenCV's FFmpeg backend takes options from this variable, with a semicolon between key
        // and value. The script itself has no argument for the transport.
        if (program.endsWith(QLatin1String("python3")))
            e.insert(QStringLiteral("OPENCV_FFMPEG_CAPTURE_OPTIONS"), QStringLiteral("rtsp_transport;tcp"));
        const Result r = Child(program, arguments, e).wait(60000);
        // Only gst-launch-1.0 gets the tolerant check, for the reason given at sawTheStream(). The
        // other programs must exit with 0.
        QVERIFY2(program == QLatin1String("gst-launch-1.0") ? sawTheStream(r) : r.exitCode == 0, qPrintable(describe(r)));
        // Both outputs are searched, since ffmpeg writes its frame count to standard error while
        // ffprobe and the Python script print to standard output.
        QVERIFY2((r.out + r.err).contains(expect.toUtf8()), qPrintable(describe(r)));
    }

    // The lossless stream's frames are GetImage's pixels (as R, G, B), each one the frame its
    // stamp names.
    void losslessIsGetImage_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("color");
        QTest::newRow("colour") << kColor << 320 << 240 << true;
        QTest::newRow("monochrome, grey in every channel") << kMono << 160 << 120 << false;
    }
    void losslessIsGetImage()
    {
        QFETCH(QString, camera);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, color);
        const QString out = dir_.filePath(QStringLiteral("frames.rgb"));
        // Writes five decoded frames one behind the other into a file, without any header, as
        // three bytes per pixel. -y overwrites the file that the row before has left in the shared
        // directory.
        const Result r = Child(QStringLiteral("ffmpeg"),
                               {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-rtsp_transport"), QStringLiteral("tcp"),
                                QStringLiteral("-i"), server_->rtspUrl(camera, Encoding::Lossless),
                                // Every frame as it came: ffmpeg's constant-rate default would repeat one
                                // whenever a frame comes late.
                                QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-frames:v"),
                                QStringLiteral("5"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                QStringLiteral("rgb24"), out},
                               clientEnv())
                             .wait(60000);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        // For the colour camera 320 * 240 * 3 = 230400 bytes, so the file must have exactly
        // 1152000. A short or surplus frame shows here, before any pixel is compared.
        const int frameBytes = width * height * 3;
        QCOMPARE(all.size(), 5 * frameBytes);
        uint32_t previous = 0;
        for (int f = 0; f < 5; ++f) {
            const auto *image = reinterpret_cast<const unsigned char *>(all.constData()) + f * frameBytes;
            const uint32_t stamp = camsim::readStamp(image, int64_t(width) * height, 3, false);
            // Both ways of reading the stamp have to give the same number before it is used to
            // render the expected frame.
            QCOMPARE(camsim::readStamp(image, int64_t(width) * height, 3, true), stamp);
            // Stamps must rise but may have gaps: 7, 8, 10 passes, while 7, 7 or 8, 7 fails. The
            // start value 0 means that the first frame needs a stamp of at least 1.
            QVERIFY(stamp > previous);
            previous = stamp;
            // The expected picture is rendered from the camera's name, the format and the stamp,
            // without the server. A frame that is intact but carries the stamp of another one
            // therefore fails the comparison.
            std::vector<uint8_t> expected = camsim::renderFrame(camera.toStdString(), color ? DVP_FORMAT_RGB24 : DVP_FORMAT_MONO8, stamp);
            // The monochrome rendering has one byte per pixel, 160 * 120 = 19200. Each is written
            // three times, which gives the 57600 bytes of the RGB frame.
            if (!color) { // grey: the same byte in R, G and B
                std::vector<uint8_t> rgb;
                for (uint8_t v : expected)
                    rgb.insert(rgb.end(), {v, v, v});
                expected.swap(rgb);
            }
            QCOMPARE(int(expected.size()), frameBytes);
            QVERIFY2(memcmp(expected.data(), image, size_t(frameBytes)) == 0, qPrintable(QStringLiteral("frame %1").arg(stamp)));
        }
    }

    // The lossless stream goes over TCP only (its packets are larger than a path's MTU): a
    // client asking for UDP alone is refused, one that may fall back to TCP gets frames. H.264
    // goes over UDP as well.
    void losslessOverTcpOnly_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments"); // URL is replaced
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<bool>("frames");
        // -q silences gst-launch, so there is no "Got EOS" line in these rows and the test has to
        // go by the exit code alone.
        const QStringList udp{QStringLiteral("-q"), QStringLiteral("rtspsrc"), QStringLiteral("location=URL"),
                              QStringLiteral("protocols=udp"), QStringLiteral("!")};
        const QStringList either{QStringLiteral("-q"), QStringLiteral("rtspsrc"), QStringLiteral("location=URL"),
                                 QStringLiteral("protocols=udp+tcp"), QStringLiteral("!")};
        QTest::newRow("rtspsrc, UDP only, lossless: refused") << "gst-launch-1.0"
            << (QStringList(udp) << "rtpvrawdepay" << "!" << "fakesink" << "num-buffers=5") << true << false;
        QTest::newRow("rtspsrc, UDP only, H.264") << "gst-launch-1.0"
            << (QStringList(udp) << "rtph264depay" << "!" << "avdec_h264" << "!" << "fakesink" << "num-buffers=5") << false << true;
        QTest::newRow("rtspsrc, UDP then TCP, lossless") << "gst-launch-1.0"
            << (QStringList(either) << "rtpvrawdepay" << "!" << "fakesink" << "num-buffers=5") << true << true;
        // No -rtsp_transport here: ffmpeg then chooses by itself, and must end up on TCP to get
        // its five frames.
        QTest::newRow("ffmpeg, its default transports, lossless") << "ffmpeg"
            << QStringList{"-nostdin", "-i", "URL", "-frames:v", "5", "-f", "null", "-"} << true << true;
    }
    void losslessOverTcpOnly()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, lossless);
        QFETCH(bool, frames);
        const QString url = server_->rtspUrl(QString::fromLatin1(kColor), lossless ? Encoding::Lossless : Encoding::H264);
        for (QString &a : arguments)
            a.replace(QLatin1String("URL"), url);
        const Result r = Child(program, arguments, clientEnv()).wait(60000);
        // The frames column is the expected outcome of the client: with true the exit code must be
        // 0, with false it must be something else.
        QVERIFY2((r.exitCode == 0) == frames, qPrintable(describe(r)));
        // Again a number padded to five characters, so four spaces stand before the 5.
        if (program == QLatin1String("ffmpeg"))
            QVERIFY2(r.err.contains("frame=    5"), qPrintable(describe(r)));
    }

    // Two clients at once on each encoding share one open of the camera, and a client that
    // comes after they left opens nothing either.
    void twoClientsOneOpen()
    {
        const QString camera = QString::fromLatin1(kColor);
        QCOMPARE(opens(), 2); // each camera once, when the server started
        {
            // 60 frames at 20 fps keep each client connected for about three seconds, which leaves
            // time for the status to show all three at once. The inner block makes sure that they
            // are gone before the late client starts.
            Child a = rtspsrc(server_->rtspUrl(camera, Encoding::H264), false, 60);
            Child b = rtspsrc(server_->rtspUrl(camera, Encoding::H264), false, 60);
            Child c = rtspsrc(server_->rtspUrl(camera, Encoding::Lossless), true, 60);
            bool seen = false;
            // The clients connect at their own pace, so the counts are polled. The loop ends as
            // soon as one status reply has both numbers right, or after 50 tries.
            for (int i = 0; i < 50 && !seen; ++i) {
                const QJsonObject clients = cameraStatus(camera).value(QStringLiteral("clients")).toObject();
                seen = clients.value(QStringLiteral("h264")).toInt() == 2 && clients.value(QStringLiteral("lossless")).toInt() == 1;
                spin(100);
            }
            QVERIFY2(seen, "the status never counted two H.264 clients and one lossless one");
            for (Child *child : {&a, &b, &c}) {
                // Waiting for the first child also serves the other two, because the loop inside
                // wait() runs the server for all of them.
                const Result r = child->wait(60000);
                QVERIFY2(sawTheStream(r), qPrintable(describe(r)));
            }
        }
        const Result late = rtspsrc(server_->rtspUrl(camera, Encoding::H264), false, 5).wait(30000);
        QVERIFY2(sawTheStream(late), qPrintable(describe(late)));
        // Still the two opens from the start. The camera was neither opened again for the late
        // client nor closed and reopened while nobody watched.
        QCOMPARE(opens(), 2);
    }

    // A loss while clients watch: their sessions stay, and frames go on after the return, at
    // another size too on H.264.
    void lossWhileWatching_data()
    {
        // A returnWidth of 0 means that the camera comes back at its old size. A change of size is
        // tried on H.264 only.
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<int>("returnWidth");
        QTest::newRow("H.264") << false << 0;
        QTest::newRow("H.264, back at another size") << false << 256;
        QTest::newRow("lossless") << true << 0;
    }
    void lossWhileWatching()
    {
        QFETCH(bool, lossless);
        QFETCH(int, returnWidth);
        const QString camera = QString::fromLatin1(kColor);
        // Set before the loss, so that it is in place when reconnect() brings the camera back, at
        // 256 x 192 instead of 320 x 240.
        if (returnWidth)
            QVERIFY(camsim::returnAtResolution(kColor, returnWidth, 192));
        // 60 frames at 20 fps: only with frames after the return does the client get them all.
        Child client = rtspsrc(server_->rtspUrl(camera, lossless ? Encoding::Lossless : Encoding::H264), lossless, 60);
        // One second at 20 fps is about 20 frames of the 60 the client wants. It is therefore
        // still in the middle of its stream when the camera goes away.
        spin(1000);
        QVERIFY(client.running());
        QVERIFY(camsim::disconnect(kColor));
        bool lost = false;
        // The server needs a moment to notice the loss. Reconnecting before the status says "lost"
        // could let the loss pass unnoticed, and the counters checked at the end would not be 1.
        for (int i = 0; i < 30 && !lost; ++i) {
            lost = cameraStatus(camera).value(QStringLiteral("state")).toString() == QLatin1String("lost");
            spin(100);
        }
        QVERIFY2(lost, "the status never showed the camera lost");
        // Keeps the camera away a while longer. The client must hold its session through this gap
        // without any new frame.
        spin(1500);
        QVERIFY(client.running());
        QVERIFY(camsim::reconnect(kColor));
        const Result r = client.wait(60000);
        QVERIFY2(sawTheStream(r), qPrintable(describe(r)));
        // The counters and the width are read only once the status says that the camera is
        // streaming again.
        QVERIFY(streaming(camera));
        const QJsonObject s = cameraStatus(camera);
        // Exactly one of each: a higher number would mean that the camera was lost or reconnected
        // again after its return.
        QCOMPARE(s.value(QStringLiteral("losses")).toInt(), 1);
        QCOMPARE(s.value(QStringLiteral("reconnections")).toInt(), 1);
        if (returnWidth)
            QCOMPARE(s.value(QStringLiteral("width")).toInt(), returnWidth);
    }

    // /status.json and /metrics read by their own parsers, with the facts of the cameras.
    void statusAndMetrics()
    {
        // The script turns both replies into plain lines of text, one per camera or sample, which
        // the test then searches for. Numbers that keep changing are reduced to "greater than 0",
        // and the URL keys are sorted so that their order does not matter. A reply that a parser
        // rejects raises an exception and so a nonzero exit code.
        const QString script = QStringLiteral(
            "import json, sys, urllib.request\n"
            "from prometheus_client.parser import text_string_to_metric_families\n"
            "base = sys.argv[1]\n"
            "status = json.load(urllib.request.urlopen(base + '/status.json'))\n"
            "for c in status['cameras']:\n"
            "    print('json', c['name'], c['state'], c['width'], c['height'], c['frames'] > 0, sorted(c['urls']))\n"
            "text = urllib.request.urlopen(base + '/metrics').read().decode()\n"
            "for family in text_string_to_metric_families(text):\n"
            "    for s in family.samples:\n"
            "        if s.name in ('do3think_camera_up', 'do3think_camera_frames_total'):\n"
            "            print('metric', s.name, s.labels['camera'], s.value > 0)\n");
        // The base address is passed without a slash at its end, because the script appends
        // "/status.json" and "/metrics" to it.
        const Result r = Child(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, http(QString())}, clientEnv()).wait(30000);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        for (const char *line : {"json SIM COLOR/A streaming 320 240 True ['h264', 'lossless']",
                                 "json MONO-2 streaming 160 120 True ['h264', 'lossless']",
                                 "metric do3think_camera_up SIM COLOR/A True", "metric do3think_camera_up MONO-2 True",
                                 "metric do3think_camera_frames_total SIM COLOR/A True"})
            QVERIFY2(r.out.contains(line), qPrintable(describe(r)));
        // Read-only: nothing but GET and HEAD.
        const Result post = get(QStringLiteral("/status.json"), {QStringLiteral("-X"), QStringLiteral("POST")});
        // 405 is HTTP's "Method Not Allowed": the path exists, but not for POST.
        QCOMPARE(status(post), 405);
    }

    // The snapshot is the camera's image; a name is only looked up, never used as a path.
    void snapshots_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // This row and the next ask for the same camera, once with the slash as %2F and once as a
        // plain slash. Both must find it, so the name may reach over more than one path segment.
        QTest::newRow("a name with a space and a slash") << "/cameras/SIM%20COLOR%2FA/snapshot.png" << 200;
        QTest::newRow("the slash unencoded") << "/cameras/SIM%20COLOR/A/snapshot.png" << 200;
        QTest::newRow("no such camera") << "/cameras/NOPE/snapshot.png" << 404;
        // The encoded slashes decode to a path that leads out of /cameras. As a camera name it
        // matches nothing, and the reply is the same 404 as for any unknown name.
        QTest::newRow("a path") << "/cameras/..%2F..%2F..%2Fetc%2Fpasswd/snapshot.png" << 404;
        QTest::newRow("a file beside the program") << "/cameras/..%2Fdo3think-serve/snapshot.png" << 404;
        QTest::newRow("a dot segment") << "/cameras/../snapshot.png" << 404;
    }
    void snapshots()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        // Without --path-as-is curl would shorten "/cameras/../snapshot.png" to "/snapshot.png"
        // before sending, and the server would not see the dot segment at all.
        const Result r = get(path, {QStringLiteral("--path-as-is")});
        // libsoup itself refuses some such paths (400), the server the others (404).
        QCOMPARE(ServeTest::status(r) == 400 ? 404 : ServeTest::status(r), status);
        if (status != 200)
            return;
        QImage image;
        // The HTTP code that get() has added behind the body is cut off first; what remains must
        // load as a PNG.
        QVERIFY(image.loadFromData(r.out.left(r.out.lastIndexOf('\n')), "PNG"));
        QCOMPARE(image.size(), QSize(320, 240));
        // The format in which Qt loads a PNG is its own choice, so the image is brought to three
        // bytes per pixel, in the order of the rendering.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        const uint32_t stamp = camsim::readStamp(rgb.constBits(), 4, 3, false);
        const std::vector<uint8_t> expected = camsim::renderFrame(kColor, DVP_FORMAT_RGB24, stamp);
        // Compared line by line, because QImage may pad its lines while the rendered frame is
        // packed. Line y begins at byte y * 960 of the rendering, as 320 * 3 = 960.
        for (int y = 0; y < 240; ++y)
            QVERIFY(memcmp(rgb.constScanLine(y), expected.data() + y * 320 * 3, 320 * 3) == 0);
    }

    // The page in headless Chromium shows every camera with its snapshot.
    void pageInChromium()
    {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QFAIL("chromium is not installed");
        const QString shot = dir_.filePath(QStringLiteral("page.png"));
        // The profile goes into the test's own directory, so that the user's is not touched. The
        // virtual time budget lets the page's timers and requests run on for 4000 ms of its own
        // time before the result is taken.
        const QStringList common{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                                 QStringLiteral("--user-data-dir=") + dir_.filePath(QStringLiteral("chromium")),
                                 QStringLiteral("--virtual-time-budget=4000")};
        // --dump-dom prints the document as it stands after the scripts have run, so text that a
        // script fills in is found as well.
        const Result dom = Child(chromium, QStringList(common) << QStringLiteral("--dump-dom") << http(QStringLiteral("/")), clientEnv()).wait(90000);
        QVERIFY2(dom.exitCode == 0, qPrintable(describe(dom)));
        // With SERVE_DOM set, the whole document goes to the test log, for looking at by hand.
        if (!qEnvironmentVariableIsEmpty("SERVE_DOM"))
            qInfo("%s", dom.out.constData());
        for (const char *text : {"SIM COLOR/A", "MONO-2", "rtsp://127.0.0.1:", "SIM%20COLOR%2FA/lossless", "streaming"})
            QVERIFY2(dom.out.contains(text), text);
        const Result r = Child(chromium, QStringList(common) << QStringLiteral("--screenshot=") + shot
                                                             << QStringLiteral("--window-size=1400,700") << http(QStringLiteral("/")),
                               clientEnv())
                             .wait(90000);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QImage page(shot);
        QCOMPARE(page.size(), QSize(1400, 700));
        // The colour camera's snapshot is on it: the test pattern's saturated bars.
        int saturated = 0;
        // Every second pixel in both directions is looked at, 700 * 350 = 245000 samples. Greys
        // have saturation 0, and the lower limit on the value leaves out dark pixels. More than
        // 2000 hits stand for roughly 8000 coloured pixels, about a tenth of a 320 x 240 image.
        for (int y = 0; y < page.height(); y += 2)
            for (int x = 0; x < page.width(); x += 2) {
                const QColor c = page.pixelColor(x, y);
                saturated += c.saturation() > 200 && c.value() > 150;
            }
        QVERIFY2(saturated > 2000, qPrintable(QString::number(saturated)));
        // Keeps the screenshot under the given name. QFile::copy() does not overwrite, so a file
        // of that name has to be removed beforehand.
        if (!qEnvironmentVariableIsEmpty("SERVE_SCREENSHOT"))
            QFile::copy(shot, qEnvironmentVariable("SERVE_SCREENSHOT"));
    }

    // Basic authentication on both protocols, from a credentials file; without it none.
    void authentication_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void authentication()
    {
        QFETCH(bool, on);
        if (on) {
            // A comment line and one user. The password has a colon and a space in it, so the test
            // also shows that the line is split at its first colon only.
            const QString file = dir_.filePath(QStringLiteral("credentials"));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("# viewers\nalice:s3cret:with colon\n");
            f.close();
            // The server refuses a credentials file that others can read, as
            // credentialsReadableByOthers() checks, so the mode has to be set before the start.
            QVERIFY(chmod(QFile::encodeName(file).constData(), 0600) == 0);
            serveconfig::Config c = config();
            c.credentials = file;
            // Needed before the call of streaming() below, which polls the status through get()
            // and would see nothing but 401 without credentials.
            auth_ = QStringList{QStringLiteral("-u"), QStringLiteral("alice:s3cret:with colon")};
            // Ends the server that init() started. The assignment in startServer() destroys an old
            // server only after the new one has been constructed, so without this line the two
            // would exist at the same time.
            server_.reset();
            QVERIFY(startServer(c));
            QVERIFY(streaming(QString::fromLatin1(kColor)));
        }
        // From here on a request carries only the credentials written out in its own call, and the
        // first one is anonymous.
        auth_.clear();
        // With authentication off, all three requests must give 200, whatever credentials they
        // carry. With it on, only the right password does.
        QCOMPARE(status(get(QStringLiteral("/status.json"))), on ? 401 : 200);
        QCOMPARE(status(get(QStringLiteral("/status.json"), {QStringLiteral("-u"), QStringLiteral("alice:s3cret:with colon")})), 200);
        QCOMPARE(status(get(QStringLiteral("/status.json"), {QStringLiteral("-u"), QStringLiteral("alice:wrong")})), on ? 401 : 200);
        const QString url = server_->rtspUrl(QString::fromLatin1(kMono), Encoding::H264);
        const Result anonymous = rtspsrc(url, false, 3).wait(30000);
        // The stream follows the same rule: an anonymous client plays exactly when authentication
        // is off. With it on, the client must end with an error.
        QVERIFY2((anonymous.exitCode == 0) == !on, qPrintable(describe(anonymous)));
        const Result wrong = rtspsrc(url, false, 3, {QStringLiteral("user-id=alice"), QStringLiteral("user-pw=wrong")}).wait(30000);
        QVERIFY2((wrong.exitCode == 0) == !on, qPrintable(describe(wrong)));
        const Result right = rtspsrc(url, false, 3, {QStringLiteral("user-id=alice"), QStringLiteral("user-pw=s3cret:with colon")}).wait(30000);
        QVERIFY2(sawTheStream(right), qPrintable(describe(right)));
    }
};

// The program itself: configuration errors, credentials, signals.
class ServeProgramTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;

    // Writes a file into the test's directory and returns its path. An existing file is emptied
    // and written anew under the same name, which is how hupReloads() edits the configuration of a
    // running server. The mode is set with chmod() because the umask does not affect it.
    QString write(const QString &name, const QByteArray &text, int mode = 0600)
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        f.close();
        chmod(QFile::encodeName(path).constData(), mode_t(mode));
        return path;
    }
    // The environment for the server as a program. It keeps the plug-in paths that main() has set,
    // unlike a client's. The simulator runs inside that other process, out of reach of
    // fixture::scenario(), so it gets its scenario through a file named in DVP_SIM_CONFIG.
    QProcessEnvironment environment()
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("GST_REGISTRY"), dir_.filePath(QStringLiteral("server-registry.bin")));
        e.insert(QStringLiteral("DVP_SIM_CONFIG"), write(QStringLiteral("scenario.json"), QByteArray::fromStdString(scenarioJson())));
        return e;
    }
    // The arguments common to all runs: the configuration under test, the plug-in, the simulator
    // in place of the SDK, and port 0 for both protocols, so that the port has to be learned from
    // the output by ready().
    QStringList base(const QString &config)
    {
        return {QStringLiteral("--config"), config, QStringLiteral("--camera-plugin"), QStringLiteral(DO3THINK_PLUGIN_PATH),
                QStringLiteral("--sdk"), QStringLiteral(DO3THINK_SIMULATOR_PATH), QStringLiteral("--rtsp-port"), QStringLiteral("0"),
                QStringLiteral("--http-port"), QStringLiteral("0")};
    }
    static QString statusOf(QProcess &server)
    {
        return QString::fromUtf8(server.property("out").toByteArray());
    }
    // Waits for the ready lines; returns the HTTP port.
    static int ready(QProcess &server)
    {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // Output comes in pieces, so it is collected until the status line shows up. A server that
        // ends early, say over a configuration error, stops the wait instead of using up the 30
        // seconds.
        while (t.elapsed() < 30000 && !out.contains("status on http")) {
            server.waitForReadyRead(200);
            out += server.readAllStandardOutput();
            if (server.state() == QProcess::NotRunning)
                break;
        }
        const int at = out.indexOf("status on http://127.0.0.1:");
        return at < 0 ? -1 : out.mid(at + 27).split('/').first().toInt();
    }
    // May block, unlike get() in the other class, since the server is a process of its own here. A
    // failed request gives an empty body, which names() turns into an empty list and frames() into
    // -1.
    static QByteArray curl(int port, const char *path)
    {
        QProcess p;
        p.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path))});
        p.waitForFinished(20000);
        return p.readAllStandardOutput();
    }
    // Keeps the order of the reply, so a comparison with an expected list checks the order of the
    // cameras too.
    static QStringList names(int port)
    {
        QStringList list;
        for (const QJsonValue &v : QJsonDocument::fromJson(curl(port, "/status.json")).object().value(QStringLiteral("cameras")).toArray())
            list << v.toObject().value(QStringLiteral("name")).toString();
        return list;
    }
    // -1 for a camera that is not listed, so waiting for "frames > 0" covers both its appearance
    // and its first frame.
    static qint64 frames(int port, const QString &name)
    {
        for (const QJsonValue &v : QJsonDocument::fromJson(curl(port, "/status.json")).object().value(QStringLiteral("cameras")).toArray())
            if (v.toObject().value(QStringLiteral("name")).toString() == name)
                return qint64(v.toObject().value(QStringLiteral("frames")).toDouble());
        return -1;
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Bad configuration: exit 1, with the key and the file named.
    void badConfiguration_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expect");
        // The expected text names the exact place of the mistake, with an index for a camera and
        // dots for nested objects, as in "cameras[0].colour" and "defaults.h264.speedPreset".
        QTest::newRow("unknown key") << QByteArray(R"({"rtspport": 1})") << "key \"rtspport\": unknown key";
        QTest::newRow("port out of range") << QByteArray(R"({"httpPort": 70000})") << "key \"httpPort\": must be a whole number from 0 to 65535";
        QTest::newRow("not an address") << QByteArray(R"({"address": "localhost; rm"})") << "key \"address\": must be an IPv4 or IPv6 address";
        QTest::newRow("a camera without its name") << QByteArray(R"({"cameras": [{"name": "x"}]})") << "key \"cameras[0].camera\": is missing";
        QTest::newRow("a camera's bad key") << QByteArray(R"({"cameras": [{"camera": "MONO-2", "colour": true}]})")
                                            << "key \"cameras[0].colour\": unknown key";
        // Each entry is valid by itself. The error belongs to the second one, index 1, because the
        // name is taken by then.
        QTest::newRow("two cameras, one name")
            << QByteArray(R"({"cameras": [{"camera": "MONO-2", "name": "a"}, {"camera": "SIM COLOR/A", "name": "a"}]})")
            << "key \"cameras[1].name\"";
        QTest::newRow("bad h264 preset") << QByteArray(R"({"defaults": {"h264": {"speedPreset": "warp"}}})")
                                         << "key \"defaults.h264.speedPreset\": must be one of";
        QTest::newRow("a settings file with a bad key") << QByteArray(R"({"cameras": [{"camera": "MONO-2", "settings": "bad-settings.json"}]})")
                                                        << "key \"cameras[0].settings\": settings file";
        QTest::newRow("not JSON") << QByteArray("{") << "not JSON";
    }
    void badConfiguration()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expect);
        // Written for every row but used only by the one that names it. It lies beside the
        // configuration, which refers to it without a directory.
        write(QStringLiteral("bad-settings.json"), R"({"gain": 99})");
        const QString config = write(QStringLiteral("bad.json"), json);
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(SERVE_PATH), base(config));
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // Both parts are required: the path of the configuration file and the message for the key.
        QVERIFY2(err.contains(config) && err.contains(expect), qPrintable(err));
    }

    // A credentials file others may read is refused before anything listens.
    void credentialsReadableByOthers_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("exitCode");
        // Group access is accepted. What counts is the last digit of the mode, which is 4 in the
        // two refused rows and 0 here.
        QTest::newRow("0644") << 0644 << 1;
        QTest::newRow("0604") << 0604 << 1;
        QTest::newRow("0640 (the group may read)") << 0640 << 0;
    }
    void credentialsReadableByOthers()
    {
        QFETCH(int, mode);
        QFETCH(int, exitCode);
        const QString credentials = write(QStringLiteral("credentials"), "alice:secret\n", mode);
        const QString config = write(QStringLiteral("auth.json"), QStringLiteral(R"({"credentials": "%1"})").arg(credentials).toUtf8());
        QProcess p;
        p.setProcessEnvironment(environment());
        // With --check the program ends by itself, also when the configuration is good; the row
        // that expects exit code 0 depends on that.
        p.start(QStringLiteral(SERVE_PATH), base(config) << QStringLiteral("--check"));
        QVERIFY(p.waitForFinished(30000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == exitCode, qPrintable(err));
        if (exitCode)
            QVERIFY2(err.contains(QLatin1String("can be read or written by others")), qPrintable(err));
    }

    // TERM and INT end the server within 2 s, exit 0.
    void signalsEnd_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("TERM") << int(SIGTERM);
        QTest::newRow("INT") << int(SIGINT);
    }
    void signalsEnd()
    {
        QFETCH(int, signal);
        // An empty object is a valid configuration, and the cameras of the scenario are served
        // without being listed.
        const QString config = write(QStringLiteral("all.json"), "{}");
        QProcess server;
        server.setProcessEnvironment(environment());
        server.start(QStringLiteral(SERVE_PATH), base(config));
        const int port = ready(server);
        QVERIFY2(port > 0, server.readAllStandardError().constData());
        // The signal is to arrive while a camera is delivering frames, so that the two seconds
        // include closing it.
        QTRY_VERIFY_WITH_TIMEOUT(frames(port, QString::fromLatin1(kColor)) > 0, 15000);
        QElapsedTimer t;
        t.start();
        kill(pid_t(server.processId()), signal);
        QVERIFY(server.waitForFinished(10000));
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        // A signal without a handler would also end the program quickly, but QProcess would then
        // report a crash. A normal exit shows that the program shut itself down.
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
    }

    // HUP adds and removes cameras without touching the others; a bad file changes nothing.
    void hupReloads()
    {
        // The later versions are written under this same name, because the program was given this
        // path and reads it again on HUP.
        const QString config = write(QStringLiteral("hup.json"), R"({"cameras": [{"camera": "MONO-2"}]})");
        QProcess server;
        server.setProcessEnvironment(environment());
        server.start(QStringLiteral(SERVE_PATH), base(config));
        const int port = ready(server);
        QVERIFY2(port > 0, server.readAllStandardError().constData());
        QCOMPARE(names(port), QStringList{QStringLiteral("MONO-2")});
        // Lets the count grow first. A camera that was started anew would begin counting from the
        // bottom, which could hardly be told from a count near zero.
        QTRY_VERIFY_WITH_TIMEOUT(frames(port, QStringLiteral("MONO-2")) > 10, 15000);

        write(QStringLiteral("hup.json"), R"({"cameras": [{"camera": "MONO-2"}, {"camera": "SIM COLOR/A", "name": "colour"}]})");
        // Read before the signal is sent, so that it is a lower limit for the count after the
        // reload.
        const qint64 before = frames(port, QStringLiteral("MONO-2"));
        kill(pid_t(server.processId()), SIGHUP);
        // The second camera appears under the name the configuration gives it, not under its own,
        // and behind the one that was there already.
        QTRY_COMPARE_WITH_TIMEOUT(names(port), (QStringList{QStringLiteral("MONO-2"), QStringLiteral("colour")}), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(frames(port, QStringLiteral("colour")) > 0, 15000);
        // The camera that stayed kept its element: its count goes on from where it was.
        QVERIFY(frames(port, QStringLiteral("MONO-2")) >= before);

        write(QStringLiteral("hup.json"), R"({"cameras": [{"camera": "MONO-2", "bogus": 1}]})");
        kill(pid_t(server.processId()), SIGHUP);
        // A refused reload changes nothing that could be waited for in the status, so the test
        // gives it a fixed time and then checks that the list is the same.
        QTest::qWait(1500);
        QCOMPARE(names(port), (QStringList{QStringLiteral("MONO-2"), QStringLiteral("colour")}));

        // Now the first camera is dropped, and the other must go on counting. This also shows that
        // a good file is accepted after a refused one.
        write(QStringLiteral("hup.json"), R"({"cameras": [{"camera": "SIM COLOR/A", "name": "colour"}]})");
        const qint64 colour = frames(port, QStringLiteral("colour"));
        kill(pid_t(server.processId()), SIGHUP);
        QTRY_COMPARE_WITH_TIMEOUT(names(port), QStringList{QStringLiteral("colour")}, 10000);
        QVERIFY(frames(port, QStringLiteral("colour")) >= colour);
        kill(pid_t(server.processId()), SIGTERM);
        QVERIFY(server.waitForFinished(10000));
        const QString err = QString::fromUtf8(server.readAllStandardError());
        // Standard error is read once, after the end, and so holds the messages of the whole run.
        // The refusal in the middle must be there with the key that caused it.
        QVERIFY2(err.contains(QLatin1String("reload refused")) && err.contains(QLatin1String("bogus")), qPrintable(err));
        QCOMPARE(server.exitCode(), 0);
    }
};

// Both classes in one program; test functions named on the command line run in the class that
// has them (QtTest ends a run at a name it does not know).
bool hasFunctions(const QObject &test, int argc, char **argv)
{
    // Arguments that begin with a dash are options and do not count as names. With no name at all
    // the result is true, so a plain call runs both classes.
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        named = true;
        // A name may carry a data row behind a colon: "signalsEnd:TERM" is looked up as
        // "signalsEnd()", the form with parentheses under which Qt's meta-object lists a slot.
        const QByteArray name = QByteArray(argv[i]).split(':').first() + "()";
        if (test.metaObject()->indexOfMethod(name.constData()) >= 0)
            return true;
    }
    return !named;
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Only the plug-ins the server uses, here and in the server run as a program. The plug-ins
    // are scanned in the process: a sanitized element loads only into a sanitized program.
    qputenv("GST_PLUGIN_PATH_1_0", DO3THINK_GST_PLUGIN_DIR);
    // These variables have to be set before ServeTest calls gst_init(), and a server started as a
    // program inherits them. clientEnvironment() takes them out again for the clients.
    qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", DO3THINK_GST_SYSTEM_PLUGIN_DIR);
    qputenv("GST_REGISTRY_FORK", "no");
    // qExec() returns 0 only when nothing failed. Joining the two results with "or" keeps a
    // failure of the first class even if the second one passes.
    int status = 0;
    {
        // The block destroys this object, and with it any server still running in this process,
        // before the second class starts servers as programs.
        ServeTest serve;
        if (hasFunctions(serve, argc, argv))
            status |= QTest::qExec(&serve, argc, argv);
    }
    {
        ServeProgramTest program;
        if (hasFunctions(program, argc, argv))
            status |= QTest::qExec(&program, argc, argv);
    }
    return status;
}

#include "tst_serve.moc"
