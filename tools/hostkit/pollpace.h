// When a camera session's poll wakes: the pace the plug-in publishes at, learnt from the frames
// the poll finds, so that most frames cost one wake.
#ifndef HOSTKIT_POLLPACE_H
#define HOSTKIT_POLLPACE_H

#include <algorithm>
#include <chrono>

namespace pollpace {

using Clock = std::chrono::steady_clock;

// Each poll is aimed at the next publication the pace predicts. An aimed poll that finds its
// frame may have come late by up to a search step, so each one comes kCreep earlier than the one
// before; once one comes early and finds nothing, the search steps find the frame within a step
// and set the phase again.
class Pace
{
public:
    // Polls while no pace is known, and after an aimed poll found nothing; longer once a wait
    // has gone on past twice the pace (a camera in trigger mode).
    static constexpr auto kSearchStep = std::chrono::milliseconds(2);
    static constexpr auto kIdleStep = std::chrono::milliseconds(5);
    static constexpr auto kCreep = std::chrono::microseconds(200);
    static constexpr double kLongestAimUs = 250000;

    void reset() { *this = Pace(); }

    // Counts what the plug-in published since the last poll (CheckFPS), so that a pace that
    // polls too seldom, and takes every other frame, is seen at once.
    void published(int frames) { publishedSincePhase_ += frames; }

    // A frame found at `at`. `aligned`: the poll came by this pace (aimed, or a search step), so
    // that the frame was published at most a step before; a host that asked only after the
    // frame was there gives no such time.
    void found(Clock::time_point at, bool aligned)
    {
        if (!aligned)
            return;
        if (hasPhase_) {
            // Time over publications, both decaying: the frames between two finds may be one or
            // several, and a mean of their quotients would lean towards the shorter.
            const double sample = std::chrono::duration<double, std::micro>(at - phase_).count();
            const int frames = std::max(1, publishedSincePhase_);
            constexpr double kKeep = 7.0 / 8.0;
            time_ = time_ * kKeep + sample;
            frames_ = frames_ * kKeep + frames;
            interval_ = time_ / frames_;
        }
        phase_ = at;
        hasPhase_ = true;
        publishedSincePhase_ = 0;
        creep_ = Clock::duration::zero();
    }

    // When to poll for the frame after the last one, at or after `now`. A pace slower than
    // kLongestAim (a camera in trigger mode, or one of long exposures) is not aimed at: a frame
    // may come at any time, and the search steps find it.
    Clock::time_point next(Clock::time_point now)
    {
        if (!hasPhase_ || interval_ <= 0 || interval_ > kLongestAimUs)
            return now + kSearchStep;
        const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(interval_));
        creep_ += kCreep;
        Clock::time_point at = phase_ + interval - creep_;
        if (at < now) // the next publication after now, whole periods on
            at += interval * ((now - at) / interval + 1);
        return at;
    }

    // After a poll that found nothing: the next, one step on.
    Clock::time_point searchOn(Clock::time_point now, Clock::time_point waitingSince) const
    {
        const std::chrono::duration<double, std::micro> waited = now - waitingSince;
        const bool longWait = interval_ > 0 ? waited.count() > 2 * interval_ : waited > std::chrono::milliseconds(200);
        return now + (longWait ? Clock::duration(kIdleStep) : Clock::duration(kSearchStep));
    }

    // After a poll made at `at` that ended at `after`, and found a frame or not: when to poll
    // next. A wait for a frame is timed from the first poll that found nothing.
    Clock::time_point polled(bool foundFrame, Clock::time_point at, Clock::time_point after, bool aligned)
    {
        if (foundFrame) {
            found(at, aligned);
            searching_ = false;
            return next(after);
        }
        if (!searching_) {
            searching_ = true;
            waitingSince_ = at;
        }
        return searchOn(after, waitingSince_);
    }

private:
    bool hasPhase_ = false;
    Clock::time_point phase_;
    double interval_ = 0; // microseconds
    double time_ = 0, frames_ = 0; // decaying sums behind interval_
    int publishedSincePhase_ = 0;
    Clock::duration creep_ = Clock::duration::zero();
    bool searching_ = false; // polls have found nothing since waitingSince_
    Clock::time_point waitingSince_;
};

} // namespace pollpace

#endif
