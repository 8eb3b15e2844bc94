// What the status server answers, made from the cameras' status alone: the page people look at,
// /status.json and /metrics (Prometheus' text format). Nothing here changes a camera.
#ifndef STATUSPAGE_H
#define STATUSPAGE_H

#include "camerafeed.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace statuspage {

struct CameraView {
    QString name;   // as in URLs, before percent-encoding
    QString camera; // as discovery gives it
    bool color = true;
    CameraFeed::Status status;
    QString urls[kEncodings]; // empty where the encoding is not served
    QString snapshot;         // the snapshot's path on this server
};

// A name as it appears in a URL's path: every byte but letters, digits and "-._~" percent-encoded.
QString urlName(const QString &name);

QByteArray json(const QVector<CameraView> &cameras, const QString &version);
QByteArray metrics(const QVector<CameraView> &cameras);
QByteArray page(const QVector<CameraView> &cameras, const QString &version);

} // namespace statuspage

#endif
