// Camera discovery on the root object with cameras that have no network record, so no address
// is ever probed (PATH holds no arping here anyway).
#include "fixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using fixture::calls;

namespace {

std::string cameras(const QStringList &names)
{
    std::string json = R"({"cameras": [)";
    for (int i = 0; i < names.size(); ++i)
        json += (i ? "," : "") + std::string(R"({"name": ")") + names[i].toStdString()
                + R"(", "width": 16, "height": 8})";
    return json + "]}";
}

QStringList numbered(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QString("CAM-%1").arg(i);
    return names;
}

} // namespace

class DiscoveryTest : public QObject
{
    Q_OBJECT

    QTemporaryDir noTools;

private slots:
    void initTestCase() { qputenv("PATH", noTools.path().toLocal8Bit()); }

    void noCameraMeansNoEnumeration()
    {
        fixture::scenario(R"({"cameras": []})");
        fixture::LogCapture log;
        QVERIFY(fixture::root()->FindCameras().isEmpty());
        QCOMPARE(calls("dvpEnum"), QStringList());
        QCOMPARE(log.lines(), QStringList());
        QCOMPARE(fixture::root()->FindCamerasCount(true), 0);
    }

    // Records are numbered without gaps, whichever SDK index failed.
    void failedIndexIsLeftOut()
    {
        fixture::scenario(cameras(numbered(3)));
        camsim::Fault fault;
        fault.function = "dvpEnum";
        fault.index = 1;
        camsim::injectFault(fault);
        fixture::LogCapture log;
        const QVector<_cameraInfo> found = fixture::root()->FindCameras();
        QCOMPARE(log.lines(), QStringList({"Enumerate fail!"}));
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].index, 0);
        QCOMPARE(QByteArray(found[0].name), QByteArray("CAM-0"));
        QCOMPARE(found[1].index, 1);
        QCOMPARE(QByteArray(found[1].name), QByteArray("CAM-2"));
    }

    void atMostEightRecords()
    {
        fixture::scenario(cameras(numbered(12)));
        QCOMPARE(fixture::root()->FindCamerasCount(false), 12);
        camsim::clearJournal();
        const QVector<_cameraInfo> found = fixture::root()->FindCameras();
        QCOMPARE(found.size(), 8);
        QCOMPARE(QByteArray(found[7].name), QByteArray("CAM-7"));
        // The address configuration and the enumeration each visit indices 0 to 7.
        QCOMPARE(calls("dvpEnum").size(), 16);
        QVERIFY(!calls("dvpEnum").contains("dvpEnum(8)"));
    }

    // Every record names this plug-in, carries no properties and a zero reserved block, and its
    // name holds the SDK's 64 bytes followed by zeros.
    void recordsAreComplete()
    {
        const QString longName(64, 'N');
        fixture::scenario(cameras({"SHORT", longName}));
        const QVector<_cameraInfo> found = fixture::root()->FindCameras();
        QCOMPARE(found.size(), 2);
        for (const _cameraInfo &r : found) {
            QCOMPARE(r.iid, QStringLiteral("com.qel.lumenworkshop.camerainterface.CameraDo3think"));
            QVERIFY(r.properties.isEmpty());
            for (char c : r.reserved)
                QCOMPARE(int(c), 0);
            for (size_t i = 64; i < sizeof r.name; ++i)
                QCOMPARE(int(r.name[i]), 0);
        }
        QCOMPARE(std::memcmp(found[0].name, "SHORT\0", 6), 0);
        fixture::CameraPtr camera(fixture::root()->CreateNewCamera(found[1]));
        QCOMPARE(camera->GetSN(), longName);
        QVERIFY(camera->CameraOpen()); // the name found is the name that opens it
    }

    void countIsNotCapped()
    {
        fixture::scenario(cameras(numbered(20)));
        QCOMPARE(fixture::root()->FindCamerasCount(true), 20);
        camsim::Fault fault;
        fault.function = "dvpRefresh";
        camsim::injectFault(fault);
        QCOMPARE(fixture::root()->FindCamerasCount(true), 0);
        QVERIFY(fixture::root()->FindCameras().isEmpty());
    }
};

QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
