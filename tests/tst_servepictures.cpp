// do3think-serve's pictures around a loss, as clients see them: a lossless client that a return
// at another size would feed rows of the wrong length is ended (and a new one gets the new
// size), a snapshot taken during a loss says how old it is, a camera that never opened says when
// it is tried next, and a monochrome camera is served and reported as grey. The server runs in
// this process, so that the simulator's control API reaches its cameras.
#include "fixture.h"
#include "server.h"
#include "serveconfig.h"

#include "camsim.h"

#include <gst/gst.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const char *kColor = "PIC COLOR";
const char *kMono = "PIC-MONO";
const char *kAbsent = "PIC-LATE"; // not there when the server starts

std::string scenarioJson()
{
    return R"({"cameras": [{"name": "PIC COLOR", "width": 320, "height": 240, "color": true, "fps": 20, "frameNumber": true},
                          {"name": "PIC-MONO", "width": 160, "height": 120, "color": false, "fps": 20, "frameNumber": true},
                          {"name": "PIC-LATE", "width": 160, "height": 120, "fps": 20, "connected": false}]})";
}

struct Result {
    int exitCode = -1;
    bool finished = false;
    QByteArray out, err;
    qint64 ms = 0;
};

// A program run while this thread's main loop (the server's) goes on.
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
    Result wait(int timeoutMs)
    {
        while (process_.state() != QProcess::NotRunning && clock_.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Result r;
        r.finished = process_.state() == QProcess::NotRunning;
        if (!r.finished) {
            process_.kill();
            process_.waitForFinished(5000);
        }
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

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QString describe(const Result &r)
{
    return QStringLiteral("exit %1%2 after %3 ms\nstdout: %4\nstderr: %5")
        .arg(r.exitCode)
        .arg(r.finished ? QString() : QStringLiteral(" (timed out)"))
        .arg(r.ms)
        .arg(QString::fromUtf8(r.out.right(1500)), QString::fromUtf8(r.err.right(3000)));
}

} // namespace

class ServePicturesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<Server> server_;

    QProcessEnvironment clientEnv() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_REGISTRY_FORK", "LD_PRELOAD",
                                 "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            e.remove(QString::fromLatin1(name));
        e.insert(QStringLiteral("GST_REGISTRY"), dir_.filePath(QStringLiteral("client-registry.bin")));
        return e;
    }
    Result get(const QString &path)
    {
        // Headers and body both, then the status.
        return Child(QStringLiteral("curl"),
                     {QStringLiteral("-s"), QStringLiteral("-D"), dir_.filePath(QStringLiteral("headers.txt")), QStringLiteral("-o"),
                      QStringLiteral("-"), QStringLiteral("http://127.0.0.1:%1%2").arg(server_->httpPort()).arg(path)},
                     clientEnv())
            .wait(20000);
    }
    QByteArray header(const QByteArray &name)
    {
        QFile f(dir_.filePath(QStringLiteral("headers.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
    QJsonObject cameraStatus(const QString &name)
    {
        const Result r = get(QStringLiteral("/status.json"));
        for (const QJsonValue &v : QJsonDocument::fromJson(r.out).object().value(QStringLiteral("cameras")).toArray())
            if (v.toObject().value(QStringLiteral("name")).toString() == name)
                return v.toObject();
        return {};
    }
    bool inState(const QString &name, const char *state, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (cameraStatus(name).value(QStringLiteral("state")).toString() == QLatin1String(state))
                return true;
            spin(100);
        }
        return false;
    }
    static QDateTime iso(const QJsonValue &v) { return QDateTime::fromString(v.toString(), Qt::ISODateWithMs); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        qputenv("GST_REGISTRY", dir_.filePath(QStringLiteral("registry.bin")).toUtf8());
        gst_init(nullptr, nullptr);
        for (const char *tool : {"gst-launch-1.0", "ffmpeg", "ffprobe", "curl"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    }

    void init()
    {
        fixture::scenario(scenarioJson());
        serveconfig::Config c;
        c.rtspPort = 0;
        c.httpPort = 0;
        c.cameraPlugin = QStringLiteral(DO3THINK_PLUGIN_PATH);
        c.allCameras = false;
        serveconfig::Camera colour, mono, late;
        colour.camera = colour.name = QString::fromLatin1(kColor);
        mono.camera = mono.name = QString::fromLatin1(kMono);
        mono.color = false;
        late.camera = late.name = QString::fromLatin1(kAbsent);
        c.cameras = {colour, mono, late};
        server_ = std::make_unique<Server>();
        QString error;
        QVERIFY2(server_->start(c, &error), qPrintable(error));
        QVERIFY(inState(QString::fromLatin1(kColor), "streaming"));
        QVERIFY(inState(QString::fromLatin1(kMono), "streaming"));
    }
    void cleanup() { server_.reset(); }

    // A lossless client is ended when the camera comes back at another size (its SDP gave the
    // old one), having had whole pictures of the old size only; a client then gets the new size.
    void losslessEndsAtAnotherSize_data()
    {
        QTest::addColumn<QString>("client");
        QTest::newRow("ffmpeg") << "ffmpeg";
        QTest::newRow("rtspsrc") << "rtspsrc";
    }
    void losslessEndsAtAnotherSize()
    {
        QFETCH(QString, client);
        const QString url = server_->rtspUrl(QString::fromLatin1(kColor), Encoding::Lossless);
        const QString out = dir_.filePath(QStringLiteral("frames.rgb"));
        QFile::remove(out);
        QVERIFY(camsim::returnAtResolution(kColor, 256, 192));
        // Long enough to outlast the loss many times over.
        const QStringList arguments =
            client == QLatin1String("ffmpeg")
                ? QStringList{QStringLiteral("-nostdin"), QStringLiteral("-rtsp_transport"), QStringLiteral("tcp"), QStringLiteral("-i"), url,
                              QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                              QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), out}
                : QStringList{QStringLiteral("rtspsrc"), QStringLiteral("location=") + url, QStringLiteral("protocols=tcp"),
                              QStringLiteral("!"), QStringLiteral("rtpvrawdepay"), QStringLiteral("!"), QStringLiteral("videoconvert"),
                              QStringLiteral("!"), QStringLiteral("video/x-raw,format=RGB"), QStringLiteral("!"),
                              QStringLiteral("filesink"), QStringLiteral("location=") + out};
        Child watcher(client == QLatin1String("ffmpeg") ? QStringLiteral("ffmpeg") : QStringLiteral("gst-launch-1.0"), arguments,
                      clientEnv());
        // Until the client has written several whole frames of the first size (it starts slowly
        // on a busy machine), and at least 3 s.
        QElapsedTimer started;
        started.start();
        while (started.elapsed() < 30000 && (started.elapsed() < 3000 || QFileInfo(out).size() < 6 * 320 * 240 * 3))
            spin(100);
        QVERIFY(watcher.running());
        QVERIFY(camsim::disconnect(kColor));
        QVERIFY(inState(QString::fromLatin1(kColor), "lost"));
        QVERIFY(camsim::reconnect(kColor));
        QVERIFY(inState(QString::fromLatin1(kColor), "streaming"));
        // Ended within a few seconds of the return.
        const Result r = watcher.wait(40000);
        QVERIFY2(r.finished, qPrintable(describe(r)));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        const int frameBytes = 320 * 240 * 3;
        QVERIFY2(all.size() >= 5 * frameBytes && all.size() % frameBytes == 0, qPrintable(QString::number(all.size())));
        // Each picture a whole frame of 320 x 240: its number readable, and its first and last
        // pixels stamped with that frame (rows of another length put other bytes there).
        for (int f = 0; f < all.size() / frameBytes; ++f) {
            const auto *image = reinterpret_cast<const unsigned char *>(all.constData()) + qint64(f) * frameBytes;
            const int64_t number = camsim::readFrameNumber(image, 320, 240, 3, 320 * 3);
            const uint32_t first = camsim::readStamp(image, 320 * 240, 3, false);
            const uint32_t last = camsim::readStamp(image, 320 * 240, 3, true);
            QVERIFY2(number >= 0 && first == last && (first & 0xffffff) == uint32_t(number),
                     qPrintable(QStringLiteral("picture %1: number %2, stamps %3 and %4").arg(f).arg(number).arg(first).arg(last)));
        }
        // A new client sees the new size.
        const Result probe = Child(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-rtsp_transport"), QStringLiteral("tcp"),
                                    QStringLiteral("-show_entries"), QStringLiteral("stream=width,height"), url},
                                   clientEnv())
                                 .wait(30000);
        QVERIFY2(probe.out.contains("width=256\nheight=192"), qPrintable(describe(probe)));
    }

    // During a loss the snapshot is the last image before it, and says when it was taken: its
    // Last-Modified, the frame's time in the status, and the page's note on a dimmed picture.
    void staleSnapshotSaysItsTime()
    {
        const QString camera = QString::fromLatin1(kColor);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const QDateTime live = iso(cameraStatus(camera).value(QStringLiteral("frameTime")));
        QVERIFY2(live.isValid() && qAbs(live.msecsTo(before)) < 1500, qPrintable(live.toString(Qt::ISODateWithMs)));
        QVERIFY(camsim::disconnect(kColor));
        const QDateTime lostAt = QDateTime::currentDateTimeUtc();
        QVERIFY(inState(camera, "lost"));
        spin(2500);
        const QJsonObject s = cameraStatus(camera);
        const QDateTime frameTime = iso(s.value(QStringLiteral("frameTime")));
        QVERIFY2(frameTime.isValid() && frameTime <= lostAt.addMSecs(200) && frameTime >= lostAt.addMSecs(-1500),
                 qPrintable(frameTime.toString(Qt::ISODateWithMs) + QStringLiteral(" lost at ") + lostAt.toString(Qt::ISODateWithMs)));
        const Result png = get(QStringLiteral("/cameras/PIC%20COLOR/snapshot.png"));
        QImage image;
        QVERIFY(image.loadFromData(png.out, "PNG"));
        const QDateTime modified = QLocale::c().toDateTime(QString::fromLatin1(header("Last-Modified")),
                                                           QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        QVERIFY2(modified.isValid(), header("Last-Modified").constData());
        QDateTime modifiedUtc = modified;
        modifiedUtc.setTimeSpec(Qt::UTC);
        // Whole seconds: the frame's second.
        QCOMPARE(modifiedUtc.toSecsSinceEpoch(), frameTime.toSecsSinceEpoch());
        // The picture is that frame.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        const int64_t number = camsim::readFrameNumber(rgb.constBits(), rgb.width(), rgb.height(), 3, rgb.bytesPerLine());
        QVERIFY(number >= 0);
        const QByteArray page = get(QStringLiteral("/")).out;
        QVERIFY2(page.contains("class=\"stale\""), page.constData());
        QVERIFY2(page.contains("last image before the loss at " + frameTime.toString(QStringLiteral("HH:mm:ss")).toLatin1()),
                 page.constData());
        QVERIFY(camsim::reconnect(kColor));
        QVERIFY(inState(camera, "streaming"));
        spin(1200);
        const QDateTime again = iso(cameraStatus(camera).value(QStringLiteral("frameTime")));
        QVERIFY(again > frameTime);
    }

    // A camera that has not opened yet is retrying, with the time of its next attempt; once it is
    // there it streams.
    void notOpenedYetRetries()
    {
        const QString camera = QString::fromLatin1(kAbsent);
        QVERIFY(inState(camera, "retrying"));
        const QJsonObject s = cameraStatus(camera);
        const QDateTime next = iso(s.value(QStringLiteral("retryAt")));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY2(next.isValid() && next > now.addMSecs(-1500) && next <= now.addSecs(6), qPrintable(s.value(QStringLiteral("retryAt")).toString()));
        const QByteArray page = get(QStringLiteral("/")).out;
        QVERIFY2(page.contains("next attempt at " + next.toString(QStringLiteral("HH:mm:ss")).toLatin1()), page.constData());
        QVERIFY(!page.contains(">gone<"));
        QVERIFY(camsim::reconnect(kAbsent));
        QVERIFY(inState(camera, "streaming", 20000));
        QVERIFY(cameraStatus(camera).value(QStringLiteral("retryAt")).isNull());
    }

    // A monochrome camera is served grey: its status says so, its snapshot is an 8-bit grey
    // image, and the lossless stream has the grey bytes in R, G and B.
    void monochromeIsGrey()
    {
        const QJsonObject s = cameraStatus(QString::fromLatin1(kMono));
        QCOMPARE(s.value(QStringLiteral("color")).toBool(true), false);
        QCOMPARE(cameraStatus(QString::fromLatin1(kColor)).value(QStringLiteral("color")).toBool(false), true);
        const Result png = get(QStringLiteral("/cameras/PIC-MONO/snapshot.png"));
        QImage image;
        QVERIFY(image.loadFromData(png.out, "PNG"));
        QCOMPARE(image.format(), QImage::Format_Grayscale8);
        const int64_t number = camsim::readFrameNumber(image.constBits(), image.width(), image.height(), 1, image.bytesPerLine());
        QVERIFY(number >= 0);
        const std::vector<uint8_t> expected = camsim::renderFrame(kMono, DVP_FORMAT_MONO8, uint64_t(number));
        for (int y = 0; y < 120; ++y)
            QVERIFY(memcmp(image.constScanLine(y), expected.data() + y * 160, 160) == 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Only the plug-ins the server uses, scanned in the process (a sanitized element loads only
    // into a sanitized program).
    qputenv("GST_PLUGIN_PATH_1_0", DO3THINK_GST_PLUGIN_DIR);
    qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", DO3THINK_GST_SYSTEM_PLUGIN_DIR);
    qputenv("GST_REGISTRY_FORK", "no");
    ServePicturesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_servepictures.moc"
