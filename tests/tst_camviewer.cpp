// camviewer's window on the offscreen platform against the simulator: discovery fills the list,
// an opened camera shows the simulator's image, a slider reaches the SDK, a disconnect shows the
// banner and the camera comes back, and bad input is a message box. Saves a screenshot of the
// window (camviewer.png, and camviewer-zoom-histogram.png zoomed in with the histogram on,
// beside the test) for people to look at.
#include "camsim.h"
#include "histogramview.h"
#include "imageview.h"
#include "mainwindow.h"
#include "sessioninbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QSlider>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <QImageWriter>
#include <QTimer>
#include <QtTest>

class CamviewerTest : public QObject
{
    Q_OBJECT

    static QStringList calls(const std::string &prefix)
    {
        QStringList list;
        for (const std::string &t : camsim::journalTexts(prefix))
            list << QString::fromStdString(t);
        return list;
    }

    // Discovers and opens the camera in `row` of the list, in the default (colour) mode.
    static void openCamera(MainWindow &window, int row)
    {
        window.discover();
        auto *list = window.findChild<QListWidget *>("cameraList");
        QTRY_COMPARE(list->count(), 2);
        QTRY_VERIFY(!window.discovering());
        list->setCurrentRow(row);
        window.openSelected();
        QVERIFY(window.isOpen());
        startStreaming(window);
    }

    // Open opens and leaves the camera stopped; Start starts it.
    static void startStreaming(MainWindow &window)
    {
        auto *start = window.findChild<QPushButton *>("startButton");
        QCOMPARE(start->text(), QStringLiteral("Start"));
        start->click();
        QCOMPARE(start->text(), QStringLiteral("Stop"));
    }

private slots:
    // Events keep their order around frames; frames in a row keep only the newest; the reader is
    // woken once per batch.
    void inboxKeepsOrderAndTheNewestFrame()
    {
        SessionInbox inbox;
        const auto frame = [](int value) {
            QImage image(2, 2, QImage::Format_Grayscale8);
            image.fill(value);
            return image;
        };
        CameraSession::Event lost;
        lost.kind = CameraSession::Event::Lost;
        CameraSession::Event back;
        back.kind = CameraSession::Event::Back;
        QVERIFY(inbox.post(frame(1)));
        QVERIFY(!inbox.post(frame(2)));
        QVERIFY(!inbox.post(lost));
        QVERIFY(!inbox.post(back));
        QVERIFY(!inbox.post(frame(3)));
        QVERIFY(!inbox.post(frame(4)));
        std::deque<SessionInbox::Item> items = inbox.take();
        QCOMPARE(items.size(), size_t(4));
        QCOMPARE(qGray(std::get<QImage>(items[0]).pixel(0, 0)), 2);
        QCOMPARE(std::get<CameraSession::Event>(items[1]).kind, CameraSession::Event::Lost);
        QCOMPARE(std::get<CameraSession::Event>(items[2]).kind, CameraSession::Event::Back);
        QCOMPARE(qGray(std::get<QImage>(items[3]).pixel(0, 0)), 4);
        QVERIFY(inbox.take().empty());
        QVERIFY(inbox.post(lost)); // empty again: the next post wakes the reader
        inbox.clear();
        QVERIFY(inbox.take().empty());
    }

