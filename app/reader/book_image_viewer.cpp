#include "reader/book_image_viewer.h"

#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "core/reader_transport.h"
#include "ui/icon_button.h"

#include <QBuffer>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace shell {

namespace {

constexpr int kCornerPadding = 8;
// One notch of a mouse wheel, and one press of + or -.
constexpr qreal kZoomStep = 1.25;
constexpr qreal kArrowStep = 40;

const QString kNoPicture = QStringLiteral("There is no picture to show.");
const QString kUnreadable = QStringLiteral("This picture could not be loaded.");

// The reader state's picture address, or an empty text when it holds none.
QString pictureSource(const QJsonObject &readerState)
{
    const QJsonValue image = readerState.value(QLatin1String("image"));
    const QJsonValue source = image.toObject().value(QLatin1String("src"));
    return image.isObject() && source.isString() ? source.toString() : QString();
}

} // namespace

BookImageViewer::BookImageViewer(app::HalvoController &controller, std::function<void()> close,
                                 QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , close_(iconButton(QStringLiteral("X"), 20, QStringLiteral("Close"), Qt::white, this))
    , message_(new QLabel(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    close_->setObjectName(QStringLiteral("book-image-close"));
    close_->setCursor(Qt::ArrowCursor);
    connect(close_, &QToolButton::clicked, this, [close = std::move(close)] { close(); });
    message_->setObjectName(QStringLiteral("book-image-message"));
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: #FFFFFF; font-size: 15px;"));
    message_->hide();
    connect(&controller_, &app::HalvoController::changed, this, &BookImageViewer::follow);
    follow();
}

QString BookImageViewer::message() const
{
    return message_->isVisibleTo(this) ? message_->text() : QString();
}

QImage BookImageViewer::decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kAllocationLimitMiB);
    reader.setAutoTransform(true);
    return reader.read();
}

void BookImageViewer::follow()
{
    const QString source = pictureSource(controller_.readerState);
    if (followed_ && source == source_)
        return;
    followed_ = true;
    source_ = source;
    ++generation_;
    image_ = QImage();
    zoom_ = 1;
    pan_ = {};
    if (source_.isEmpty()) {
        showMessage(kNoPicture);
        return;
    }
    message_->hide();
    update();
    fetchPicture(this, &controller_.bridge->transport(), source_, generation_);
}

QCoro::Task<> BookImageViewer::fetchPicture(QPointer<BookImageViewer> self,
                                            QPointer<app::ReaderTransport> transport,
                                            QString source, quint64 generation)
{
    // The page's own server only, within the covers' size and time limits (the transport's).
    QByteArray bytes;
    try {
        if (transport) {
            auto fetched = transport->fetch(QUrl(source));
            bytes = co_await fetched;
        }
    } catch (...) {
        bytes.clear();
    }
    if (!self || self->generation_ != generation)
        co_return;
    QImage image = decode(bytes);
    if (image.isNull())
        self->showMessage(kUnreadable);
    else
        self->showPicture(std::move(image));
}

void BookImageViewer::showPicture(QImage image)
{
    image_ = std::move(image);
    message_->hide();
    update();
}

void BookImageViewer::showMessage(const QString &text)
{
    image_ = QImage();
    message_->setText(text);
    message_->show();
    update();
}

qreal BookImageViewer::fittedScale() const
{
    if (image_.isNull() || image_.width() <= 0 || image_.height() <= 0)
        return 1;
    const qreal fit = std::min(qreal(width()) / image_.width(), qreal(height()) / image_.height());
    return std::min<qreal>(1, fit);
}

QRectF BookImageViewer::pictureRect() const
{
    const QSizeF shown = QSizeF(image_.size()) * (fittedScale() * zoom_);
    const QPointF centre = QRectF(rect()).center() + pan_;
    return {centre - QPointF(shown.width() / 2, shown.height() / 2), shown};
}

// The picture moves freely but never out of reach: a small one stays inside the window, a large
// one keeps covering it.
void BookImageViewer::keepInReach()
{
    const QSizeF shown = QSizeF(image_.size()) * (fittedScale() * zoom_);
    const qreal x = std::abs(shown.width() - width()) / 2;
    const qreal y = std::abs(shown.height() - height()) / 2;
    pan_ = {std::clamp(pan_.x(), -x, x), std::clamp(pan_.y(), -y, y)};
}

void BookImageViewer::zoomBy(qreal factor, QPointF around)
{
    if (image_.isNull())
        return;
    const qreal zoom = std::clamp(zoom_ * factor, qreal(1), kMaxZoom);
    const QPointF centre = QRectF(rect()).center();
    // The point of the picture under `around` stays under it.
    pan_ = around - centre - (around - centre - pan_) * (zoom / zoom_);
    zoom_ = zoom;
    keepInReach();
    update();
}

void BookImageViewer::moveBy(QPointF offset)
{
    if (image_.isNull())
        return;
    pan_ += offset;
    keepInReach();
    update();
}

bool BookImageViewer::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        const auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            zoomBy(1 + gesture->value(), mapFromGlobal(gesture->globalPosition()));
            return true;
        }
    }
    return QWidget::event(event);
}

void BookImageViewer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), image_);
}

void BookImageViewer::resizeEvent(QResizeEvent *)
{
    const QSize button = close_->sizeHint();
    close_->setGeometry(width() - kCornerPadding - button.width(), kCornerPadding, button.width(),
                        button.height());
    close_->raise();
    message_->setGeometry(rect().adjusted(24, 0, -24, 0));
    keepInReach();
}

void BookImageViewer::wheelEvent(QWheelEvent *event)
{
    const qreal notches = event->angleDelta().y() / 120.0;
    if (notches == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    event->accept();
    zoomBy(std::pow(kZoomStep, notches), event->position());
}

void BookImageViewer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    dragFrom_ = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void BookImageViewer::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragFrom_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    moveBy(event->position() - *dragFrom_);
    dragFrom_ = event->position();
}

void BookImageViewer::mouseReleaseEvent(QMouseEvent *event)
{
    if (!dragFrom_ || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    moveBy(event->position() - *dragFrom_);
    dragFrom_.reset();
    setCursor(Qt::OpenHandCursor);
}

// A double click enlarges the picture there, or shows it whole again when it is enlarged.
void BookImageViewer::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    if (zoom_ > 1) {
        zoom_ = 1;
        pan_ = {};
        update();
        return;
    }
    zoomBy(2, event->position());
}

void BookImageViewer::keyPressEvent(QKeyEvent *event)
{
    const QPointF centre = QRectF(rect()).center();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(kZoomStep, centre);
        break;
    case Qt::Key_Minus:
        zoomBy(1 / kZoomStep, centre);
        break;
    case Qt::Key_0:
        zoomBy(1 / zoom_, centre);
        pan_ = {};
        update();
        break;
    case Qt::Key_Left:
        moveBy({kArrowStep, 0});
        break;
    case Qt::Key_Right:
        moveBy({-kArrowStep, 0});
        break;
    case Qt::Key_Up:
        moveBy({0, kArrowStep});
        break;
    case Qt::Key_Down:
        moveBy({0, -kArrowStep});
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace shell
