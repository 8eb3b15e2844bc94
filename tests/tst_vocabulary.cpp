// The host vocabulary: the README's table of names agrees with it, every name of a setting sets
// the same value, --set and settings files take them alike with "did you mean" for a near miss,
// the defaults request turns every switch off, and the values a reset reports are read on the
// host's scales.
#include "hostvocabulary.h"
#include "settingsfile.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

using hostvocabulary::Entry;
using hostvocabulary::Kind;

class VocabularyTest : public QObject
{
    Q_OBJECT

private slots:
    // Every entry of the vocabulary has its row in the README's one table: its user-facing name,
    // the plug-in's keys that files and --set also take, its range and its meaning; the table has
    // no other row.
    void readmeTableAgrees()
    {
        QFile readme(QStringLiteral(README_PATH));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(readme.readAll()).split('\n');
        const int header = lines.indexOf("| name | also | value | meaning |");
        QVERIFY(header >= 0);
        struct Row {
            QStringList also;
            QString value, meaning;
        };
        QMap<QString, Row> rows;
        const auto backticked = [](const QString &cell) {
            QStringList names;
            auto m = QRegularExpression("`([^`]+)`").globalMatch(cell);
            while (m.hasNext())
                names << m.next().captured(1);
            return names;
        };
        for (int i = header + 2; i < lines.size() && lines[i].startsWith('|'); ++i) {
            const QStringList cells = lines[i].split('|');
            rows[backticked(cells.value(1)).join(' ')] = {backticked(cells.value(2)), cells.value(3).trimmed(),
                                                          cells.value(4).trimmed()};
        }
        for (const Entry &e : hostvocabulary::entries()) {
            const QString name = QLatin1String(e.id);
            QVERIFY2(rows.contains(name), qPrintable(name));
            const QString value = e.kind == Kind::Boolean ? "true or false"
                                  : e.kind == Kind::Switch ? "true, false, 0 or 1"
                                  : e.low == 0             ? QString("%1 to %2").arg(e.low).arg(e.high)
                                                           : "a whole number";
            QCOMPARE(rows.value(name).value, value);
            QCOMPARE(rows.value(name).also, hostvocabulary::namesOf(e).mid(1));
            QCOMPARE(rows.value(name).meaning, QLatin1String(e.meaning));
        }
        QCOMPARE(rows.size(), int(hostvocabulary::entries().size()));
    }

    // Every name of an entry, the user-facing one and the plug-in's keys, sets the same value in
    // the document InitSetting reads; the user-facing names are the ones every host offers.
    void everyNameSetsTheSameValue()
    {
        QStringList ids;
        for (const Entry &e : hostvocabulary::entries())
            if (e.isParameter() || e.isSwitch())
                ids << QLatin1String(e.id);
        QCOMPARE(ids, QStringList({"exposure", "gain", "sharpness", "contrast", "gamma", "wdr", "hmirror", "vmirror", "trigger"}));
        for (const Entry &e : hostvocabulary::entries()) {
            for (const QString &name : hostvocabulary::namesOf(e)) {
                QCOMPARE(hostvocabulary::entryNamed(name), &e);
                settingsfile::Settings settings;
                QString error;
                const QJsonValue value = e.kind == Kind::Integer ? QJsonValue(e.low == 0 ? 10 : -3) : QJsonValue(true);
                QVERIFY2(settingsfile::check({{name, value}}, &settings, &error), qPrintable(error));
                QCOMPARE(settings.init, QJsonObject({{QLatin1String(e.initName), value}}));
            }
        }
    }

