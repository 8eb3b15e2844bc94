// A conformance run of a camera plug-in on the cameras at hand: a battery of cases, each named by
// what it shows, against one camera, through CameraInterface only, so that it works with any
// libdvp.so. camhost check prints it; tests drive it with the simulator.
#ifndef CONFORMANCE_H
#define CONFORMANCE_H

#include "cameraplugin.h"

#include <QList>
#include <QString>

#include <functional>

namespace conformance {

enum class Status { Pass, Fail, Skip };

struct Result {
    QString name;
    Status status = Status::Skip;
    QString reason;
};

struct Options {
    QString camera;        // a name; empty: the first camera found
    int index = -1;        // or an index from discovery
    // Given, it chooses the camera among the records instead of `camera` and `index`; false
    // ends the run after the discovery case (the host says why).
    std::function<bool(const QVector<_cameraInfo> &cameras, _cameraInfo *record)> choose;
    double seconds = 5;    // of the settled stream
    // Given, the loss case asks the user to unplug the camera and plug it back through it: it
    // shows the text and returns once the user has done it (or at once, for tests that act);
    // false when nobody answers (end of input), which skips the case.
    std::function<bool(const QString &text)> prompt;
    // Given, told each result as its case finishes, so that a host can show the run as it goes.
    std::function<void(const Result &result)> onResult;
    // Given and true, the run ends: the waits of the case at hand end at once and no further
    // case starts (an interrupted host, say). The results so far are returned.
    std::function<bool()> stop;
    // Given, the discovery the run uses instead of the plug-in's own, plain call: a host's own,
    // which it can interrupt.
    std::function<QVector<_cameraInfo>()> discover;
    // Given, told how long the loss case still waits for the user, at its start and every
    // countdownMs.
    std::function<void(const QString &text)> countdown;
    int lossWaitMs = 60000; // how long the loss case waits for the loss, and for the return
    int imageWaitMs = 5000; // how long a case waits for an image
    int countdownMs = 10000;
};

// The cases, in order; every case runs, also after a failure, unless it needs what failed.
QList<Result> run(const CameraPlugin &plugin, const Options &options);
// The longest case name, for hosts that print a table as it grows.
int longestCaseName();
QString statusText(Status status);

} // namespace conformance

#endif
