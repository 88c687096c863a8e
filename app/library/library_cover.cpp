#include "library/library_cover.h"

#include "library/book_cover_image.h"
#include "library/library_fallback_cover.h"
#include "ui/tessik_icon.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

namespace library {

namespace {

const QColor kScrim(0, 0, 0, 204);

QLabel *missingBanner(QWidget *parent)
{
    auto *banner = new QLabel(QStringLiteral("File missing"), parent);
    banner->setObjectName(QStringLiteral("library-cover-missing"));
    banner->setAlignment(Qt::AlignCenter);
    banner->setContentsMargins(6, 6, 6, 6);
    QFont font = banner->font();
    font.setPixelSize(12);
    banner->setFont(font);
    banner->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 204); color: white;"));
    return banner;
}

class AudioBadge : public QWidget
{
public:
    explicit AudioBadge(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("library-cover-audio"));
        setFixedSize(28, 28);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kScrim);
        painter.drawEllipse(rect());
        painter.drawPixmap(7, 7,
                           shell::TessikIcon::pixmap(QStringLiteral("Headphones"), 14, Qt::white,
                                                     devicePixelRatioF()));
    }
};

} // namespace

LibraryCover::LibraryCover(const QJsonObject &book, bool list, qreal width, CoverFetch fetch,
                           QWidget *parent)
    : QWidget(parent)
    , radius_(list ? 6 : 8)
    , clip_(new QWidget(this))
{
    const QSize size = list ? kListSize : QSize(qRound(width), qRound(width * 1.5));
    setFixedSize(size);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    QColor shadowColor = QColor::fromRgba(0xFF233443);
    shadowColor.setAlphaF(0.09);
    shadow->setColor(shadowColor);
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(8);
    setGraphicsEffect(shadow);

    const QString title = book.value(QLatin1String("title")).toString();
    const QString coverUrl = book.value(QLatin1String("coverUrl")).toString();
    auto fallback = [title](QWidget *owner) { return new LibraryFallbackCover(title, owner); };
    image_ = new BookCoverImage(coverUrl, fallback, std::move(fetch), clip_);

    auto *stack = new QVBoxLayout(clip_);
    stack->setContentsMargins(0, 0, 0, 0);
    const QJsonObject features = book.value(QLatin1String("features")).toObject();
    if (features.value(QLatin1String("audioDetected")).toBool()) {
        auto *badgeRow = new QHBoxLayout;
        badgeRow->setContentsMargins(0, 8, 8, 0);
        badgeRow->addStretch();
        badgeRow->addWidget(new AudioBadge(clip_));
        stack->addLayout(badgeRow);
    }
    stack->addStretch();
    if (book.value(QLatin1String("linked")).toObject().value(QLatin1String("missing")).toBool())
        stack->addWidget(missingBanner(clip_));
}

void LibraryCover::resizeEvent(QResizeEvent *)
{
    clip_->setGeometry(rect());
    image_->setGeometry(rect());
    image_->lower();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    clip_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

} // namespace library
