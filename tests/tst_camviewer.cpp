// camviewer's window on the offscreen platform against the simulator: discovery fills the list,
// an opened camera shows the simulator's image, a slider reaches the SDK, a disconnect shows the
// banner and the camera comes back, and bad input is a message box. Saves a screenshot of the
// window (camviewer.png beside the test) for people to look at.
#include "camsim.h"
#include "imageview.h"
#include "mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSlider>
#include <QTemporaryDir>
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

private slots:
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
        camsim::reconnect("VIEW-COLOR", 300);
        QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), 15000);
        QVERIFY(window.findChild<QSlider *>("gainSlider")->isEnabled());
        const qint64 before = window.framesShown();
        QTRY_VERIFY_WITH_TIMEOUT(window.framesShown() > before + 2, 10000);
        window.closeCamera();
        QVERIFY(!window.isOpen());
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
        QVERIFY(boxes.first()->text().contains("not JSON"));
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

        MainWindow noPlugin(QStringLiteral("/nonexistent/libnothing.so"));
        QVERIFY(!noPlugin.pluginLoaded());
        QVERIFY(!noPlugin.findChildren<QMessageBox *>().isEmpty());
    }
};

QTEST_MAIN(CamviewerTest)
#include "tst_camviewer.moc"
