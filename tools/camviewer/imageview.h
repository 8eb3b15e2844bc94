// The live image: drawn straight from the host's image buffer (no copy), scaled to fit with its
// aspect ratio kept, or at 1:1 inside a scroll area.
#ifndef IMAGEVIEW_H
#define IMAGEVIEW_H

#include <QImage>
#include <QWidget>

class ImageView : public QWidget
{
    Q_OBJECT

public:
    explicit ImageView(QWidget *parent = nullptr);
    // `image` may wrap a buffer that the caller keeps and refills; it is only read while painting.
    void setImage(const QImage &image);
    const QImage &image() const { return image_; }
    void setFit(bool fit);
    bool fit() const { return fit_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage image_;
    bool fit_ = true;
};

#endif
