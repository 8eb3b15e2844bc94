// Image parameters on the host's scales and the JSON settings document, checked by the exact
// values the SDK receives and the exact values read back.
#include "fixture.h"

#include <QtTest>

#include <limits>

// Checks how a camera object turns host numbers and JSON settings into SDK calls, by comparing the
// simulator's call journal with exact text. Each test loads a JSON scenario, opens the camera and
// clears the journal through one shared helper, so that only later calls are compared. Expected
// calls are templates with %1 for the handle, filled in once the camera is open. The settings
// document has two paths: one applies its keys to the camera, the other loads the device defaults
// and writes the read-back values into it. The paths differ in key names and type rules, which the
// data rows pin down.
Q_DECLARE_METATYPE(std::string)

using fixture::calls;

namespace {

const char kName[] = "P";

// The argument is a bare JSON fragment without outer braces. It must hold at least one member,
// because the text before it ends in a comma.
std::string withRanges(const std::string &ranges)
{
    return fixture::oneCamera(kName, R"("width": 16, "height": 8, )" + ranges);
}

} // namespace

class ParametersTest : public QObject
{
    Q_OBJECT

    fixture::CameraPtr camera;
    // Decimal text of the open camera's handle, as the journal prints it in a call's first
    // argument. It is valid only after open().
    QString hs;

    // The scenario has to be loaded before the camera is looked up, and the handle is read from
    // the simulator only after CameraOpen succeeds. Clearing the journal last keeps the opening
    // calls out of the tests' comparisons.
    void open(const std::string &json)
    {
        fixture::scenario(json);
        camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        camsim::CameraState state;
        camsim::cameraState(kName, &state);
        hs = QString::number(state.handle);
        camsim::clearJournal();
    }
    QString call(const QString &text) const { return QString(text).arg(hs); }

private slots:
    // Qt Test runs this after each test function and each data row, also after a failed check, so
    // no camera is held over into the next scenario.
    void cleanup() { camera.reset(); }

