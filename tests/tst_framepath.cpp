// The frame path: colour conversion, the one-slot hand-off to the polling host, frame counting,
// the grab loop's timing, and colour-mode changes on an open camera.
#include "fixture.h"
#include "rgb2rgba.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <vector>

using fixture::calls;

namespace {

const char kName[] = "F";

using fixture::imageBuffer;
using fixture::waitForImage;

// What the host must receive for an SDK colour frame: bytes 2, 1, 0 of each pixel and alpha 0.
std::vector<unsigned char> expectedColor(const std::vector<uint8_t> &frame)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 2 < frame.size(); i += 3)
        out.insert(out.end(), {frame[i + 2], frame[i + 1], frame[i], 0});
    return out;
}

int64_t firstNs(const std::string &function)
{
    for (const camsim::Call &c : camsim::journal())
        if (c.function == function)
            return c.atNs;
    return -1;
}

} // namespace

class FramePathTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        fixture::scenario(fixture::oneCamera(kName, R"("width": 40, "height": 30, "fps": 50)"));
    }

    void convertsPixels_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("2x1") << 2 << 1 << QByteArray("\1\2\3\4\5\6", 6) << QByteArray("\3\2\1\0\6\5\4\0", 8);
        QTest::newRow("height 0") << 2 << 0 << QByteArray(6, 1) << QByteArray();
        QTest::newRow("width 0") << 0 << 3 << QByteArray(6, 1) << QByteArray();
        QTest::newRow("negative width") << -2 << 1 << QByteArray(6, 1) << QByteArray();
        QTest::newRow("negative height") << 2 << -1 << QByteArray(6, 1) << QByteArray();
        QByteArray odd, oddExpected;
        for (int i = 0; i < 3 * 3 * 2; i += 3) {
            odd.append(char(i)).append(char(i + 1)).append(char(i + 2));
            oddExpected.append(char(i + 2)).append(char(i + 1)).append(char(i)).append('\0');
        }
        QTest::newRow("odd width 3x2") << 3 << 2 << odd << oddExpected;
    }
    void convertsPixels()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, expected);
        QByteArray dst(expected.size() + 8, char(0x7f)); // bytes past the image stay untouched
        RGB2RGBA(reinterpret_cast<unsigned char *>(dst.data()),
                 reinterpret_cast<unsigned char *>(source.data()), width, height);
        QCOMPARE(dst.left(expected.size()), expected);
        QCOMPARE(dst.mid(expected.size()), QByteArray(8, char(0x7f)));
    }

    // A colour frame reaches the host with red and blue swapped and alpha 0, packed rows.
    void colourImageMatchesTheFrame()
    {
        auto camera = fixture::camera(kName);
        camera->SetColor(true);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        auto image = imageBuffer(camera.get(), 4);
        QVERIFY(waitForImage(camera.get(), image));
        const uint32_t stamp = camsim::readStamp(image.data(), 40 * 30, 4, false);
        QCOMPARE(camsim::readStamp(image.data(), 40 * 30, 4, true), stamp);
        QVERIFY(image == expectedColor(camsim::renderFrame(kName, DVP_FORMAT_RGB24, stamp)));
        // Independently of the simulator's own rendering: the pattern's second bar is yellow
        // (R 255, G 255, B 0) and its third cyan (R 0, G 255, B 255), so the host's B, G, R, 0
        // bytes of row 2 are these.
        auto pixel = [&](int x, int y) { return QByteArray(reinterpret_cast<const char *>(&image[size_t(4 * (y * 40 + x))]), 4); };
        QCOMPARE(pixel(7, 2), QByteArray("\x00\xff\xff\x00", 4));
        QCOMPARE(pixel(12, 2), QByteArray("\xff\xff\x00\x00", 4));
    }

    void monochromeImageIsTheFrame()
    {
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        auto image = imageBuffer(camera.get(), 1);
        QVERIFY(waitForImage(camera.get(), image));
        const uint32_t stamp = camsim::readStamp(image.data(), 40 * 30, 1, false);
        const auto frame = camsim::renderFrame(kName, DVP_FORMAT_MONO8, stamp);
        QVERIFY(image == std::vector<unsigned char>(frame.begin(), frame.end()));
    }

    // One image slot: a second GetImage after one frame returns false and leaves its buffer.
    void imageIsDeliveredOnce()
    {
        fixture::scenario(fixture::oneCamera(kName, R"("width": 40, "height": 30, "fps": 2)"));
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        auto image = imageBuffer(camera.get(), 1);
        QVERIFY(waitForImage(camera.get(), image));
        std::vector<unsigned char> untouched(image.size(), 0x11);
        QVERIFY(!camera->GetImage(untouched.data()));
        QVERIFY(untouched == std::vector<unsigned char>(image.size(), 0x11));
    }

    // Frames published between two fetches are counted; the host gets the newest.
    void newestFrameWinsAndAllAreCounted()
    {
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        auto image = imageBuffer(camera.get(), 1);
        QVERIFY(waitForImage(camera.get(), image));
        const uint32_t first = camsim::readStamp(image.data(), 40 * 30, 1, false);
        int frames = 0;
        camera->CheckFPS(frames);
        QTest::qWait(400);
        int counted = 0;
        QVERIFY(camera->CheckFPS(counted));
        QVERIFY2(counted >= 2, qPrintable(QString::number(counted)));
        QVERIFY(camera->GetImage(image.data()));
        const uint32_t second = camsim::readStamp(image.data(), 40 * 30, 1, false);
        QVERIFY2(second >= first + 2, qPrintable(QString("%1 then %2").arg(first).arg(second)));

        camsim::stallFrames(kName, true);
        QTest::qWait(1300);
        camera->CheckFPS(frames);
        QVERIFY(!camera->CheckFPS(frames));
        QCOMPARE(frames, 0);
    }

    // The first grab comes about 300 ms after the start; a stop before that grabs nothing.
    void firstGrabAfterThePause()
    {
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        camsim::clearJournal();
        QVERIFY(camera->CameraStart());
        QTRY_VERIFY(firstNs("dvpGetFrame") > 0);
        const double ms = (firstNs("dvpGetFrame") - firstNs("dvpStart")) / 1e6;
        QVERIFY2(ms >= 280 && ms < 3000, qPrintable(QString::number(ms)));

        camera->CameraStop();
        camera->CameraClose();
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        camsim::clearJournal();
        QThread::msleep(50);
        camera->CameraStop();
        QTest::qWait(600);
        QCOMPARE(calls("dvpGetFrame").size(), 0);
    }

    // After a stop the thread ends within about one grab wait and one pause.
    void threadEndsSoonAfterStop()
    {
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        auto image = imageBuffer(camera.get(), 1);
        QVERIFY(waitForImage(camera.get(), image));
        camsim::stallFrames(kName, true); // the thread now waits inside dvpGetFrame
        QTest::qWait(100);
        QElapsedTimer timer;
        timer.start();
        camera->CameraStop();
        camera->CameraClose();
        QVERIFY2(timer.elapsed() < 1050 + 1000, qPrintable(QString::number(timer.elapsed())));
    }

    // A colour-mode change on an open camera never makes the grab loop leave the buffers sized
    // at CameraOpen (the sanitizer build checks every access).
    void colourModeChangeOnOpenCamera_data()
    {
        QTest::addColumn<bool>("openInColour");
        QTest::newRow("monochrome, then colour frames") << false;
        QTest::newRow("colour, then monochrome") << true;
    }
    void colourModeChangeOnOpenCamera()
    {
        QFETCH(bool, openInColour);
        auto camera = fixture::camera(kName);
        camera->SetColor(openInColour);
        QVERIFY(camera->CameraOpen());
        auto image = imageBuffer(camera.get(), openInColour ? 4 : 1);
        camera->SetColor(!openInColour);
        QJsonObject settings;
        camera->RestoreDefaultSettings(settings, 0); // sets the target format of the new mode
        QTest::qWait(500);
        QVERIFY(waitForImage(camera.get(), image));
        if (openInColour) { // monochrome frames still arrive whole
            const uint32_t stamp = camsim::readStamp(image.data(), 40 * 30, 1, false);
            const auto frame = camsim::renderFrame(kName, DVP_FORMAT_MONO8, stamp);
            QVERIFY(std::equal(frame.begin(), frame.end(), image.begin()));
        }
    }

    void getImageRefusesWhatItCannotServe()
    {
        auto camera = fixture::camera(kName);
        QVERIFY(!camera->GetImage(nullptr));
        std::vector<unsigned char> image(40 * 30 * 4);
        QVERIFY(!fixture::root()->GetImage(image.data())); // the root object has no image lock
        QVERIFY(!camera->GetImage(image.data()));
    }

    void checkFpsCountsFromCreation()
    {
        auto camera = fixture::camera(kName);
        int frames = -1;
        QVERIFY(!camera->CheckFPS(frames));
        QCOMPARE(frames, 0);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        QTest::qWait(700);
        QVERIFY(camera->CheckFPS(frames));
        QVERIFY(frames >= 3);
    }
};

QTEST_GUILESS_MAIN(FramePathTest)
#include "tst_framepath.moc"
