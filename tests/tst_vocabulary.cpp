// The host vocabulary: the README's table of settings keys agrees with it, the defaults request
// turns every switch off, and the values a reset reports are read on the host's scales.
#include "hostvocabulary.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using hostvocabulary::Entry;
using hostvocabulary::Kind;

class VocabularyTest : public QObject
{
    Q_OBJECT

private slots:
    // Every key of the vocabulary has its row in the README's table, with both names and its
    // range, and the table has no other row.
    void readmeTableAgrees()
    {
        QFile readme(QStringLiteral(README_PATH));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(readme.readAll()).split('\n');
        const int header = lines.indexOf("| keys | value | meaning |");
        QVERIFY(header >= 0);
        QMap<QString, QString> rows; // backticked names, joined by " or ", to the value column
        for (int i = header + 2; i < lines.size() && lines[i].startsWith('|'); ++i) {
            const QStringList cells = lines[i].split('|');
            QStringList names;
            auto m = QRegularExpression("`([^`]+)`").globalMatch(cells.value(1));
            while (m.hasNext())
                names << m.next().captured(1);
            rows[names.join(" or ")] = cells.value(2).trimmed();
        }
        QStringList expected;
        for (const Entry &e : hostvocabulary::entries()) {
            QString names = QLatin1String(e.initName);
            if (e.otherName)
                names += " or " + QLatin1String(e.otherName);
            expected << names;
            QString value = e.kind == Kind::Boolean ? "true or false"
                            : e.kind == Kind::Switch ? "true, false, 0 or 1"
                            : e.low == 0             ? QString("%1 to %2").arg(e.low).arg(e.high)
                                                     : "a whole number";
            QVERIFY2(rows.contains(names), qPrintable(names));
            QCOMPARE(rows.value(names), value);
        }
        QCOMPARE(rows.size(), expected.size());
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