    // Set: the exact SDK value; read-back: the host value RestoreDefaultSettings reports for the
    // camera's current value. Nothing is clamped.
    void scaling_data()
    {
        // A std::string column works only because the type is declared to Qt's meta-type system at
        // the top of the file.
        QTest::addColumn<std::string>("ranges");
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<int>("hostValue");
        QTest::addColumn<QString>("sdkCall");
        QTest::addColumn<QString>("current");   // scenario default = the camera's current value
        QTest::addColumn<int>("readBack");

        const std::string gain = R"("gain": {"min": 1.0, "max": 16.0, "default": %1})";
        // The gain scale has 64 steps: sent = min + value * (max - min) / 64, so 32 gives 1 + 32 *
        // 15 / 64 = 8.5. Only the scenario's %1 is filled here; the one in the SDK call stays for
        // the handle.
        auto gainRow = [&](const char *row, int value, const char *sent, const char *current, int back) {
            QTest::newRow(row) << QString::fromStdString(gain).arg(current).toStdString() << "adjustPlus"
                               << value << QString("dvpSetAnalogGain(%1, ") + sent + ")" << current << back;
        };
        gainRow("gain 32", 32, "8.5", "8.5", 32);
        gainRow("gain 64", 64, "16", "16", 64);
        // The current value 0.9 lies just below the minimum: (0.9 - 1) * 64 / 15 is about -0.43,
        // which reads back as 0 and not as -1.
        gainRow("gain 100 unclamped", 100, "24.4375", "0.9", 0);
        gainRow("gain -10 unclamped", -10, "-1.34375", "1", 0);

        // Builds the scenario range and the expected call for the integer parameters. The scales
        // differ: 200 steps for contrast, 100 for sharpness and 250 for gamma.
        auto intRow = [&](const char *row, const char *key, const char *param, int min, int max, int value,
                          int sent, int current, int back) {
            const std::string ranges = QString(R"("%1": {"min": %2, "max": %3, "default": %4})")
                                           .arg(key).arg(min).arg(max).arg(current).toStdString();
            const QString set = QString("dvpSet") + param;
            QTest::newRow(row) << ranges << key << value << set + "(%1, " + QString::number(sent) + ")"
                               << QString::number(current) << back;
        };
        // 3 * 100 / 200 = 1.5 is cut to 1, and 1 reads back as 2, so a round trip can lose a step.
        intRow("contrast 3 of 0-100", "contrast", "Contrast", 0, 100, 3, 1, 1, 2);
        intRow("contrast 4 of 0-100", "contrast", "Contrast", 0, 100, 4, 2, 2, 4);
        // The fraction is dropped after the minimum is added: -100 + 0.5 = -99.5 is cut towards
        // zero to -99. Integer division before the addition would give -100.
        intRow("contrast 1 of -100-0", "contrast", "Contrast", -100, 0, 1, -99, -99, 2);
        intRow("contrast 300 unclamped", "contrast", "Contrast", 0, 100, 300, 150, 150, 300);
        intRow("sharp 100 of 0-255", "sharpness", "Sharpness", 0, 255, 100, 255, 255, 100);
        // 50 * 255 / 100 = 127.5 is sent as 127, and 127 * 100 / 255 = 49.8 reads back as 49.
        intRow("sharp 50 of 0-255", "sharpness", "Sharpness", 0, 255, 50, 127, 127, 49);
        intRow("sharp 37 of 0-100", "sharpness", "Sharpness", 0, 100, 37, 37, 37, 37);
        // 1 + 100 * 999 / 250 = 400.6 is sent as 400; back, 399 * 250 / 999 = 99.8 gives 99.
        intRow("gamma 100 of 1-1000", "gamma", "Gamma", 1, 1000, 100, 400, 400, 99);
        // With min equal to max the read-back would divide by zero, so an empty range has to give
        // 0.
        intRow("gamma empty range", "gamma", "Gamma", 7, 7, 100, 7, 7, 0);
        // The scaled value is about 8e9, beyond int, and is held at the largest int instead of
        // wrapping.
        intRow("gamma far out", "gamma", "Gamma", 1, 1000, 2000000000, 2147483647, 2147483647, 537408320);

        // Exposure is a plain factor of 1000 with no range involved. Reading back divides and
        // drops the fraction, so 20999.9 gives 20.
        auto exposureRow = [&](const char *row, int value, const char *sent, const char *current, int back) {
            QTest::newRow(row) << QString(R"("exposure": {"min": 1, "max": 1e12, "default": %1})").arg(current).toStdString()
                               << "exposeTime" << value << QString("dvpSetExposure(%1, ") + sent + ")" << current << back;
        };
        exposureRow("exposure 20", 20, "20000", "20999.9", 20);
        exposureRow("exposure below 1000", 0, "0", "999.9", 0);
        exposureRow("exposure product beyond 32 bits", 3000000, "3000000000", "3000000000", 3000000);
    }
    void scaling()
    {
        QFETCH(std::string, ranges);
        QFETCH(QString, parameter);
        QFETCH(int, hostValue);
        QFETCH(QString, sdkCall);
        QFETCH(int, readBack);
        open(withRanges(ranges));

        if (parameter == "adjustPlus")
            camera->SetAdjustPlus(hostValue);
        else if (parameter == "contrast")
            camera->SetContrast(hostValue);
        else if (parameter == "sharpness")
            camera->SetSharp(hostValue);
        else if (parameter == "gamma")
            camera->SetGamma(hostValue);
        else
            camera->SetExposeTime(hostValue);
        const QStringList made = calls();
        QCOMPARE(made.last(), call(sdkCall));
        if (parameter != "exposeTime") // the range is asked first, at every call
            QVERIFY(made.first().contains("Descr("));

        // Back to the scenario's values, then read them back as the host sees them.
        QJsonObject settings;
        camera->RestoreDefaultSettings(settings, 0);
        // The scenario calls this parameter "sharpness", while the settings document calls it
        // "sharp". The other parameter names in the rows are already document keys.
        const QString key = parameter == "sharpness" ? "sharp" : parameter;
        QCOMPARE(settings.value(key).toInt(), readBack);
    }

