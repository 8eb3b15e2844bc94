// The live image: drawn straight from the camera session's image (no copy), scaled to fit with
// its aspect ratio kept, or at a zoom of its own: the wheel zooms around the cursor, dragging
// pans. It tells which image pixel is under the cursor; or it shows a still image of its own.
#ifndef IMAGEVIEW_H
#define IMAGEVIEW_H

#include <QImage>
#include <QPointF>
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
    // Scaled to fit the view; off, the image is drawn at zoom() (1 for 1:1) where panned to.
    void setFit(bool fit);
    bool fit() const { return fit_; }
    // Screen pixels per image pixel, whether fitted or zoomed.
    double zoom() const;
    // Zooms by `factor` keeping the image point under `at` (view coordinates) where it is; leaves
    // fitting. Between 1/16 and 32.
    void zoomAround(QPointF at, double factor);
    // The image pixel under `at` (view coordinates), false outside the image.
    bool pixelAt(QPointF at, QPoint *pixel) const;
    // "x 12, y 40: R 0, G 0, B 255" (colour) or "x 12, y 40: grey 128", for the pixel under
    // `at`; empty outside the image.
    QString describePixel(QPointF at) const;
    // "640×480 at 50%": the image's size and the zoom it is drawn at; empty without an image.
    QString describeScale() const;
    // Marks the image as old (the camera that gave it is lost): drawn dimmed, with a note.
    void setStale(bool stale);
    bool stale() const { return stale_; }
    // Whether the cursor is over the view, and where.
    bool hovering() const { return hovering_; }
    QPointF cursor() const { return cursor_; }
    QSize sizeHint() const override;

signals:
    // The cursor moved over the view, or the image under it changed; left() when it went.
    void hovered(QPointF at);
    void left();
    void fitChanged(bool fit);
    // The zoom the image is drawn at may have changed (zoomed, fitted, resized).
    void scaleChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Where the image's top-left corner is drawn, and at what scale.
    QPointF origin() const;

    const QImage *source_ = nullptr;
    QImage image_;
    bool fit_ = true;
    bool stale_ = false;
    double zoom_ = 1.0;
    QPointF offset_;       // the image's top-left corner in view coordinates, when not fitted
    bool hovering_ = false;
    QPointF cursor_;
    QPointF dragFrom_;
};

#endif
