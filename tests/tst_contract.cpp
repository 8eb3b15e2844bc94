// The host contract and the plug-in object: loading, casts, meta-objects, records, the factory,
// the fixed operations and destruction of objects that were never opened.
#include "fixture.h"

#include <QLibrary>
#include <QPluginLoader>
#include <QtTest>

#include <cstring>

using fixture::calls;

// Cameras here are made from records but not opened by the tests. Where SDK calls matter, a test
// empties the simulator's journal right before the step it examines, so that the calls it reads
// belong to that step alone.
class ContractTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fixture::root(); }
    void init() { fixture::scenario(camsim::defaultScenarioJson()); }

    // A host finds the plug-in by its identifier and class name without loading it.
    void metadataNamesThePlugin()
    {
        QPluginLoader loader(QStringLiteral(DO3THINK_PLUGIN_PATH));
        // The loader reads this from the library file itself, so neither load() nor instance() is
        // called here.
        const QJsonObject meta = loader.metaData();
        QCOMPARE(meta.value("IID").toString(),
                 QStringLiteral("com.qel.lumenworkshop.camerainterface.CameraDo3think"));
        QCOMPARE(meta.value("className").toString(), QStringLiteral("Do3thinkCamera"));
    }

    // The root object is made once and made anew only after it was deleted.
    void rootObjectIsGuarded()
    {
        QLibrary library(QStringLiteral(DO3THINK_PLUGIN_PATH));
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        using Instance = QObject *(*)();
        // Qt plug-ins export this C function, and resolve returns an untyped function pointer. The
        // cast must match the exported signature exactly, as nothing checks it.
        auto instance = reinterpret_cast<Instance>(library.resolve("qt_plugin_instance"));
        QVERIFY(instance);
        QObject *first = instance();
        QVERIFY(first);
        QCOMPARE(instance(), first);
        // Any pointer to the root object that was taken earlier dangles from here on.
        delete first;
        QObject *second = instance();
        QVERIFY(second);
        // The second object is compared with a repeated call and not with the first, because the
        // allocator may hand out the freed address again.
        QCOMPARE(instance(), second);
        QVERIFY(qobject_cast<CameraInterface *>(second));
    }

    void castsByClassAndIdentifier()
    {
        auto camera = fixture::camera("SIM-COLOR-0001");
        QObject *object = camera.get();
        QCOMPARE(qobject_cast<CameraInterface *>(object), camera.get());
        // Comparing raw addresses also shows that the interface part lies at the start of the
        // object, so a host may use the untyped answer as a CameraInterface pointer.
        QCOMPARE(object->qt_metacast("com.qel.lumenworkshop.camerainterface"),
                 static_cast<void *>(camera.get()));
        QVERIFY(qobject_cast<CameraInterface *>(static_cast<QObject *>(fixture::root())));
    }

    void metacastAnswers_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("answersSelf");
        QTest::newRow("class") << QByteArray("Do3thinkCamera") << true;
        QTest::newRow("interface class") << QByteArray("CameraInterface") << true;
        QTest::newRow("interface id") << QByteArray("com.qel.lumenworkshop.camerainterface") << true;
        QTest::newRow("QObject") << QByteArray("QObject") << true;
        // This name begins with the whole interface identifier and still must not match, so a
        // comparison by prefix would fail here.
        QTest::newRow("plug-in id") << QByteArray("com.qel.lumenworkshop.camerainterface.CameraDo3think") << false;
        QTest::newRow("other") << QByteArray("QThread") << false;
        QTest::newRow("the grab thread's view of a camera") << QByteArray("GrabTarget") << false;
        // A default QByteArray is null, which the test turns into a null pointer argument.
        QTest::newRow("no name") << QByteArray() << false;
    }
    void metacastAnswers()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, answersSelf);
        auto camera = fixture::camera("X");
        // constData() of a null QByteArray points to an empty string, not to null, so the null
        // case has to be passed explicitly.
        void *answer = camera->qt_metacast(name.isNull() ? nullptr : name.constData());
        QCOMPARE(answer, answersSelf ? static_cast<void *>(camera.get()) : nullptr);
    }

    // The contract's meta-object has exactly the two signals, in order, and nothing else.
    void metaObjectsAreAsDeclared()
    {
        const QMetaObject &mo = CameraInterface::staticMetaObject;
        QCOMPARE(mo.className(), "CameraInterface");
        QCOMPARE(mo.superClass(), &QObject::staticMetaObject);
        // methodCount includes what is inherited from QObject, and methodOffset is the index of
        // the class's first own method; the difference counts only its own.
        QCOMPARE(mo.methodCount() - mo.methodOffset(), 2);
        // Signals are addressed by their position, so swapping the two declarations would change
        // the index of each even though the names stayed the same.
        QCOMPARE(mo.method(mo.methodOffset()).methodSignature(), QByteArray("sigCaptureCompleted(unsigned char*)"));
        QCOMPARE(mo.method(mo.methodOffset()).methodType(), QMetaMethod::Signal);
        QCOMPARE(mo.method(mo.methodOffset() + 1).methodSignature(), QByteArray("sigCameraLost()"));
        QCOMPARE(mo.propertyCount() - mo.propertyOffset(), 0);
        QCOMPARE(mo.enumeratorCount() - mo.enumeratorOffset(), 0);
        QCOMPARE(mo.classInfoCount() - mo.classInfoOffset(), 0);
        QCOMPARE(mo.constructorCount(), 0);

        auto camera = fixture::camera("X");
        const QMetaObject *own = camera->metaObject();
        QCOMPARE(own->className(), "Do3thinkCamera");
        QCOMPARE(own->superClass()->className(), "CameraInterface");
        // Both counts include inherited members, so equality means that the camera class adds no
        // signal, slot, invokable method or property of its own.
        QCOMPARE(own->methodCount(), mo.methodCount());
        QCOMPARE(own->propertyCount(), mo.propertyCount());
    }

    void recordDefaults()
    {
        const _cameraInfo r;
        QCOMPARE(r.index, -1);
        QVERIFY(r.iid.isNull());
        // The default name is the character '0', not a zero byte, so read as text it is "0". The
        // bytes after it are zero and terminate it.
        QCOMPARE(r.name[0], '0');
        for (size_t i = 1; i < sizeof r.name; ++i)
            QCOMPARE(int(r.name[i]), 0);
        for (char c : r.reserved)
            QCOMPARE(int(c), 0);
        QVERIFY(r.properties.isEmpty());
    }

    // A copy carries all 256 name bytes and all 32 reserved bytes; its map is its own.
    void recordCopiesWhole()
    {
        _cameraInfo source;
        source.index = 5;
        source.iid = "iid";
        // Neighbouring bytes differ, so a shifted or shortened copy shows. The values run from 1
        // to 255, and the last one, 256, wraps to 0.
        for (size_t i = 0; i < sizeof source.name; ++i)
            source.name[i] = char(i + 1);
        // The values run from 200 to 231, none of them zero, so bytes left at their default would
        // be noticed.
        for (size_t i = 0; i < sizeof source.reserved; ++i)
            source.reserved[i] = char(200 + i);
        source.properties.insert("k", 1);
        _cameraInfo copy = source;
        QCOMPARE(copy.index, 5);
        QCOMPARE(copy.iid, source.iid);
        QCOMPARE(std::memcmp(copy.name, source.name, sizeof copy.name), 0);
        QCOMPARE(std::memcmp(copy.reserved, source.reserved, sizeof copy.reserved), 0);
        // QMap shares its data until one side writes. This insert must detach the copy, leaving
        // the source with its single entry.
        copy.properties.insert("other", 2);
        QCOMPARE(source.properties.size(), 1);
        _cameraInfo assigned;
        // Assignment is a separate path from the copy construction above, so it is tried on a
        // record that already holds defaults.
        assigned = source;
        QCOMPARE(std::memcmp(assigned.name, source.name, sizeof assigned.name), 0);
        QCOMPARE(assigned.properties, source.properties);
    }

    // The factory copies the whole record and leaves the object it was called on as it was.
    void factoryCopiesRecord()
    {
        _cameraInfo r = fixture::record("CAM-7");
        r.index = 3;
        r.iid = "host-iid";
        // A filler other than the default zeros, so a factory that skipped the reserved bytes
        // would be caught.
        std::memset(r.reserved, 0x5a, sizeof r.reserved);
        r.properties.insert("where", "bench");
        CameraInterface *rootObject = fixture::root();
        fixture::CameraPtr camera(rootObject->CreateNewCamera(r));
        QCOMPARE(camera->GetSN(), QStringLiteral("CAM-7"));
        const _cameraInfo back = camera->getCameraInfo();
        QCOMPARE(back.index, 3);
        QCOMPARE(back.iid, QStringLiteral("host-iid"));
        QCOMPARE(std::memcmp(back.name, r.name, sizeof r.name), 0);
        QCOMPARE(std::memcmp(back.reserved, r.reserved, sizeof r.reserved), 0);
        QCOMPARE(back.properties, r.properties);
        // Nothing has opened this camera, yet it already reports itself connected and gives a
        // resolution of 1920 by 1080.
        QVERIFY(camera->IsCameraConnect());
        int w = 0, h = 0;
        camera->GetImageResolution(w, h);
        QCOMPARE(w, 1920);
        QCOMPARE(h, 1080);

        // The root object's serial number is empty although its record carries the default name
        // "0". A camera made from such a record answers "0" instead, as the first factoryNames row
        // shows.
        QVERIFY(rootObject->GetSN().isEmpty());
        const _cameraInfo rootInfo = rootObject->getCameraInfo();
        QCOMPARE(rootInfo.index, -1);
        QCOMPARE(rootInfo.name[0], '0');
        QVERIFY(rootInfo.iid.isNull());
    }

    void factoryNames_data()
    {
        QTest::addColumn<QByteArray>("nameBytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default record") << QByteArray("0") << QStringLiteral("0");
        // The nine bytes decode to eight characters, since the last two form one letter. Reading
        // them as Latin-1 would give nine.
        QTest::newRow("utf-8") << QByteArray("Kamera-\xc3\xa4") << QString::fromUtf8("Kamera-\xc3\xa4");
        // All 256 bytes of the field are used and no zero follows, so the reader has to stop at
        // the field's size; reading on to a terminator would run into the rest of the record.
        QTest::newRow("no terminator") << QByteArray(256, 'A') << QString(256, 'A');
    }
    void factoryNames()
    {
        QFETCH(QByteArray, nameBytes);
        QFETCH(QString, expected);
        fixture::CameraPtr camera(fixture::root()->CreateNewCamera(fixture::record(nameBytes)));
        QCOMPARE(camera->GetSN(), expected);
        QCOMPARE(camera->getCameraInfo().index, -1);
    }

    // The fixed operations answer their constants and call nothing in the SDK.
    void fixedOperations()
    {
        auto camera = fixture::camera("SIM-COLOR-0001");
        // Emptied after the camera was made, so that the final check sees only calls from the
        // operations below.
        camsim::clearJournal();
        QCOMPARE(camera->GetIID(), QStringLiteral("com.qel.lumenworkshop.camerainterface.CameraDo3think"));
        // The interface identifier takes 37 characters, the dot one and the class suffix 14.
        QCOMPARE(camera->GetIID().size(), 52);
        QCOMPARE(int(camera->GetCameraType()), 1);
        QCOMPARE(int(fixture::root()->GetCameraType()), 1);
        // The output argument starts with a recognisable value, because GetParams is expected to
        // leave it untouched, not to clear it.
        QVariant kept(42);
        camera->GetParams(QVariant("key"), kept, INTERFACE_GET_NONE);
        QCOMPARE(kept, QVariant(42));
        camera->SetWB(true);
        camera->SetAutoExposeTime(true);
        camera->SetParams(QVariant(1), INTERFACE_SET_NONE);
        camera->SoftWareTrig();
        camera->SetOnceWB();
        camera->CameraSetSpeed(3);
        QVERIFY(camera->setOnceExposeTime(true).isEmpty());
        QVERIFY(camera->setOnceExposeTime(false).isEmpty());
        // One check covers every call since the journal was emptied, including the setters whose
        // effect cannot be seen from a return value.
        QCOMPARE(calls(), QStringList());
    }

    // Destroying an object that was never opened closes handle 0 and waits for no thread.
    void destroyNeverOpened()
    {
        auto camera = fixture::camera("SIM-COLOR-0001");
        camsim::clearJournal();
        camera.reset();
        // The comparison is exact in order and number: one validity query, then one close, both
        // with handle 0.
        QCOMPARE(calls(), QStringList({"dvpIsValid(0)", "dvpClose(0)"}));
    }

    // Every destruction registers CAMERA_TYPE, always under the same id.
    void cameraTypeRegisteredOnDestruction()
    {
        fixture::camera("A").reset();
        // Looked up by name only after a camera has been destroyed, since the destructor does the
        // registering. An unregistered name would give UnknownType.
        const int first = QMetaType::type("CAMERA_TYPE");
        QVERIFY(first != QMetaType::UnknownType);
        fixture::camera("B").reset();
        QCOMPARE(QMetaType::type("CAMERA_TYPE"), first);
        // The enumeration is four bytes wide, and a queued argument or QVariant of this type
        // depends on that size.
        QCOMPARE(QMetaType::sizeOf(first), 4);
        const QMetaType::TypeFlags flags = QMetaType::typeFlags(first);
        QVERIFY(flags & QMetaType::IsEnumeration);
        QVERIFY(flags & QMetaType::MovableType);
        // Qt gives a meta-object for enumerations declared with Q_ENUM. None is expected here, so
        // the type is registered as a plain enumeration.
        QVERIFY(!QMetaType::metaObjectForType(first));
    }
};

// A core application suffices for these tests, so they run without a display.
QTEST_GUILESS_MAIN(ContractTest)
#include "tst_contract.moc"
