#include "library/book_information_cover.h"

#include "library/book_cover_image.h"
#include "library/book_information_theme.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QGraphicsDropShadowEffect>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

namespace library {

namespace {

constexpr qreal kRadius = 3;

QWidget *bookIcon(const QColor &color, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *centre = new QVBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(new shell::TessikIcon(QStringLiteral("BookOpenText"), 32, color, holder), 0,
                      Qt::AlignCenter);
    return holder;
}

} // namespace

BookInformationCover::BookInformationCover(const std::optional<QString> &coverUrl,
                                           const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , clip_(new QWidget(this))
{
    setObjectName(QStringLiteral("book-information-cover"));
    setFixedSize(kSize);
    setAccessibleName(QStringLiteral("Book cover"));
    setAccessibleDescription(QStringLiteral("image"));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 31));
    shadow->setOffset(0, 5);
    shadow->setBlurRadius(14);
    setGraphicsEffect(shadow);

    clip_->setAutoFillBackground(true);
    QPalette band = clip_->palette();
    band.setColor(QPalette::Window, bookInformationHero(theme));
    clip_->setPalette(band);
    auto *fill = new QVBoxLayout(clip_);
    fill->setContentsMargins(0, 0, 0, 0);
    const QColor iconColor = theme.scheme.onSurfaceVariant;
    if (coverUrl) {
        image_ = new BookCoverImage(
            *coverUrl, [iconColor](QWidget *owner) { return bookIcon(iconColor, owner); }, {},
            clip_);
        fill->addWidget(image_);
    } else {
        fill->addWidget(bookIcon(iconColor, clip_));
    }
}

void BookInformationCover::resizeEvent(QResizeEvent *)
{
    clip_->setGeometry(rect());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    clip_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

} // namespace library
