// The live image: drawn straight from the camera session's image (no copy), scaled to fit with
// its aspect ratio kept, or at 1:1 inside a scroll area; or a still image of its own.
#ifndef IMAGEVIEW_H
#define IMAGEVIEW_H

#include <QImage>
#include <QWidget>

class ImageView : public QWidget
{
    Q_OBJECT

public:
    explicit ImageView(QWidget *parent = nullptr);
    // Draws `*source` at every paint, so that it may be refilled or made anew at another size
    // in place; the owner calls setSource(nullptr) before `*source` goes.
    void setSource(const QImage *source);
    // Draws a still image of the view's own.
    void setImage(const QImage &image);
    const QImage &image() const { return source_ ? *source_ : image_; }
    // The shown image changed size.
    void sizeChanged();
    void setFit(bool fit);
    bool fit() const { return fit_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QImage *source_ = nullptr;
    QImage image_;
    bool fit_ = true;
};

#endif
