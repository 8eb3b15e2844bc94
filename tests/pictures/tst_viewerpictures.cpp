// The viewer's snapshots as a client reads them back: a numbered simulated camera at 20 fps,
// shown for 5 s, a PNG snapshot of one frame in three that the window shows, each decoded and matched
// exactly to the camera's frame of the number it shows; the frames shown, their order and the
// rate they came at. The picture table's row for camviewer (tests/pictures/test_pictures.py has
// the others).
#include "camsim.h"
#include "mainwindow.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr char kCamera[] = "VIEW-COLOR";
constexpr int kWidth = 320, kHeight = 240, kFps = 20, kSeconds = 5;

} // namespace

class ViewerPicturesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        camsim::loadScenario(QStringLiteral(R"({"cameras": [{"name": "%1", "width": %2, "height": %3, "fps": %4,
                                                "frameNumber": true}]})")
                                 .arg(QLatin1String(kCamera))
                                 .arg(kWidth)
                                 .arg(kHeight)
                                 .arg(kFps)
                                 .toStdString());
    }

    void snapshotsAreTheCamerasFrames()
    {
        QTemporaryDir dir;
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        window.discover();
        auto *list = window.findChild<QListWidget *>("cameraList");
        QTRY_COMPARE(list->count(), 1);
        QTRY_VERIFY(!window.discovering());
        list->setCurrentRow(0);
        window.openSelected();
        QVERIFY(window.isOpen());
        window.findChild<QPushButton *>("startButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.framesShown() >= 1, 10000);

        // When each frame is shown, and a snapshot of one in three: a PNG for each would slow the
        // window's own thread (under the sanitizers, to fewer frames than the camera sends).
        QStringList files;
        QVector<double> times;
        const qint64 first = window.framesShown();
        qint64 last = first;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kSeconds * 1000) {
            QTest::qWait(2);
            if (window.framesShown() == last)
                continue;
            last = window.framesShown();
            times << clock.elapsed() / 1000.0;
            if (times.size() % 3 != 1)
                continue;
            files << dir.filePath(QStringLiteral("snap-%1.png").arg(files.size(), 4, 10, QLatin1Char('0')));
            QVERIFY(window.saveSnapshot(files.last()));
        }
        // The plug-in publishes at most 20 a second, fewer on a busy machine (the lower bounds hold
        // on a loaded 2-CPU one, under the sanitizers too); the upper ones stay tight.
        const qint64 shown = last - first;
        QVERIFY2(shown >= kFps * kSeconds * 6 / 10 && shown <= kFps * kSeconds + 5, qPrintable(QString::number(shown)));
        QVERIFY2(times.size() >= shown * 8 / 10, qPrintable(QStringLiteral("%1 of %2").arg(times.size()).arg(shown)));
        QVERIFY2(files.size() >= times.size() / 3, qPrintable(QStringLiteral("%1 of %2").arg(files.size()).arg(times.size())));
        const double rate = (times.size() - 1) / (times.last() - times.first());
        QVERIFY2(rate >= kFps * 0.6 && rate <= kFps * 1.05, qPrintable(QString::number(rate)));

        int64_t previous = -1;
        for (const QString &file : files) {
            const QImage image = QImage(file).convertToFormat(QImage::Format_RGB888);
            QCOMPARE(image.size(), QSize(kWidth, kHeight));
            const int64_t number = camsim::readFrameNumber(image.constBits(), kWidth, kHeight, 3, image.bytesPerLine());
            QVERIFY2(number > previous, qPrintable(QStringLiteral("%1: frame %2 after %3").arg(file).arg(number).arg(previous)));
            previous = number;
            const std::vector<uint8_t> frame = camsim::renderFrame(kCamera, DVP_FORMAT_RGB24, uint64_t(number));
            for (int y = 0; y < kHeight; ++y)
                QVERIFY2(memcmp(image.constScanLine(y), frame.data() + size_t(y) * kWidth * 3, size_t(kWidth) * 3) == 0,
                         qPrintable(QStringLiteral("%1: row %2 differs from frame %3").arg(file).arg(y).arg(number)));
        }
        qInfo("%lld frames shown in %d s, %d snapshots matched exactly, %.2f frames a second", shown, kSeconds,
              int(files.size()), rate);
    }
};

QTEST_MAIN(ViewerPicturesTest)
#include "tst_viewerpictures.moc"
