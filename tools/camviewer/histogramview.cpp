// A histogram of the live image.
#include "histogramview.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Counts an image's values into bins and paints them as curves. setImage() refills bins_, samples_
// and channels_ and asks for a repaint; paintEvent() reads only those, so the image need not
// outlive the call. plotArea() splits the widget into one band per channel, and the text line
// above the bands gives the share of samples at 0 and 255.
constexpr qint64 kMaxSamples = 1 << 20;

} // namespace

HistogramView::HistogramView(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(200, 90);
}

void HistogramView::setImage(const QImage &image)
{
    for (Bins &b : bins_)
        b.fill(0);
    samples_ = 0;
    channels_ = 0;
    // Null images and other formats leave channels_ at 0, which makes paintEvent() draw the
    // background alone.
    if (image.isNull() || (image.format() != QImage::Format_Grayscale8 && image.format() != QImage::Format_RGB32)) {
        update();
        return;
    }
    const bool grey = image.format() == QImage::Format_Grayscale8;
    channels_ = grey ? 1 : 3;
    const qint64 pixels = qint64(image.width()) * image.height();
    // The step applies to both axes, hence the square root: 4000×3000 is 12,000,000 pixels, about
    // 11.4 times the limit, whose root 3.4 rounds up to 4, giving 1000×750 samples.
    const int step = qMax(1, int(std::ceil(std::sqrt(double(pixels) / kMaxSamples))));
    for (int y = 0; y < image.height(); y += step) {
        const uchar *row = image.constScanLine(y);
        for (int x = 0; x < image.width(); x += step) {
            if (grey) {
                ++bins_[0][row[x]];
            } else {
                const uchar *px = row + 4 * x; // B, G, R, unused
                ++bins_[0][px[0]];
                ++bins_[1][px[1]];
                ++bins_[2][px[2]];
            }
            ++samples_;
        }
    }
    update();
}

QRectF HistogramView::plotArea(int channel) const
{
    // The 16 pixels at the top are kept free for the clipping text.
    const QRectF all = QRectF(rect()).adjusted(2, 16, -2, -2);
    if (channels_ <= 1)
        return all;
    // R at the top, then G, then B: the order the readout gives.
    const double band = all.height() / channels_;
    // Channel 0 (B) gets 2 and so the lowest band; channel 2 (R) gets 0, the top one.
    const int fromTop = channels_ - 1 - channel;
    return QRectF(all.left(), all.top() + band * fromTop, all.width(), band - 2);
}

void HistogramView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(24, 24, 24));
    if (channels_ == 0 || samples_ == 0)
        return;
    // One maximum for all channels keeps their heights comparable; starting at 1 keeps the divisor
    // above zero.
    qint64 highest = 1;
    for (int c = 0; c < channels_; ++c)
        for (qint64 n : bins_[size_t(c)])
            highest = qMax(highest, n);
    const QColor colours[3] = {channels_ == 1 ? QColor(220, 220, 220) : QColor(80, 140, 255), QColor(80, 220, 80),
                               QColor(255, 90, 90)};
    const char *const names[3] = {channels_ == 1 ? "" : "B", "G", "R"};
    painter.setRenderHint(QPainter::Antialiasing);
    for (int c = 0; c < channels_; ++c) {
        const QRectF plot = plotArea(c);
        // Each channel on a base line of its own, so that none hides another.
        painter.setPen(QColor(90, 90, 90));
        painter.drawLine(plot.bottomLeft(), plot.bottomRight());
        QPainterPath path(QPointF(plot.left(), plot.bottom()));
        for (int v = 0; v < 256; ++v) {
            // A bin with a hundredth of the highest count is drawn at a tenth of the height.
            const double h = std::sqrt(double(bins_[size_t(c)][size_t(v)]) / double(highest));
            path.lineTo(plot.left() + plot.width() * v / 255.0, plot.bottom() - plot.height() * h);
        }
        painter.setPen(colours[c]);
        painter.drawPath(path);
        painter.drawText(plot.adjusted(0, 0, -2, 0), Qt::AlignTop | Qt::AlignRight, QLatin1String(names[c]));
    }
    // Clipping, the reason to look: the share of samples at either end, worst channel.
    double low = 0, high = 0;
    for (int c = 0; c < channels_; ++c) {
        // samples_ counts pixels, not channel values, so it is the right total for each channel: 5
        // of 1000 gives 0.5%.
        low = qMax(low, 100.0 * double(bins_[size_t(c)][0]) / double(samples_));
        high = qMax(high, 100.0 * double(bins_[size_t(c)][255]) / double(samples_));
    }
    painter.setPen(Qt::white);
    painter.drawText(QRectF(rect()).adjusted(4, 0, -4, 0), Qt::AlignTop | Qt::AlignLeft,
                     QStringLiteral("at 0: %1%   at 255: %2%").arg(low, 0, 'f', 1).arg(high, 0, 'f', 1));
}
