// The live image.
#include "imageview.h"

#include <QPainter>

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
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
    if (!fit_)
        setMinimumSize(image().size());
    updateGeometry();
    update();
}

void ImageView::setFit(bool fit)
{
    fit_ = fit;
    setMinimumSize(fit_ ? QSize(160, 120) : image().size());
    update();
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
    if (!fit_) {
        painter.drawImage(QPoint(0, 0), shown);
        return;
    }
    QSize target = shown.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect area(QPoint((width() - target.width()) / 2, (height() - target.height()) / 2), target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(area, shown);
}
