// A host built against a separately written copy of the contract header calls every operation
// of the plug-in through the vtable and reaches the right one: each call is told apart by what
// it returns or by the SDK calls it makes.
#include "camerainterface.h" // the host's own copy (tests/hostcopy)
#include "camsim.h"

#include <QPluginLoader>
#include <QtTest>

#include <memory>

// One plug-in instance, loaded once, serves the test through root. The simulated SDK journals what
// the plug-in calls, and calls() reads and empties that journal, so a step is judged only by what
// it caused itself. The steps of everySlotReachesItsOperation build on each other: discovery
// supplies the record that creates the camera, and the setters, streaming, reset, close, restart
// and loss follow on that same camera. Moving a step changes the camera state, and with it the
// calls the later steps expect.
class VtableTest : public QObject
{
    Q_OBJECT

    CameraInterface *root = nullptr;

    static QStringList calls()
    {
        QStringList list;
        // Frame fetches are left out because their number depends on how long streaming has run,
        // which would make exact comparisons vary from run to run.
        for (const camsim::Call &c : camsim::journal())
            if (c.function != "dvpGetFrame")
                list << QString::fromStdString(c.function);
        camsim::clearJournal();
        return list;
    }

private slots:
    void initTestCase()
    {
        static QPluginLoader loader(QStringLiteral(DO3THINK_PLUGIN_PATH));
        QVERIFY2(loader.load(), qPrintable(loader.errorString()));
        // The cast matches the interface's identifier string, not the C++ type, which is why a
        // plug-in built from another copy of the header can pass it; a differing identifier gives
        // null.
        root = qobject_cast<CameraInterface *>(loader.instance());
        QVERIFY(root);
    }

    void everySlotReachesItsOperation()
    {
        camsim::reset();
        QCOMPARE(root->FindCamerasCount(true), 2);
        const QVector<_cameraInfo> found = root->FindCameras();
        QCOMPARE(found.size(), 2);
        QCOMPARE(root->GetIID(), QStringLiteral("com.qel.lumenworkshop.camerainterface.CameraDo3think"));
        QCOMPARE(root->GetCameraType(), HOST_CAMERA_DO3THINK);
        std::unique_ptr<CameraInterface> camera(root->CreateNewCamera(found[0]));
        QCOMPARE(camera->GetSN(), QStringLiteral("SIM-COLOR-0001"));
        QCOMPARE(QByteArray(camera->getCameraInfo().name), QByteArray("SIM-COLOR-0001"));
        QVERIFY(camera->IsCameraConnect());
        // frames starts at -1 so that the 0 expected below can only come from CheckFPS writing it.
        int w = 0, h = 0, frames = -1;
        camera->GetImageResolution(w, h);
        QCOMPARE(w, 1920);
        QVERIFY(!camera->CheckFPS(frames));
        QCOMPARE(frames, 0);
        QVERIFY(camera->setOnceExposeTime(true).isEmpty());
        // Drops the calls made by discovery and creation, so that the empty list expected below
        // speaks for the next block alone.
        camsim::clearJournal();

        // These operations are recognised by what they leave alone: no SDK call is journalled, and
        // GetParams must not touch the 7.
        QVariant kept(7);
        camera->SetWB(true);
        camera->SetOnceWB();
        camera->SetAutoExposeTime(true);
        camera->CameraSetSpeed(1);
        camera->SetParams(QVariant(1), HOST_SET_B);
        camera->GetParams(QVariant(1), kept, HOST_GET_B);
        camera->SoftWareTrig();
        QCOMPARE(calls(), QStringList());
        QCOMPARE(kept, QVariant(7));

        // The colour choice precedes opening; it makes no check of its own and shows in the target
        // format read afterwards.
        camera->SetColor(true);
        QVERIFY(camera->CameraOpen());
        QVERIFY(calls().contains("dvpOpenByName"));
        QCOMPARE(camsim::journalTexts().size(), 0);
        camsim::CameraState state;
        camsim::cameraState("SIM-COLOR-0001", &state);
        QCOMPARE(state.targetFormat, 10);

        // The whole list must match, order included. A failed QCOMPARE returns only from this
        // lambda, so the remaining steps still run.
        auto expect = [&](auto call, const QStringList &functions) {
            call();
            QCOMPARE(calls(), functions);
        };
        expect([&] { camera->SetExposeTime(1); }, {"dvpSetExposure"});
        expect([&] { camera->SetAdjustPlus(1); }, {"dvpGetAnalogGainDescr", "dvpSetAnalogGain"});
        expect([&] { camera->SetSharp(1); }, {"dvpGetSharpnessDescr", "dvpSetSharpness"});
        expect([&] { camera->SetContrast(1); }, {"dvpGetContrastDescr", "dvpSetContrast"});
        expect([&] { camera->SetGamma(1); }, {"dvpGetGammaDescr", "dvpSetGamma"});
        expect([&] { camera->SetWDR(true); }, {"dvpSetConfigString"});
        expect([&] { camera->SetHMirror(true); }, {"dvpSetFlipHorizontalState"});
        expect([&] { camera->SetVMirror(true); }, {"dvpSetFlipVerticalState"});
        expect([&] { camera->CameraChangeTrig(true); }, {"dvpSetTriggerState", "dvpSetTriggerSource"});
        // Out of trigger mode again, or the simulated camera, like a real one, delivers no frames.
        expect([&] { camera->CameraChangeTrig(false); }, {"dvpSetTriggerState", "dvpSetTriggerSource"});
        // One key gives exactly the calls of SetSharp, so keys absent from the object cause none.
        expect([&] { camera->InitSetting(QJsonObject{{"sharp", 3}}); }, {"dvpGetSharpnessDescr", "dvpSetSharpness"});
        expect([&] { QVERIFY(camera->CameraStart()); }, {"dvpIsValid", "dvpGetStreamState", "dvpStart"});
        // GetImage receives a bare pointer and no size, so the buffer must hold a whole image:
        // 1280 x 960 x 4 is 4,915,200 bytes.
        std::vector<unsigned char> image(1280 * 960 * 4);
        QElapsedTimer waited;
        waited.start();
        bool delivered = false;
        // GetImage returns false while it has no image to give, so it is polled for up to 5 s.
        while (!delivered && waited.elapsed() < 5000) {
            delivered = camera->GetImage(image.data());
            QTest::qWait(20);
        }
        QVERIFY2(delivered, qPrintable(QString::number(waited.elapsed())));
        // Discards what streaming journalled, so that the next list starts with CameraStop.
        calls();
        expect([&] { camera->CameraStop(); }, {"dvpIsValid", "dvpGetStreamState", "dvpStop"});
        QJsonObject settings;
        camera->RestoreDefaultSettings(settings, 0);
        QVERIFY(calls().contains("dvpLoadDefault"));
        QVERIFY(settings.contains("gamma"));
        expect([&] { camera->CameraClose(); }, {"dvpClose"});
        QVERIFY(camera->CameraRestart());
        QCOMPARE(calls().first(), QStringLiteral("dvpRefresh"));
        // Called on a restarted camera, the loss makes the three calls of CameraStop and then
        // dvpClose, which tells it apart from both.
        camera->CameraLost();
        QCOMPARE(calls(), QStringList({"dvpIsValid", "dvpGetStreamState", "dvpStop", "dvpClose"}));
    }
};

QTEST_GUILESS_MAIN(VtableTest)
#include "tst_vtable.moc"
