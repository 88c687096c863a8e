#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace app {
class HalvoController;
class ReaderTransport;
} // namespace app

namespace shell {

// A picture of the open book shown large, the one the reader tapped (reader state "image"
// "src"): fetched from the reader page's own server like the library's covers, within the same
// size and time limits, then centred, zoomed by the wheel, a pinch or the + and - keys, and moved
// by dragging or the arrow keys. A close button sits in the top-right corner.
class BookImageViewer : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString source READ source)
    Q_PROPERTY(QSize imageSize READ imageSize)
    Q_PROPERTY(qreal zoom READ zoom)
    Q_PROPERTY(QPointF pan READ pan)

public:
    // How far a picture can be enlarged over its fitted size.
    static constexpr qreal kMaxZoom = 8;
    // A picture that would need more memory than this to decode is not shown.
    static constexpr int kAllocationLimitMiB = 256;

    BookImageViewer(app::HalvoController &controller, std::function<void()> close,
                    QWidget *parent = nullptr);

    // The address of the picture shown or being fetched; empty when there is none.
    const QString &source() const { return source_; }
    // The picture's own size; invalid until it is shown.
    QSize imageSize() const { return image_.isNull() ? QSize() : image_.size(); }
    // 1 shows the whole picture, never enlarged beyond its own size.
    qreal zoom() const { return zoom_; }
    // How far the picture was moved from the centre.
    QPointF pan() const { return pan_; }
    // The text shown instead of a picture; empty while there is none.
    QString message() const;

    // Zooms by `factor` keeping the point `around` (widget coordinates) where it is.
    void zoomBy(qreal factor, QPointF around);
    void moveBy(QPointF offset);

    // The picture in `bytes`, within the allocation limit; a null image for anything else.
    static QImage decode(const QByteArray &bytes);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void follow();
    void showPicture(QImage image);
    void showMessage(const QString &text);
    static QCoro::Task<> fetchPicture(QPointer<BookImageViewer> self,
                                      QPointer<app::ReaderTransport> transport, QString source,
                                      quint64 generation);
    qreal fittedScale() const;
    QRectF pictureRect() const;
    void keepInReach();

    app::HalvoController &controller_;
    QToolButton *close_;
    QLabel *message_;
    QString source_;
    bool followed_ = false;
    // Tells a late answer for a picture that was replaced meanwhile from the current one.
    quint64 generation_ = 0;
    QImage image_;
    qreal zoom_ = 1;
    QPointF pan_;
    std::optional<QPointF> dragFrom_;
};

} // namespace shell
