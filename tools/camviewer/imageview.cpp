// The live image.
#include "imageview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace {

// Shows an image fitted or zoomed and maps view coordinates back to its pixels. Painting and pixel
// lookup both go through zoom() and origin(), so what is reported matches what is drawn. Those two
// compute from the widget's size while fit_ is on, and return zoom_ and offset_ once it is off.
// Mouse and wheel events change that state, ask for a repaint and emit signals for the owner's
// readouts.
constexpr double kMinZoom = 1.0 / 16, kMaxZoom = 32;
constexpr double kZoomStep = 1.25; // per wheel notch

} // namespace

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    // Qt then skips clearing the background, so paintEvent() has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Without tracking, moves would arrive only while a button is held, and hovered() would miss
    // the rest.
    setMouseTracking(true);
    setMinimumSize(160, 120);
}

void ImageView::setSource(const QImage *source)
{
    source_ = source;
    sizeChanged();
}

void ImageView::setImage(const QImage &image)
{
    source_ = nullptr;
    image_ = image;
    sizeChanged();
}

void ImageView::sizeChanged()
{
    updateGeometry();
    update();
    emit scaleChanged();
    // The cursor has not moved, but the pixel under it may be a different one now.
    if (hovering_)
        emit hovered(cursor_);
}

void ImageView::setFit(bool fit)
{
    if (fit_ == fit)
        return;
    fit_ = fit;
    if (!fit_) {
        zoom_ = 1.0; // 1:1, from the top-left corner
        offset_ = QPointF();
    }
    update();
    emit fitChanged(fit_);
    emit scaleChanged();
}

double ImageView::zoom() const
{
    const QImage &shown = image();
    if (!fit_ || shown.isNull())
        return zoom_;
    // The smaller ratio lets the whole image fit: 640×480 in a 320×300 view gives min(0.5, 0.625)
    // = 0.5, and origin() then centres it with 30 pixels above and below.
    return qMin(double(width()) / shown.width(), double(height()) / shown.height());
}

QPointF ImageView::origin() const
{
    if (!fit_)
        return offset_;
    const QImage &shown = image();
    const double z = zoom();
    return QPointF((width() - shown.width() * z) / 2, (height() - shown.height() * z) / 2);
}

void ImageView::zoomAround(QPointF at, double factor)
{
    if (image().isNull())
        return;
    // Scale and origin are read before any member changes, since both depend on fit_, zoom_ and
    // offset_.
    const double before = zoom();
    const QPointF from = origin();
    // The move below uses after / before, not `factor`, so nothing shifts once the limit is
    // reached. From origin 0 at zoom 1, a factor of 1.25 around x = 100 gives offset 100 - 125 =
    // -25, and image x 100 is still drawn at 100.
    const double after = qBound(kMinZoom, before * factor, kMaxZoom);
    // The image point under `at` stays under it.
    offset_ = at - (at - from) * (after / before);
    zoom_ = after;
    const bool wasFit = fit_;
    // Cleared directly, because setFit(false) would reset the zoom and offset just computed.
    fit_ = false;
    update();
    if (wasFit)
        emit fitChanged(false);
    emit scaleChanged();
    emit hovered(at);
}

bool ImageView::pixelAt(QPointF at, QPoint *pixel) const
{
    const QImage &shown = image();
    if (shown.isNull())
        return false;
    const QPointF p = (at - origin()) / zoom();
    // Rounds down, not towards zero: -0.5 becomes -1 and is rejected, where a plain cast would
    // report pixel 0.
    const int x = int(std::floor(p.x())), y = int(std::floor(p.y()));
    if (x < 0 || y < 0 || x >= shown.width() || y >= shown.height())
        return false;
    *pixel = QPoint(x, y);
    return true;
}

QString ImageView::describePixel(QPointF at) const
{
    QPoint p;
    if (!pixelAt(at, &p))
        return QString();
    const QImage &shown = image();
    const QString where = QStringLiteral("x %1, y %2: ").arg(p.x()).arg(p.y());
    if (shown.format() == QImage::Format_Grayscale8)
        return where + QStringLiteral("grey %1").arg(shown.constScanLine(p.y())[p.x()]);
    // The camera's bytes are B, G, R and an unused one, as RGB32 keeps them; read as R, G, B.
    const QRgb rgb = shown.pixel(p);
    return where + QStringLiteral("R %1, G %2, B %3").arg(qRed(rgb)).arg(qGreen(rgb)).arg(qBlue(rgb));
}

QString ImageView::describeScale() const
{
    const QImage &shown = image();
    if (shown.isNull())
        return QString();
    return QStringLiteral("%1×%2 at %3%").arg(shown.width()).arg(shown.height()).arg(qRound(zoom() * 100));
}

void ImageView::setStale(bool stale)
{
    if (stale_ == stale)
        return;
    stale_ = stale;
    update();
}

void ImageView::resizeEvent(QResizeEvent *)
{
    emit scaleChanged();
}

QSize ImageView::sizeHint() const
{
    return image().isNull() ? QSize(640, 480) : image().size();
}

void ImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage &shown = image();
    if (shown.isNull())
        return;
    const double z = zoom();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false); // pixels stay pixels when zoomed
    painter.drawImage(QRectF(origin(), QSizeF(shown.width() * z, shown.height() * z)), shown);
    if (stale_) {
        painter.fillRect(rect(), QColor(0, 0, 0, 140));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("last image before the camera was lost"));
    }
}

void ImageView::wheelEvent(QWheelEvent *event)
{
    // Qt gives 120 units per notch, and fine wheels send fractions of it; the power makes two half
    // notches equal one whole, and a notch back undoes a notch forward.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0)
        zoomAround(event->position(), std::pow(kZoomStep, notches));
    event->accept();
}

void ImageView::mousePressEvent(QMouseEvent *event)
{
    dragFrom_ = event->localPos();
}

void ImageView::mouseMoveEvent(QMouseEvent *event)
{
    if ((event->buttons() & Qt::LeftButton) && !fit_) {
        offset_ += event->localPos() - dragFrom_;
        // The start point follows the cursor, so each event adds only the movement since the last
        // one.
        dragFrom_ = event->localPos();
        update();
    }
    hovering_ = true;
    cursor_ = event->localPos();
    emit hovered(cursor_);
}

void ImageView::leaveEvent(QEvent *)
{
    hovering_ = false;
    emit left();
}
