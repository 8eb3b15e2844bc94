// Every SDK function the plug-in calls fails in turn (a status other than 1, writing no
// out-parameter) during open, start, streaming, stop, close, restart, parameters, settings and
// discovery. Each row checks the outcome the plug-in promises for that failure, and that the
// camera can still be torn down within a bound; the sanitizer builds check for crashes and leaks.
// Every row runs twice: once as described, and once with an SDK that fills the out-parameters of
// a failed call with plausible wrong values (another open camera's handle, a count of 3, another
// camera's record), which the plug-in must not use: that camera stays open throughout.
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

// When the call fails.
enum class Phase { Open, Start, Streaming, Stop, Close, Restart, Parameters, Settings, Discovery };

// What must hold afterwards, beside the operation's result and log lines.
struct Check {
    enum What {
        Nothing,
        Closed,          // the camera is not open and cannot start
        Streams,         // it starts and delivers
        NoCall,          // `key` was not called
        NoImage,         // no image arrives: the stream never started
        FramesAgain,     // images arrive once the SDK delivers again
        HandleForgotten, // the closed handle is not used again
        NoSetReadsZero,  // the setter of the range's parameter was not called, and `key` reads 0
        Reads,           // the reset reported `value` for `key`
        Found,           // discovery found `value` cameras
    } what;
    QString key;
    int value;

    Check(What what = Nothing, const QString &key = QString(), int value = 0) : what(what), key(key), value(value) {}
};

} // namespace

Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(Check)

class FaultTableTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        fixture::scenario(scenarioText(false));
    }

    static std::string scenarioText(bool writes)
    {
        return std::string(R"({"cameras": [{"name": "FAULTY", "width": 32, "height": 24, "fps": 50},
                                          {"name": "OTHER", "width": 16, "height": 8}])")
               + (writes ? R"(, "sdk": {"failedCalls": "write"}})" : "}");
    }

    void sdkFailure_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("result");       // the operation's bool result; -1 where it has none
        QTest::addColumn<QStringList>("logs");
        QTest::addColumn<Check>("check");
        QTest::addColumn<bool>("writes"); // the failed call writes its out-parameters

        const QStringList none;
        const QString openFail = "open Do3think fail, error is : -1";
        const char *const phaseNames[] = {"open", "start", "streaming", "stop", "close", "restart", "parameters",
                                          "settings", "discovery"};
        auto row = [&](Phase phase, const QString &function, int result, const QStringList &logs, Check check = {}) {
            for (const bool writes : {false, true})
                QTest::newRow(qPrintable(QLatin1String(phaseNames[int(phase)]) + ": " + function
                                         + (writes ? " (written over)" : "")))
                    << phase << function << result << logs << check << writes;
        };
        using P = Phase;
        using C = Check;
        row(P::Open, "dvpOpenByName", 0, {openFail}, {C::Closed});
        for (const char *setup : {"dvpSetGammaState", "dvpSetContrastState", "dvpSetSharpnessState", "dvpSetTargetFormat",
                                  "dvpSetConfigString", "dvpSetAeOperation", "dvpSetLinkTimeout",
                                  "dvpRegisterEventCallback"})
            row(P::Open, setup, 1, none, {C::Streams});
        row(P::Open, "dvpGetRoi", 0, {openFail}, {C::Closed});
        row(P::Start, "dvpIsValid", 0, none, {C::NoCall, "dvpStart"});
        row(P::Start, "dvpGetStreamState", 0, none, {C::NoCall, "dvpStart"});
        row(P::Start, "dvpStart", 1, none, {C::NoImage});
        row(P::Streaming, "dvpGetFrame", -1, none, {C::FramesAgain});
        row(P::Stop, "dvpIsValid", -1, none, {C::NoCall, "dvpStop"});
        row(P::Stop, "dvpGetStreamState", -1, none, {C::NoCall, "dvpStop"});
        row(P::Stop, "dvpStop", -1, none);
        row(P::Close, "dvpClose", -1, none, {C::HandleForgotten});
        row(P::Restart, "dvpRefresh", 0, {"find camera fail"});
        row(P::Restart, "dvpEnum", 0, {"Enumerate fail!", "Enumerate fail!"});
        row(P::Restart, "dvpOpenByName", 0, {openFail});
        row(P::Restart, "dvpIsValid", 0, none);
        row(P::Restart, "dvpGetStreamState", 0, none);
        row(P::Parameters, "dvpGetAnalogGainDescr", -1, none, {C::NoSetReadsZero, "adjustPlus"});
        row(P::Parameters, "dvpGetSharpnessDescr", -1, none, {C::NoSetReadsZero, "sharp"});
        row(P::Parameters, "dvpGetContrastDescr", -1, none, {C::NoSetReadsZero, "contrast"});
        row(P::Parameters, "dvpGetGammaDescr", -1, none, {C::NoSetReadsZero, "gamma"});
        row(P::Parameters, "dvpGetExposure", -1, none, {C::Reads, "exposeTime", 0});
        row(P::Parameters, "dvpGetAnalogGain", -1, none, {C::Reads, "adjustPlus", -4});
        row(P::Parameters, "dvpGetContrast", -1, none, {C::Reads, "contrast", 0});
        for (const char *set : {"dvpSetExposure", "dvpSetAnalogGain", "dvpSetSharpness", "dvpSetContrast", "dvpSetGamma",
                                "dvpSetFlipHorizontalState", "dvpSetFlipVerticalState", "dvpSetTriggerState",
                                "dvpSetTriggerSource"})
            row(P::Parameters, set, -1, none);
        // The host set contrast 7, 3 on the camera's 0-100, which reads back as 6: no reset.
        row(P::Settings, "dvpLoadDefault", -1, none, {C::Reads, "contrast", 6});
        row(P::Settings, "dvpStop", -1, none);
        row(P::Discovery, "dvpRefresh", -1, none, {C::Found, {}, 0});
        row(P::Discovery, "dvpEnum", -1, {"Enumerate fail!", "Enumerate fail!"}, {C::Found, {}, 0});
        row(P::Discovery, "dvpConfigEx", -1, none, {C::Found, {}, 2});
    }

    void sdkFailure()
    {
        QFETCH(Phase, phase);
        QFETCH(QString, function);
        QFETCH(int, result);
        QFETCH(QStringList, logs);
        QFETCH(Check, check);
        QFETCH(bool, writes);

        // Another camera of the process, open meanwhile: the handle a failed call may write.
        fixture::CameraPtr other;
        if (writes) {
            fixture::scenario(scenarioText(true));
            other = fixture::camera("OTHER");
            QVERIFY(other->CameraOpen());
        }
        auto camera = fixture::camera(kName);
        camera->SetColor(true);
        int got = -1;
        QStringList lines;
        QJsonObject settings;

        if (phase == Phase::Open) {
            fixture::LogCapture log;
            failAlways(function);
            got = camera->CameraOpen();
            lines = log.lines();
            camsim::clearFaults();
        } else if (phase == Phase::Discovery) {
            fixture::LogCapture log;
            failAlways(function);
            const QVector<_cameraInfo> found = fixture::root()->FindCameras();
            if (function == "dvpRefresh")
                QCOMPARE(fixture::root()->FindCamerasCount(true), 0); // whatever count it wrote
            lines = log.lines();
            camsim::clearFaults();
            QCOMPARE(found.size(), check.value);
            QCOMPARE(fixture::root()->FindCamerasCount(true), 2);
        } else {
            QVERIFY(camera->CameraOpen());
            if (phase != Phase::Start)
                QVERIFY(camera->CameraStart());
            if (phase == Phase::Parameters || phase == Phase::Settings)
                camera->SetContrast(7); // a value the defaults would reset: 3 on the camera's 0-100
            fixture::LogCapture log;
            camsim::clearJournal();
            failAlways(function);
            if (phase == Phase::Start) {
                got = camera->CameraStart();
            } else if (phase == Phase::Streaming) {
                waitForImage(camera.get(), 200);
                int frames = 0;
                camera->CheckFPS(frames);
                QTest::qWait(400);
                QVERIFY(!waitForImage(camera.get(), 300));
                camera->CheckFPS(frames);
                QCOMPARE(frames, 0);
            } else if (phase == Phase::Stop || phase == Phase::Close) {
                camera->CameraStop();
                if (phase == Phase::Close)
                    camera->CameraClose();
            } else if (phase == Phase::Restart) {
                camera->CameraLost();
                got = camera->CameraRestart();
                QCOMPARE(camera->IsCameraConnect(), false);
            } else if (phase == Phase::Parameters) {
                camera->SetExposeTime(5);
                camera->SetAdjustPlus(5);
                camera->SetSharp(5);
                camera->SetContrast(5);
                camera->SetGamma(5);
                camera->SetHMirror(true);
                camera->SetVMirror(true);
                camera->CameraChangeTrig(true);
                camera->RestoreDefaultSettings(settings, 0);
            } else if (phase == Phase::Settings) {
                camera->RestoreDefaultSettings(settings, 0);
            }
            lines = log.lines();
            camsim::clearFaults();
        }

        QCOMPARE(got, result);
        QCOMPARE(lines, logs);

        camsim::CameraState state;
        camsim::cameraState(kName, &state);
        switch (check.what) {
        case Check::Nothing:
        case Check::Found:
            break;
        case Check::Closed:
            QVERIFY(!state.open);
            QVERIFY(!camera->CameraStart());
            break;
        case Check::Streams:
            QVERIFY(camera->CameraStart());
            QVERIFY(waitForImage(camera.get(), 3000));
            break;
        case Check::NoCall:
            QCOMPARE(calls(check.key.toStdString()).size(), 0);
            break;
        case Check::NoImage:
            QVERIFY(!waitForImage(camera.get(), 800));
            break;
        case Check::FramesAgain:
            QVERIFY(waitForImage(camera.get(), 3000));
            break;
        case Check::HandleForgotten:
            QVERIFY(!camera->CameraStart());
            break;
        case Check::NoSetReadsZero: {
            const QString setter = QString(function).replace("Get", "Set").remove("Descr");
            QCOMPARE(calls((setter + "(").toStdString()).size(), 0);
            QCOMPARE(settings.value(check.key).toInt(-99), 0);
            break;
        }
        case Check::Reads:
            QCOMPARE(settings.value(check.key).toInt(-99), check.value);
            break;
        }

        // Whatever failed, the camera goes away promptly and completely.
        QElapsedTimer timer;
        timer.start();
        camera.reset();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        camsim::cameraState(kName, &state);
        QCOMPARE(state.open, function == "dvpClose"); // an SDK that refuses to close keeps its session
        if (writes) {
            camsim::cameraState("OTHER", &state);
            QVERIFY2(state.open, "the other camera was closed through a handle a failed call wrote");
        }
    }
};

QTEST_GUILESS_MAIN(FaultTableTest)
#include "tst_faults.moc"