    void init()
    {
        camsim::loadScenario(R"({"cameras": [
            {"name": "VIEW-COLOR", "width": 320, "height": 240, "color": true, "fps": 25},
            {"name": "VIEW-MONO", "width": 160, "height": 120, "color": false, "fps": 25}]})");
    }

    void showsTheCameraAndRecovers()
    {
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        QVERIFY(window.pluginLoaded());
        window.show();
        window.discover();
        auto *list = window.findChild<QListWidget *>("cameraList");
        QTRY_COMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("VIEW-COLOR"));
        QVERIFY(!window.findChild<QSlider *>("gainSlider")->isEnabled()); // controls only when open

        window.findChild<QCheckBox *>("colorBox")->setChecked(true);
        list->setCurrentRow(0);
        window.openSelected();
        QVERIFY(window.isOpen());
        QVERIFY(window.findChild<QSlider *>("gainSlider")->isEnabled());
        QTest::qWait(500);
        QCOMPARE(window.framesShown(), 0); // opened, not started
        startStreaming(window);
        QTRY_VERIFY_WITH_TIMEOUT(window.framesShown() >= 3, 10000);

        // The shown image is the simulator's frame: its size and its colour bars.
        const QImage &shown = window.view()->image();
        QCOMPARE(shown.size(), QSize(320, 240));
        QCOMPARE(QColor(shown.pixel(20, 170)), QColor(255, 255, 255));
        QCOMPARE(QColor(shown.pixel(320 * 5 / 8 + 10, 170)), QColor(255, 0, 0));
        QCOMPARE(QColor(shown.pixel(320 * 6 / 8 + 10, 170)), QColor(0, 0, 255));

        camsim::clearJournal();
        window.findChild<QSlider *>("gainSlider")->setValue(32);
        QCOMPARE(calls("dvpSetAnalogGain").size(), 1);
        window.findChild<QCheckBox *>("hmirrorToggle")->setChecked(true);
        QCOMPARE(calls("dvpSetFlipHorizontalState").size(), 1);

        QTest::qWait(1200); // a status line with the rate
        QVERIFY(window.findChild<QLabel *>("statusText")->text().contains("fps"));
        QVERIFY(window.grab().save(QCoreApplication::applicationDirPath() + "/camviewer.png"));

        auto *banner = window.findChild<QLabel *>("lossBanner");
        camsim::disconnect("VIEW-COLOR");
        QTRY_VERIFY(banner->isVisible());
        QVERIFY(banner->text().contains("lost"));
        QVERIFY(!window.findChild<QSlider *>("gainSlider")->isEnabled());
        // The last image stays, marked as old, and is not offered as a snapshot.
        auto *snapshot = window.findChild<QPushButton *>("snapshotButton");
        QVERIFY(window.view()->stale());
        QVERIFY(!snapshot->isEnabled());
        camsim::reconnect("VIEW-COLOR", 300);
        QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), 15000);
        QVERIFY(window.findChild<QSlider *>("gainSlider")->isEnabled());
        QVERIFY(!window.view()->stale());
        QVERIFY(snapshot->isEnabled());
        const qint64 before = window.framesShown();
        QTRY_VERIFY_WITH_TIMEOUT(window.framesShown() > before + 2, 10000);
        window.closeCamera();
        QVERIFY(!window.isOpen());
    }

    // The wheel zooms around the cursor, the status bar names the pixel under it with its
    // value, and the histogram counts the live image's values.
    void zoomPixelValuesAndHistogram()
    {
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        window.resize(900, 700);
        window.show();
        openCamera(window, 0); // VIEW-COLOR, 320x240 colour bars
        QTRY_VERIFY_WITH_TIMEOUT(window.framesShown() >= 2, 10000);
        ImageView *view = window.view();
        auto *pixelText = window.findChild<QLabel *>("pixelText");
        auto *fitBox = window.findChild<QCheckBox *>("fitBox");
        QVERIFY(fitBox->isChecked());
        // Image pixel (60, 170) lies in the yellow bar (red and green, no blue); where the fitted
        // view shows it:
        const double z = view->zoom();
        const QPointF origin((view->width() - 320 * z) / 2, (view->height() - 240 * z) / 2);
        const QPointF at = origin + QPointF(60.5, 170.5) * z;
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at.toPoint()), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QCOMPARE(pixelText->text(), QStringLiteral("x 60, y 170: R 255, G 255, B 0"));
        auto *scaleText = window.findChild<QLabel *>("scaleText");
        QCOMPARE(scaleText->text(), QStringLiteral("320×240 at %1%").arg(qRound(z * 100)));

        QPoint before, after;
        QVERIFY(view->pixelAt(at, &before));
        QWheelEvent wheel(at, view->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
        QVERIFY(qAbs(view->zoom() - z * 1.5625) < 1e-9); // two notches of 1.25
        QVERIFY(!fitBox->isChecked());                   // zoomed, no longer fitted
        QCOMPARE(scaleText->text(), QStringLiteral("320×240 at %1%").arg(qRound(z * 156.25)));
        QVERIFY(view->pixelAt(at, &after));
        QCOMPARE(after, before); // the point under the cursor stays there
        QVERIFY(pixelText->text().startsWith("x 60, y 170: "));

        auto *histogramBox = window.findChild<QCheckBox *>("histogramBox");
        histogramBox->setChecked(true);
        const HistogramView *histogram = window.histogram();
        QVERIFY(histogram->isVisible());
        QCOMPARE(histogram->channels(), 3);
        QCOMPARE(histogram->samples(), qint64(320 * 240));
        for (int c = 0; c < 3; ++c) {
            QVERIFY(histogram->bins(c)[255] > 0); // the white bar
            QVERIFY(histogram->bins(c)[0] > 0);   // the black one
            qint64 total = 0;
            for (qint64 n : histogram->bins(c))
                total += n;
            QCOMPARE(total, histogram->samples());
        }
        // Each channel in a band of its own within the view, R at the top, B at the bottom.
        for (int c = 0; c < 3; ++c) {
            QVERIFY(QRectF(histogram->rect()).contains(histogram->plotArea(c)));
            QVERIFY(histogram->plotArea(c).height() > 10);
            for (int other = c + 1; other < 3; ++other)
                QVERIFY(!histogram->plotArea(c).intersects(histogram->plotArea(other)));
        }
        QVERIFY(histogram->plotArea(2).bottom() <= histogram->plotArea(1).top());
        QTest::qWait(300); // a fresh frame under the zoomed view and the histogram
        QVERIFY(window.grab().save(QCoreApplication::applicationDirPath() + "/camviewer-zoom-histogram.png"));
    }

    void restoreDefaultsShowsWrittenValues()
    {
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        window.discover();
        auto *list = window.findChild<QListWidget *>("cameraList");
        QTRY_COMPARE(list->count(), 2);
        list->setCurrentRow(1);
        window.openSelected();
        QVERIFY(window.isOpen());
        auto *contrast = window.findChild<QSlider *>("contrastSlider");
        contrast->setValue(3);
        window.restoreDefaults();
        QCOMPARE(contrast->value(), 100); // the simulator's default 50 of 0-100, on the host's 0-200
        QCOMPARE(window.findChild<QSlider *>("exposureSlider")->value(), 20);
    }

    // The window shows the camera's own values from the moment it is open: the camera is put
    // at its defaults, and the sliders show them.
    void slidersShowTheCameraAfterOpen()
    {
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        openCamera(window, 0);
        QCOMPARE(window.findChild<QSlider *>("exposureSlider")->value(), 20);
        QCOMPARE(window.findChild<QSlider *>("contrastSlider")->value(), 100);
        QCOMPARE(window.findChild<QSlider *>("gammaSlider")->value(), 24);
        QCOMPARE(window.findChild<QSlider *>("sharpnessSlider")->value(), 50);
        QCOMPARE(window.findChild<QSlider *>("gainSlider")->value(), 0);
        QVERIFY(!window.findChild<QCheckBox *>("hmirrorToggle")->isChecked());
        camsim::CameraState state;
        camsim::cameraState("VIEW-COLOR", &state);
        QVERIFY(!state.flipHorizontal && !state.trigger);

        // Trigger mode stops the frames with this plug-in: the window says so.
        auto *note = window.findChild<QLabel *>("triggerNote");
        QVERIFY(!note->isVisibleTo(&window));
        window.findChild<QCheckBox *>("triggerToggle")->setChecked(true);
        QVERIFY(note->isVisibleTo(&window));
        QVERIFY(note->text().contains("no software trigger"));
    }

    // A camera that comes back at another resolution: the window shows the new image (under
    // AddressSanitizer this also shows that nothing paints the freed buffer).
    void cameraReturnsAtAnotherResolution()
    {
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        window.show();
        openCamera(window, 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.framesShown() >= 2, 10000);
        QCOMPARE(window.view()->image().size(), QSize(320, 240));
        auto *banner = window.findChild<QLabel *>("lossBanner");
        QVERIFY(camsim::returnAtResolution("VIEW-COLOR", 480, 360));
        camsim::disconnect("VIEW-COLOR");
        QTRY_VERIFY(banner->isVisible());
        camsim::reconnect("VIEW-COLOR", 200);
        QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), 15000);
        const qint64 before = window.framesShown();
        QTRY_VERIFY_WITH_TIMEOUT(window.framesShown() > before + 2, 10000);
        const QImage shown = window.view()->image().copy();
        QCOMPARE(shown.size(), QSize(480, 360));
        QVERIFY2(window.findChild<QLabel *>("scaleText")->text().startsWith("480×360 at "),
                 qPrintable(window.findChild<QLabel *>("scaleText")->text()));
        QCOMPARE(QColor(shown.pixel(30, 255)), QColor(255, 255, 255));
        QVERIFY(!window.grab().isNull()); // paints the new image
        window.closeCamera();
        QCOMPARE(window.view()->image().size(), QSize(480, 360)); // the last image stays
    }

    // While a camera is lost and recovered, also with an SDK whose lost calls take their time
    // (a close waits 500 ms), the window's event loop keeps running: no call on the GUI thread
    // blocks it. 250 ms leaves room for a loaded machine and the sanitizers.
    void theWindowRepaintsWhileACameraIsLost_data()
    {
        QTest::addColumn<QString>("lostCalls");
        QTest::newRow("calls fail") << "fail";
        QTest::newRow("calls wait") << "wait";
    }
    void theWindowRepaintsWhileACameraIsLost()
    {
        QFETCH(QString, lostCalls);
        QVERIFY(camsim::loadScenario(QStringLiteral(R"({"sdk": {"lostCalls": "%1"}, "cameras": [
            {"name": "VIEW-COLOR", "width": 320, "height": 240, "color": true, "fps": 25},
            {"name": "VIEW-MONO", "width": 160, "height": 120, "color": false, "fps": 25}]})").arg(lostCalls).toStdString()));
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        window.show();
        openCamera(window, 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.framesShown() >= 2, 10000);
        qint64 longest = 0;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { longest = qMax(longest, sinceTick.restart()); });
        tick.start(10);
        auto *banner = window.findChild<QLabel *>("lossBanner");
        camsim::disconnect("VIEW-COLOR");
        QTRY_VERIFY(banner->isVisible());
        camsim::reconnect("VIEW-COLOR", 1500);
        QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), 15000);
        tick.stop();
        QVERIFY2(longest < 250, qPrintable(QStringLiteral("the GUI thread stood still for %1 ms").arg(longest)));
        window.closeCamera();
    }

    // Open is refused while discovery runs on its worker thread, and works once it is done.
    void openDuringDiscoveryIsRefused()
    {
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        auto *list = window.findChild<QListWidget *>("cameraList");
        window.discover();
        QTRY_COMPARE(list->count(), 2);
        list->setCurrentRow(0);
        window.discover(); // again: its end is handled on this thread, so it lasts until events run
        QVERIFY(window.discovering());
        QVERIFY(!window.findChild<QPushButton *>("openButton")->isEnabled());
        window.openSelected();
        QVERIFY(!window.isOpen());
        QTRY_VERIFY(!window.discovering());
        QVERIFY(window.findChild<QPushButton *>("openButton")->isEnabled());
        window.openSelected();
        QVERIFY(window.isOpen());
    }

    // Saving needs an open camera and writes its values in the names camhost loads; camhost
    // applies them with the same effect.
    void savedSettingsLoadInCamhost()
    {
        QTemporaryDir dir;
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        QVERIFY(!window.findChild<QPushButton *>("saveButton")->isEnabled());
        QVERIFY(!window.saveSettingsFile(dir.filePath("none.json")));
        QVERIFY(!QFileInfo::exists(dir.filePath("none.json")));
        for (QMessageBox *box : window.findChildren<QMessageBox *>())
            box->close();

        openCamera(window, 1);
        window.findChild<QSlider *>("gainSlider")->setValue(64);
        window.findChild<QCheckBox *>("hmirrorToggle")->setChecked(true);
        const QString saved = dir.filePath("viewer.json");
        QVERIFY(window.saveSettingsFile(saved));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject values = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(values.value("adjustPlus").toInt(), 64);
        QCOMPARE(values.value("exposeTime").toInt(), 20);
        QCOMPARE(values.value("isHMirror"), QJsonValue(true));
        window.closeCamera();

        QFile scenario(dir.filePath("scenario.json"));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        scenario.write(R"({"cameras": [{"name": "VIEW-MONO", "width": 160, "height": 120, "color": false}]})");
        scenario.close();
        auto grabMean = [&](const QString &tag, const QStringList &extra) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DVP_SIM_CONFIG", scenario.fileName());
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(CAMHOST_PATH), QStringList{"grab", "VIEW-MONO", "--mono", "--out", dir.filePath(tag)} + extra);
            if (!p.waitForFinished(60000) || p.exitCode() != 0)
                return -1.0;
            const QImage image(dir.filePath(tag) + "/VIEW-MONO-mono-0001.png");
            double sum = 0;
            for (int y = 30; y < 90; ++y)
                for (int x = 0; x < image.width(); ++x)
                    sum += qGray(image.pixel(x, y));
            return sum / (60.0 * image.width());
        };
        const double plain = grabMean("plain", {});
        const double loaded = grabMean("loaded", {"--settings", saved});
        QVERIFY2(plain > 0 && loaded > plain * 1.5, qPrintable(QString("%1 vs %2").arg(loaded).arg(plain)));
    }

    // A snapshot is written in the format its name asks for, or refused.
    void snapshotsTakeTheFormatOfTheirName()
    {
        QTemporaryDir dir;
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        openCamera(window, 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.framesShown() >= 1, 10000);
        const QMap<QString, QByteArray> magic{{"snap.png", "\x89PNG"}, {"snap.bmp", "BM"}, {"snap.jpg", "\xff\xd8"}, {"snap.ppm", "P6"}};
        for (auto it = magic.constBegin(); it != magic.constEnd(); ++it) {
            QVERIFY2(window.saveSnapshot(dir.filePath(it.key())), qPrintable(it.key()));
            QFile f(dir.filePath(it.key()));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(f.read(it.value().size()) == it.value(), qPrintable(it.key()));
            QCOMPARE(QImage(dir.filePath(it.key())).size(), QSize(320, 240));
        }
        QVERIFY(!window.saveSnapshot(dir.filePath("snap.xyz")));
        QVERIFY(!QFileInfo::exists(dir.filePath("snap.xyz")));
        QTRY_VERIFY(window.findChildren<QMessageBox *>().last()->text().contains("no image format"));
    }

    // The dialog offers the formats this Qt writes, and no other; a name without a suffix gets
    // the one of the format chosen there.
    void snapshotDialogOffersWhatIsWritten()
    {
        const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
        const QStringList filters = MainWindow::snapshotFilters();
        QVERIFY(filters.contains("PNG (*.png)") && filters.contains("JPEG (*.jpg)"));
        QCOMPARE(filters.contains("TIFF (*.tif)"), writable.contains("tif"));
        for (const QString &filter : filters)
            QVERIFY2(writable.contains(filter.section("*.", 1).chopped(1).toLatin1()), qPrintable(filter));

        QTemporaryDir dir;
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        openCamera(window, 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.framesShown() >= 1, 10000);
        QVERIFY(window.saveSnapshot(dir.filePath("plain"), "JPEG (*.jpg)"));
        QFile f(dir.filePath("plain.jpg"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.read(2), QByteArray("\xff\xd8"));
        QVERIFY(!QFileInfo::exists(dir.filePath("plain")));
        // A suffix given wins over the filter.
        QVERIFY(window.saveSnapshot(dir.filePath("given.bmp"), "JPEG (*.jpg)"));
        QCOMPARE(QImageReader(dir.filePath("given.bmp")).format(), QByteArray("bmp"));
    }

    // Without an SDK that loads, the window offers the simulator (or another libdvp.so) and
    // goes on with it, without a restart.
    void withoutAnSdkTheWindowOffersOne()
    {
        pluginloader::Choice choice;
        choice.pluginPath = QStringLiteral(DO3THINK_PLUGIN_PATH);
        choice.sdkPath = QStringLiteral("/nonexistent/libdvp.so");
        MainWindow window(choice);
        QVERIFY(!window.pluginLoaded());
        auto *chooser = window.findChild<QWidget *>("sdkChooser");
        QVERIFY(chooser && chooser->isVisibleTo(&window));
        QVERIFY(window.findChild<QPushButton *>("useSimulatorButton")->isVisibleTo(&window));
        QVERIFY(!window.useSdk(QStringLiteral("/nonexistent/other/libdvp.so")));
        QVERIFY(chooser->isVisibleTo(&window));
        QVERIFY(window.useSimulator());
        QVERIFY(window.pluginLoaded());
        QVERIFY(!chooser->isVisibleTo(&window));
        auto *list = window.findChild<QListWidget *>("cameraList");
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, 10000);
        QTRY_VERIFY(!window.discovering());
        openCamera(window, 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.framesShown() >= 1, 10000);
    }

    // The command line is read before any display is needed; Qt's -plugin is not taken for ours.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--camera-plugin";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "camviewer 1.";
        QTest::newRow("qt's plugin option") << QStringList{"--plugin", "x.so"} << 1 << "--camera-plugin";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << "camviewer: unknown option --bogus; see --help";
        QTest::newRow("near miss") << QStringList{"--simulater"} << 1 << "camviewer: unknown option --simulater; did you mean --simulator?";
        QTest::newRow("stray argument") << QStringList{"extra"} << 1 << "unexpected argument";
        QTest::newRow("help names the SDK options") << QStringList{"--help"} << 0 << "--simulator";
        QTest::newRow("no such SDK") << QStringList{"--sdk", "/nonexistent/libdvp.so"} << 2
                                     << "cannot load the SDK /nonexistent/libdvp.so: no such file";
        QTest::newRow("simulator or SDK") << QStringList{"--simulator", "--sdk", "x.so"} << 1 << "exclude each other";
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, text);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CAMVIEWER_PATH), args);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), code);
        const QString output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(output.contains(text), qPrintable(output));
    }

    // Bad input is a message box, never a crash.
    void badInputIsAMessageBox()
    {
        QTemporaryDir dir;
        QFile bad(dir.filePath("bad.json"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("{ not json");
        bad.close();
        MainWindow window(QStringLiteral(DO3THINK_PLUGIN_PATH));
        QVERIFY(!window.loadSettingsFile(bad.fileName()));
        auto boxes = window.findChildren<QMessageBox *>();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first()->text().contains("offset"), qPrintable(boxes.first()->text()));
        boxes.first()->close();

        camsim::loadScenario(R"({"cameras": [{"name": "VIEW-COLOR"}]})");
        window.discover();
        auto *list = window.findChild<QListWidget *>("cameraList");
        QTRY_COMPARE(list->count(), 1);
        camsim::Fault refuse;
        refuse.function = "dvpOpenByName";
        camsim::injectFault(refuse);
        list->setCurrentRow(0);
        window.openSelected();
        QVERIFY(!window.isOpen());
        QTRY_VERIFY(!window.findChildren<QMessageBox *>().isEmpty());
        QVERIFY(window.findChildren<QMessageBox *>().last()->text().contains("open failed"));
        camsim::clearFaults();

        // Defaults of a larger region: the window resets the camera at the open, and the plug-in
        // closes it rather than stream into buffers of the smaller image: the box says so.
        for (QMessageBox *box : window.findChildren<QMessageBox *>())
            delete box;
        camsim::loadScenario(R"({"sdk": {"defaultRegion": "larger"}, "cameras": [{"name": "VIEW-COLOR"}]})");
        window.discover();
        QTRY_VERIFY(!window.discovering());
        QCOMPARE(list->count(), 1);
        list->setCurrentRow(0);
        window.openSelected();
        QVERIFY(!window.isOpen());
        QTRY_VERIFY(!window.findChildren<QMessageBox *>().isEmpty());
        const QString said = window.findChildren<QMessageBox *>().last()->text();
        QVERIFY2(said.contains("camera VIEW-COLOR was closed by the plug-in at a reset to its defaults")
                     && said.contains("image larger than the open's"),
                 qPrintable(said));

        MainWindow noPlugin(QStringLiteral("/nonexistent/libnothing.so"));
        QVERIFY(!noPlugin.pluginLoaded());
        QVERIFY(!noPlugin.findChildren<QMessageBox *>().isEmpty());
    }
};

QTEST_MAIN(CamviewerTest)
#include "tst_camviewer.moc"