    // --set replaces the file's value under any name of the key; two names with different
    // values are refused naming both; an unknown key gets the nearest name.
    void keysOnTheCommandLine_data()
    {
        QTest::addColumn<QJsonObject>("file");
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QJsonObject>("init"); // empty: refused
        QTest::addColumn<QString>("says");
        QTest::newRow("user name over the file's key") << QJsonObject{{"exposetime", 20}} << QStringList{"exposure=10"}
                                                       << QJsonObject{{"exposetime", 10}} << QString();
        QTest::newRow("the file's other key over the user name") << QJsonObject{{"exposure", 20}}
                                                                 << QStringList{"exposeTime=10"}
                                                                 << QJsonObject{{"exposetime", 10}} << QString();
        QTest::newRow("a switch by its user name") << QJsonObject{{"isHMirror", 1}} << QStringList{"hmirror=false"}
                                                   << QJsonObject{{"HMirror", false}} << QString();
        QTest::newRow("two names, two values") << QJsonObject{{"exposure", 20}, {"exposetime", 10}} << QStringList{}
                                               << QJsonObject{} << "name the same setting with different values";
        QTest::newRow("near miss in a file") << QJsonObject{{"expsure", 20}} << QStringList{} << QJsonObject{}
                                             << "unknown key \"expsure\"; did you mean exposure?";
        QTest::newRow("near miss on --set") << QJsonObject{} << QStringList{"sharpnes=3"} << QJsonObject{}
                                            << "--set: unknown key 'sharpnes'; did you mean sharpness?";
        QTest::newRow("nothing near") << QJsonObject{{"note", 1}} << QStringList{} << QJsonObject{}
                                      << "unknown key \"note\" (known keys: see --help)";
    }
    void keysOnTheCommandLine()
    {
        QFETCH(QJsonObject, file);
        QFETCH(QStringList, set);
        QFETCH(QJsonObject, init);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QFile f(dir.filePath("site.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(file).toJson());
        f.close();
        settingsfile::Settings settings;
        QString error;
        bool usage = false;
        const bool loaded = settingsfile::load(f.fileName(), set, &settings, &error, &usage);
        QCOMPARE(loaded, !init.isEmpty());
        if (loaded)
            QCOMPARE(settings.init, init);
        else
            QVERIFY2(error.contains(says), qPrintable(error));
        QVERIFY(!usage);
    }

    // The request that resets a camera names every switch, off, in the reset's own names.
    void defaultsRequestTurnsEverySwitchOff()
    {
        QCOMPARE(hostvocabulary::defaultsRequest(),
                 QJsonObject({{"isWDR", false}, {"isHMirror", 0}, {"isVMirror", 0}, {"sysUsage", false}}));
    }

    // What a reset reports is taken in InitSetting's names; a value off the host scale, or not a
    // whole number, is left out and said.
    void reportedValuesAreReadOnTheScales()
    {
        const hostvocabulary::Reported r = hostvocabulary::readReported(
            {{"exposeTime", 2147483647}, {"adjustPlus", 64}, {"sharp", -1}, {"contrast", 12.5}, {"gamma", 0},
             {"isWDR", false}});
        QCOMPARE(r.values, QJsonObject({{"gain", 64}, {"gammma", 0}}));
        QCOMPARE(r.outOfScale.size(), 3);
        QVERIFY(r.outOfScale.at(0).startsWith("exposeTime 2147483647 lies outside the host scale 0 to 2147483"));
        QVERIFY(r.outOfScale.at(1).startsWith("sharp -1"));
        QVERIFY(r.outOfScale.at(2).startsWith("contrast 12.5"));
    }

    // Each entry reaches its own interface call, and the enums find their entries.
    void entriesAreWhole()
    {
        for (const Entry &e : hostvocabulary::entries()) {
            QVERIFY2((e.setNumber != nullptr) != (e.setOnOff != nullptr), e.initName);
            QCOMPARE(hostvocabulary::entryNamed(QLatin1String(e.initName)), &e);
            if (e.otherName)
                QCOMPARE(hostvocabulary::entryNamed(QLatin1String(e.otherName)), &e);
        }
        QCOMPARE(QLatin1String(hostvocabulary::entry(hostvocabulary::Parameter::Gain).initName), QLatin1String("gain"));
        QCOMPARE(QLatin1String(hostvocabulary::entry(hostvocabulary::Switch::TriggerMode).initName), QLatin1String("sysUsage"));
        QVERIFY(!hostvocabulary::entryNamed("note"));
    }
};

QTEST_GUILESS_MAIN(VocabularyTest)
#include "tst_vocabulary.moc"
