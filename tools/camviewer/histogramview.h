// A histogram of the live image, for setting exposure and gain without clipping: 256 bins per
// channel (B, G and R in colour, grey otherwise), drawn on a square-root scale so that small
// counts show, each colour channel in a band of its own, with the share of pixels at 0 and at 255 written beside it.
#ifndef HISTOGRAMVIEW_H
#define HISTOGRAMVIEW_H

#include <QImage>
#include <QWidget>

#include <array>

class HistogramView : public QWidget
{
    Q_OBJECT

public:
    using Bins = std::array<qint64, 256>;

    explicit HistogramView(QWidget *parent = nullptr);
    // Counts the image's values; a large image is sampled on a grid of at most about a million
    // pixels, which keeps the cost small at every frame rate.
    void setImage(const QImage &image);
    // 3 for colour (B, G, R), 1 for grey, 0 before any image.
    int channels() const { return channels_; }
    const Bins &bins(int channel) const { return bins_[size_t(channel)]; }
    qint64 samples() const { return samples_; }
    // Where a channel is drawn: the whole plot for grey, a band of its own for each colour.
    QRectF plotArea(int channel) const;
    QSize sizeHint() const override { return QSize(256, 150); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::array<Bins, 3> bins_{};
    int channels_ = 0;
    qint64 samples_ = 0;
};

#endif