    void switches()
    {
        open(fixture::oneCamera(kName));
        camera->SetWDR(true);
        camera->SetWDR(false);
        camera->SetHMirror(true);
        camera->SetVMirror(false);
        // The trigger source is set to 1 after the state, even when the trigger is switched off.
        camera->CameraChangeTrig(false);
        camera->CameraChangeTrig(true);
        QCOMPARE(calls(), QStringList({
            call("dvpSetConfigString(%1, \"HdrEnable\", \"true\")"),
            call("dvpSetConfigString(%1, \"HdrEnable\", \"false\")"),
            call("dvpSetFlipHorizontalState(%1, true)"),
            call("dvpSetFlipVerticalState(%1, false)"),
            call("dvpSetTriggerState(%1, false)"), call("dvpSetTriggerSource(%1, 1)"),
            call("dvpSetTriggerState(%1, true)"), call("dvpSetTriggerSource(%1, 1)"),
        }));
    }

    // A range the SDK does not report skips the set and reads back as 0.
    void failedRangeQuery()
    {
        open(fixture::oneCamera(kName));
        for (const char *f : {"dvpGetAnalogGainDescr", "dvpGetSharpnessDescr", "dvpGetContrastDescr", "dvpGetGammaDescr"}) {
            camsim::Fault fault;
            fault.function = f;
            camsim::injectFault(fault);
        }
        camera->SetAdjustPlus(10);
        camera->SetSharp(10);
        camera->SetContrast(10);
        camera->SetGamma(10);
        // Checked before the restore below, which makes dvpSet calls of its own.
        QCOMPARE(calls("dvpSet"), QStringList());
        QJsonObject settings;
        // The read-back asks for the same ranges, so the injected faults hit it as well. The
        // default of -1 in the check tells a written 0 from a missing key.
        camera->RestoreDefaultSettings(settings, 0);
        for (const char *key : {"adjustPlus", "sharp", "contrast", "gamma"})
            QCOMPARE(settings.value(key).toInt(-1), 0);
    }

