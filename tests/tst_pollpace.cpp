// The session's poll pace: learnt from frames found at the plug-in's pace, it aims each poll at
// the next publication, a little earlier each time; it does not aim at a pace it has not seen,
// nor at one slower than a trigger's; and it finds a frame again by search steps.
#include "pollpace.h"

#include <QtTest>

using namespace std::chrono_literals;
using pollpace::Clock;
using pollpace::Pace;

class PollPaceTest : public QObject
{
    Q_OBJECT

    static double msBetween(Clock::time_point from, Clock::time_point to)
    {
        return std::chrono::duration<double, std::milli>(to - from).count();
    }

    // `finds` frames found from `from` on, one every `stepMs`, `publishedPerFind` published
    // before each; returns the time of the last find.
    static Clock::time_point learn(Pace &pace, Clock::time_point from, int stepMs, int finds,
                                   int publishedPerFind = 1, bool aligned = true)
    {
        Clock::time_point at = from;
        for (int i = 0; i < finds; ++i) {
            if (i > 0)
                at += std::chrono::milliseconds(stepMs);
            pace.published(publishedPerFind);
            pace.found(at, aligned);
        }
        return at;
    }

private slots:
    // Frames found every `periodMs`, each one publication after the last (or two, for a poll
    // that took every other frame): the next poll is aimed one period after the last find,
    // less the creep.
    void aimsAtTheNextPublication_data()
    {
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<int>("publishedPerFind");
        QTest::newRow("50 ms, every frame") << 50 << 1;
        QTest::newRow("50 ms, every other frame") << 50 << 2;
        QTest::newRow("33 ms, every frame") << 33 << 1;
    }
    void aimsAtTheNextPublication()
    {
        QFETCH(int, periodMs);
        QFETCH(int, publishedPerFind);
        Pace pace;
        const Clock::time_point last = learn(pace, Clock::now(), periodMs * publishedPerFind, 40, publishedPerFind);
        const double aimed = msBetween(last, pace.next(last + 1ms));
        QVERIFY2(aimed > periodMs - 1.0 && aimed < periodMs, qPrintable(QString::number(aimed)));
        // Each aimed poll after it comes earlier, until a find sets the phase again.
        const double second = msBetween(last, pace.next(last + 1ms));
        QVERIFY(second < aimed);
        // Past a missed publication: the next one after now, whole periods on.
        const double later = msBetween(last, pace.next(last + std::chrono::milliseconds(periodMs + 5)));
        QVERIFY2(later > 2 * periodMs - 2.0 && later < 2 * periodMs, qPrintable(QString::number(later)));
    }

    void searchesWithoutAPaceWorthAimingAt_data()
    {
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<int>("finds");
        QTest::newRow("nothing found yet") << 50 << 0;
        QTest::newRow("one find: no interval") << 50 << 1;
        QTest::newRow("slower than a trigger's pace") << 400 << 10;
    }
    void searchesWithoutAPaceWorthAimingAt()
    {
        QFETCH(int, periodMs);
        QFETCH(int, finds);
        Pace pace;
        const Clock::time_point at = learn(pace, Clock::now(), periodMs, finds) + 1ms;
        QCOMPARE(pace.next(at), at + Pace::kSearchStep);
    }

    // A find the poll did not come for (the host asked only after the frame was there) says
    // nothing about when it was published, and teaches nothing.
    void unalignedFindsTeachNothing()
    {
        Pace pace;
        const Clock::time_point at = learn(pace, Clock::now(), 50, 10, 1, false) + 1ms;
        QCOMPARE(pace.next(at), at + Pace::kSearchStep);
    }

    // After an aimed poll found nothing: search steps, longer once the wait is past twice the
    // pace.
    void searchStepsLengthenInALongWait()
    {
        Pace pace;
        const Clock::time_point at = learn(pace, Clock::now(), 50, 10) + 50ms;
        QCOMPARE(pace.searchOn(at, at - 20ms), at + Pace::kSearchStep);
        QCOMPARE(pace.searchOn(at, at - 120ms), at + Pace::kIdleStep);
        pace.reset();
        QCOMPARE(pace.searchOn(at, at - 120ms), at + Pace::kSearchStep);
        QCOMPARE(pace.searchOn(at, at - 250ms), at + Pace::kIdleStep);
    }

    // A poll's outcome decides the next: a wait is timed from the first poll that found nothing,
    // not from a later one; a find ends it, and so does a reset (a stream started anew).
    void aWaitIsTimedFromItsFirstEmptyPoll()
    {
        Pace pace;
        const Clock::time_point last = learn(pace, Clock::now(), 50, 10);
        const Clock::time_point first = last + 49ms;
        QCOMPARE(pace.polled(false, first, first, true), first + Pace::kSearchStep);
        const Clock::time_point late = first + 120ms; // past twice the pace since the first
        QCOMPARE(pace.polled(false, late, late, true), late + Pace::kIdleStep);
        const Clock::time_point found = late + 5ms;
        QVERIFY(pace.polled(true, found, found, true) > found + 10 * Pace::kSearchStep); // aimed again
        const Clock::time_point again = found + 49ms;
        QCOMPARE(pace.polled(false, again, again, true), again + Pace::kSearchStep);
        pace.reset();
        const Clock::time_point restarted = again + 120ms;
        QCOMPARE(pace.polled(false, restarted, restarted, true), restarted + Pace::kSearchStep);
    }
};

QTEST_GUILESS_MAIN(PollPaceTest)
#include "tst_pollpace.moc"
