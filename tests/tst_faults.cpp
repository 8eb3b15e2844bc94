// Every SDK function the plug-in calls fails in turn (a status other than 1, writing no
// out-parameter) during open, start, streaming, stop, close, restart, parameters, settings and
// discovery. Each row checks the outcome the plug-in promises for that failure, and that the
// camera can still be torn down within a bound; the sanitizer builds check for crashes and leaks.
#include "fixture.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <vector>

using fixture::calls;

namespace {

const char kName[] = "FAULTY";

void failAlways(const QString &function)
{
    camsim::Fault f;
    f.function = function.toStdString();
    f.status = -1;
    camsim::injectFault(f);
}

bool waitForImage(CameraInterface *camera, int ms)
{
    std::vector<unsigned char> image(32 * 24 * 4);
    return fixture::waitForImage(camera, image, ms);
}

} // namespace

class FaultTableTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        fixture::scenario(R"({"cameras": [{"name": "FAULTY", "width": 32, "height": 24, "fps": 50},
                                          {"name": "OTHER", "width": 16, "height": 8}]})");
    }

    void sdkFailure_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("result");       // the operation's bool result; -1 where it has none
        QTest::addColumn<QStringList>("logs");
        QTest::addColumn<QString>("check");    // further outcome, see below

        const QStringList none;
        const QString openFail = "open Do3think fail, error is : -1";
        auto row = [](const QString &phase, const QString &function, int result, const QStringList &logs,
                      const QString &check = QString()) {
            QTest::newRow(qPrintable(phase + ": " + function)) << phase << function << result << logs << check;
        };
        row("open", "dvpOpenByName", 0, {openFail}, "closed");
        for (const char *setup : {"dvpSetGammaState", "dvpSetContrastState", "dvpSetSharpnessState", "dvpSetTargetFormat",
                                  "dvpSetConfigString", "dvpSetAeOperation", "dvpSetLinkTimeout",
                                  "dvpRegisterEventCallback"})
            row("open", setup, 1, none, "streams");
        row("open", "dvpGetRoi", 0, {openFail}, "closed");
        row("start", "dvpIsValid", 0, none, "no dvpStart");
        row("start", "dvpGetStreamState", 0, none, "no dvpStart");
        row("start", "dvpStart", 1, none, "no image");
        row("streaming", "dvpGetFrame", -1, none, "no image, then frames again");
        row("stop", "dvpIsValid", -1, none, "no dvpStop");
        row("stop", "dvpGetStreamState", -1, none, "no dvpStop");
        row("stop", "dvpStop", -1, none);
        row("close", "dvpClose", -1, none, "handle forgotten");
        row("restart", "dvpRefresh", 0, {"find camera fail"});
        row("restart", "dvpEnum", 0, {"Enumerate fail!", "Enumerate fail!"});
        row("restart", "dvpOpenByName", 0, {openFail});
        row("restart", "dvpIsValid", 0, none);
        row("restart", "dvpGetStreamState", 0, none);
        for (const char *query : {"dvpGetAnalogGainDescr", "dvpGetSharpnessDescr", "dvpGetContrastDescr", "dvpGetGammaDescr"})
            row("parameters", query, -1, none, "no set, reads 0");
        row("parameters", "dvpGetExposure", -1, none, "exposeTime 0");
        row("parameters", "dvpGetAnalogGain", -1, none, "adjustPlus -4");
        row("parameters", "dvpGetContrast", -1, none, "contrast 0");
        for (const char *set : {"dvpSetExposure", "dvpSetAnalogGain", "dvpSetSharpness", "dvpSetContrast", "dvpSetGamma",
                                "dvpSetFlipHorizontalState", "dvpSetFlipVerticalState", "dvpSetTriggerState",
                                "dvpSetTriggerSource"})
            row("parameters", set, -1, none);
        row("settings", "dvpLoadDefault", -1, none, "contrast kept");
        row("settings", "dvpStop", -1, none);
        row("discovery", "dvpRefresh", -1, none, "nothing found");
        row("discovery", "dvpEnum", -1, {"Enumerate fail!", "Enumerate fail!"}, "nothing found");
        row("discovery", "dvpConfigEx", -1, none, "two found");
    }

    void sdkFailure()
    {
        QFETCH(QString, phase);
        QFETCH(QString, function);
        QFETCH(int, result);
        QFETCH(QStringList, logs);
        QFETCH(QString, check);

        auto camera = fixture::camera(kName);
        camera->SetColor(true);
        int got = -1;
        QStringList lines;
        QJsonObject settings;

        if (phase == "open") {
            fixture::LogCapture log;
            failAlways(function);
            got = camera->CameraOpen();
            lines = log.lines();
            camsim::clearFaults();
        } else if (phase == "discovery") {
            fixture::LogCapture log;
            failAlways(function);
            const QVector<_cameraInfo> found = fixture::root()->FindCameras();
            lines = log.lines();
            camsim::clearFaults();
            QCOMPARE(found.size(), check == "two found" ? 2 : 0);
            QCOMPARE(fixture::root()->FindCamerasCount(true), 2);
        } else {
            QVERIFY(camera->CameraOpen());
            if (phase != "start")
                QVERIFY(camera->CameraStart());
            if (phase == "parameters" || phase == "settings")
                camera->SetContrast(7); // a value the defaults would reset: 3 on the camera's 0-100
            fixture::LogCapture log;
            camsim::clearJournal();
            failAlways(function);
            if (phase == "start") {
                got = camera->CameraStart();
            } else if (phase == "streaming") {
                waitForImage(camera.get(), 200);
                int frames = 0;
                camera->CheckFPS(frames);
                QTest::qWait(400);
                QVERIFY(!waitForImage(camera.get(), 300));
                camera->CheckFPS(frames);
                QCOMPARE(frames, 0);
            } else if (phase == "stop" || phase == "close") {
                camera->CameraStop();
                if (phase == "close")
                    camera->CameraClose();
            } else if (phase == "restart") {
                camera->CameraLost();
                got = camera->CameraRestart();
                QCOMPARE(camera->IsCameraConnect(), false);
            } else if (phase == "parameters") {
                camera->SetExposeTime(5);
                camera->SetAdjustPlus(5);
                camera->SetSharp(5);
                camera->SetContrast(5);
                camera->SetGamma(5);
                camera->SetHMirror(true);
                camera->SetVMirror(true);
                camera->CameraChangeTrig(true);
                camera->RestoreDefaultSettings(settings, 0);
            } else if (phase == "settings") {
                camera->RestoreDefaultSettings(settings, 0);
            }
            lines = log.lines();
            camsim::clearFaults();
        }

        QCOMPARE(got, result);
        QCOMPARE(lines, logs);

        camsim::CameraState state;
        camsim::cameraState(kName, &state);
        if (check == "closed") {
            QVERIFY(!state.open);
            QVERIFY(!camera->CameraStart());
        } else if (check == "streams") {
            QVERIFY(camera->CameraStart());
            QVERIFY(waitForImage(camera.get(), 3000));
        } else if (check == "no dvpStart" || check == "no dvpStop") {
            QCOMPARE(calls(check.mid(3).toStdString()).size(), 0);
        } else if (check == "no image") {
            QVERIFY(!waitForImage(camera.get(), 800)); // the stream never started
        } else if (check == "no image, then frames again") {
            QVERIFY(waitForImage(camera.get(), 3000));
        } else if (check == "handle forgotten") {
            QVERIFY(!camera->CameraStart());
        } else if (check == "no set, reads 0") {
            const QString key = function == "dvpGetAnalogGainDescr" ? "adjustPlus"
                              : function == "dvpGetSharpnessDescr"   ? "sharp"
                              : function == "dvpGetContrastDescr"    ? "contrast" : "gamma";
            const QString setter = QString(function).replace("Get", "Set").remove("Descr");
            QCOMPARE(calls((setter + "(").toStdString()).size(), 0);
            QCOMPARE(settings.value(key).toInt(-99), 0);
        } else if (check.startsWith("exposeTime") || check.startsWith("adjustPlus") || check.startsWith("contrast ")) {
            const QStringList parts = check.split(' ');
            if (parts[1] == "kept")
                QCOMPARE(settings.value("contrast").toInt(), 6); // host 7 set 3 on 0-100, which reads back as 6
            else
                QCOMPARE(settings.value(parts[0]).toInt(-99), parts[1].toInt());
        }

        // Whatever failed, the camera goes away promptly and completely.
        QElapsedTimer timer;
        timer.start();
        camera.reset();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        camsim::cameraState(kName, &state);
        QCOMPARE(state.open, function == "dvpClose"); // an SDK that refuses to close keeps its session
    }
};

QTEST_GUILESS_MAIN(FaultTableTest)
#include "tst_faults.moc"