    void initSetting_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QByteArray("{}") << QStringList();
        // InitSetting reads "gammma" with three m's. With the gain range 1 to 129 used by this
        // test, one step is 2, so 32 gives 1 + 64 = 65.
        QTest::newRow("gain and gammma") << QByteArray(R"({"gammma": 125, "gain": 32})")
                                         << QStringList({"dvpGetAnalogGainDescr(%1)", "dvpSetAnalogGain(%1, 65)",
                                                         "dvpGetGammaDescr(%1)", "dvpSetGamma(%1, 500)"});
        QTest::newRow("trigger first") << QByteArray(R"({"gain": 10, "sysUsage": true})")
                                       << QStringList({"dvpSetTriggerState(%1, true)", "dvpSetTriggerSource(%1, 1)",
                                                       "dvpGetAnalogGainDescr(%1)", "dvpSetAnalogGain(%1, 21)"});
        // These are keys that RestoreDefaultSettings uses; InitSetting must ignore them.
        QTest::newRow("other vocabulary") << QByteArray(R"({"gamma": 5, "exposeTime": 5, "adjustPlus": 5, "isWDR": true, "isHMirror": 1, "isVMirror": 1})")
                                          << QStringList();
        // QJsonValue::toBool returns false for anything but a JSON boolean, so 1 switches WDR off.
        QTest::newRow("number is no boolean") << QByteArray(R"({"WDR": 1, "HMirror": true})")
                                              << QStringList({"dvpSetConfigString(%1, \"HdrEnable\", \"false\")",
                                                              "dvpSetFlipHorizontalState(%1, true)"});
        // QJsonValue::toInt returns 0 for a number that is not whole, so 12.5 is not rounded to
        // 12.
        QTest::newRow("fraction") << QByteArray(R"({"exposetime": 12.5})") << QStringList({"dvpSetExposure(%1, 0)"});
        QTest::newRow("string") << QByteArray(R"({"exposetime": "20"})") << QStringList({"dvpSetExposure(%1, 0)"});
        // Presence of the key decides whether a call is made; null then converts to 0 or false.
        QTest::newRow("null counts as present") << QByteArray(R"({"exposetime": null, "VMirror": null})")
                                                << QStringList({"dvpSetExposure(%1, 0)", "dvpSetFlipVerticalState(%1, false)"});
        QTest::newRow("speed does nothing") << QByteArray(R"({"speed": 3, "unknown": 1})") << QStringList();
        // The calls follow InitSetting's own fixed sequence, whatever the order of keys in the
        // document.
        QTest::newRow("every key in order")
            << QByteArray(R"({"VMirror": true, "HMirror": false, "speed": 1, "WDR": true, "gammma": 0,
                              "sharp": 100, "contrast": 200, "exposetime": 20, "gain": 0, "sysUsage": false})")
            << QStringList({"dvpSetTriggerState(%1, false)", "dvpSetTriggerSource(%1, 1)",
                            "dvpGetAnalogGainDescr(%1)", "dvpSetAnalogGain(%1, 1)", "dvpSetExposure(%1, 20000)",
                            "dvpGetContrastDescr(%1)", "dvpSetContrast(%1, 100)", "dvpGetSharpnessDescr(%1)",
                            "dvpSetSharpness(%1, 100)", "dvpGetGammaDescr(%1)", "dvpSetGamma(%1, 1)",
                            "dvpSetConfigString(%1, \"HdrEnable\", \"true\")", "dvpSetFlipHorizontalState(%1, false)",
                            "dvpSetFlipVerticalState(%1, true)"});
    }
    void initSetting()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, expected);
        open(withRanges(R"("gain": {"min": 1, "max": 129, "default": 1})"));
        const QJsonObject settings = QJsonDocument::fromJson(json).object();
        camera->InitSetting(settings);
        QStringList want;
        for (const QString &e : expected)
            want << call(e);
        QCOMPARE(calls(), want);
    }

    void restoreDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("after");   // calls after the read-backs, before the start
        QTest::addColumn<QByteArray>("expected"); // the object afterwards
        // These five values are written into the object in each row. Gamma is 24 because its
        // default of 100 on 1 to 1000 gives 99 * 250 / 999 = 24.8, cut to 24.
        const QByteArray values = R"("exposeTime": 20, "adjustPlus": 0, "sharp": 50, "contrast": 100, "gamma": 24)";
        QTest::newRow("empty object") << QByteArray("{}") << QStringList() << "{" + values + "}";
        // The stored value does not matter here: if the key is present, HDR is turned off again
        // and the key becomes false.
        QTest::newRow("isWDR") << QByteArray(R"({"isWDR": true})")
                               << QStringList({"dvpSetConfigString(%1, \"HdrEnable\", \"false\")"})
                               << "{\"isWDR\": false, " + values + "}";
        QTest::newRow("isHMirror 1") << QByteArray(R"({"isHMirror": 1})")
                                     << QStringList({"dvpSetFlipHorizontalState(%1, true)"})
                                     << "{\"isHMirror\": 1, " + values + "}";
        // Only the number 1 turns mirroring on. The stored value itself is left as it was.
        QTest::newRow("isHMirror 2") << QByteArray(R"({"isHMirror": 2})")
                                     << QStringList({"dvpSetFlipHorizontalState(%1, false)"})
                                     << "{\"isHMirror\": 2, " + values + "}";
        // A boolean true is not the number 1, so it counts as off, the reverse of InitSetting's
        // "VMirror".
        QTest::newRow("isVMirror true") << QByteArray(R"({"isVMirror": true})")
                                        << QStringList({"dvpSetFlipVerticalState(%1, false)"})
                                        << "{\"isVMirror\": true, " + values + "}";
        // Unlike the mirror keys, "sysUsage" needs a real boolean, so 1 means false.
        QTest::newRow("sysUsage number") << QByteArray(R"({"sysUsage": 1})")
                                         << QStringList({"dvpSetTriggerState(%1, false)", "dvpSetTriggerSource(%1, 1)"})
                                         << "{\"sysUsage\": 1, " + values + "}";
        // Existing entries for the written keys are replaced whatever their type, here the string
        // "old".
        QTest::newRow("foreign keys kept") << QByteArray(R"({"gammma": 9, "note": "x", "exposeTime": "old"})")
                                           << QStringList() << "{\"gammma\": 9, \"note\": \"x\", " + values + "}";
        QTest::newRow("step order") << QByteArray(R"({"isWDR": false, "sysUsage": true, "isVMirror": 1, "isHMirror": 0, "speed": 2})")
                                    << QStringList({"dvpSetFlipHorizontalState(%1, false)", "dvpSetFlipVerticalState(%1, true)",
                                                    "dvpSetTriggerState(%1, true)", "dvpSetTriggerSource(%1, 1)",
                                                    "dvpSetConfigString(%1, \"HdrEnable\", \"false\")"})
                                    << R"({"isWDR": false, "sysUsage": true, "isVMirror": 1, "isHMirror": 0, "speed": 2, )" + values + "}";
    }
    void restoreDefaults()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, after);
        QFETCH(QByteArray, expected);
        for (bool color : {false, true}) {
            for (int mode : {0, 5}) { // the integer argument changes nothing
                open(fixture::oneCamera(kName, R"("width": 16, "height": 8, "gamma": {"min": 1, "max": 1000, "default": 100})"));
                camera->SetColor(color);
                // The stream must be running, so that the restore has to stop it first and start
                // it again at the end.
                QVERIFY(camera->CameraStart());
                camera->SetContrast(7); // a changed value, to be reset
                camsim::clearJournal();
                QJsonObject settings = QJsonDocument::fromJson(json).object();
                camera->RestoreDefaultSettings(settings, mode);
                // Comparing parsed objects makes key order and spacing in the expected text
                // irrelevant.
                QCOMPARE(settings, QJsonDocument::fromJson(expected).object());
                const QStringList made = fixture::callsExceptFrames();
                // The order matters: the stream stops before the defaults load, the fixed settings
                // follow, and each range is asked before its value. The colour flag set above
                // selects the target format.
                QStringList want = {
                    call("dvpIsValid(%1)"), call("dvpGetStreamState(%1)"), call("dvpStop(%1)"),
                    call("dvpLoadDefault(%1)"), call("dvpSetGammaState(%1, true)"),
                    call("dvpSetContrastState(%1, true)"), call("dvpSetSharpnessState(%1, true)"),
                    call("dvpSetTargetFormat(%1, ") + (color ? "10)" : "30)"),
                    call("dvpSetConfigString(%1, \"HdrEnable\", \"false\")"), call("dvpSetAeOperation(%1, 0)"),
                    call("dvpGetRoi(%1)"), // the defaults' region, which the buffers follow
                    call("dvpGetExposure(%1)"), call("dvpGetAnalogGainDescr(%1)"), call("dvpGetAnalogGain(%1)"),
                    call("dvpGetSharpnessDescr(%1)"), call("dvpGetSharpness(%1)"),
                    call("dvpGetContrastDescr(%1)"), call("dvpGetContrast(%1)"),
                    call("dvpGetGammaDescr(%1)"), call("dvpGetGamma(%1)")};
                for (const QString &a : after)
                    want << call(a);
                want << call("dvpIsValid(%1)") << call("dvpGetStreamState(%1)") << call("dvpStart(%1)");
                QCOMPARE(made, want);
                // Of the written keys, only "sharp" and "contrast" mean something to InitSetting.
                camsim::clearJournal();
                camera->InitSetting(settings);
                // Only these two setters are counted, because a row may carry a key of its own
                // that InitSetting applies, such as "gammma".
                QCOMPARE(calls("dvpSetSharpness").size() + calls("dvpSetContrast").size(), 2);
                camera.reset();
            }
        }
    }

    // Host values far outside the scales stay defined behaviour (the sanitizer build checks).
    void extremeValuesAreDefined()
    {
        // The contrast span is 2^32 - 1, which does not fit an int, and the gain span of 6e38 does
        // not fit a float.
        open(withRanges(R"("contrast": {"min": -2147483648, "max": 2147483647, "default": 2147483647},
                           "gain": {"min": -3e38, "max": 3e38, "default": 3e38})"));
        // The smallest and largest int also overflow 32 bits when multiplied by 1000 for the
        // exposure.
        for (int v : {std::numeric_limits<int>::min(), -1, std::numeric_limits<int>::max()}) {
            camera->SetExposeTime(v);
            camera->SetAdjustPlus(v);
            camera->SetContrast(v);
            camera->SetSharp(v);
            camera->SetGamma(v);
        }
        QJsonObject settings;
        camera->RestoreDefaultSettings(settings, 0);
        // The default equals the maximum, so it must read back as the full 200 steps despite the
        // huge span.
        QCOMPARE(settings.value("contrast").toInt(), 200);
    }
};

// Runs the tests without a GUI application. The moc output is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(ParametersTest)
#include "tst_parameters.moc"
