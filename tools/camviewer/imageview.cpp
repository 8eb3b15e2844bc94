// The live image.
#include "imageview.h"

#include <QPainter>

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ImageView::setImage(const QImage &image)
{
    const bool resized = image.size() != image_.size();
    image_ = image;
    if (resized && !fit_)
        setMinimumSize(image_.size());
    update();
}

void ImageView::setFit(bool fit)
{
    fit_ = fit;
    setMinimumSize(fit_ ? QSize(160, 120) : image_.size());
    update();
}

QSize ImageView::sizeHint() const
{
    return image_.isNull() ? QSize(640, 480) : image_.size();
}

void ImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull())
        return;
    if (!fit_) {
        painter.drawImage(QPoint(0, 0), image_);
        return;
    }
    QSize target = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect area(QPoint((width() - target.width()) / 2, (height() - target.height()) / 2), target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(area, image_);
}
