#include "library/bookshelf_picture.h"

#include <QPainter>

namespace library {

namespace {

QColor shade(bool dark, QColor darkColor, QColor lightColor)
{
    return dark ? darkColor : lightColor;
}

void book(QPainter &painter, const QRectF &rect, qreal degrees, const QColor &color)
{
    painter.save();
    painter.translate(rect.center());
    painter.rotate(degrees);
    painter.setBrush(color);
    painter.drawRoundedRect(
        QRectF(-rect.width() / 2, -rect.height() / 2, rect.width(), rect.height()), 5, 5);
    painter.restore();
}

} // namespace

BookshelfPicture::BookshelfPicture(bool dark, QWidget *parent)
    : QWidget(parent)
    , dark_(dark)
{
    setFixedSize(kSize);
    setAccessibleName({});
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BookshelfPicture::setDark(bool dark)
{
    if (dark == dark_)
        return;
    dark_ = dark;
    update();
}

void BookshelfPicture::paint(QPainter &painter, bool dark)
{
    const QColor accent = QColor::fromRgba(0xFF9ACBE0);
    const QColor band = QColor::fromRgba(0xFF52778A);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade(dark, QColor(32, 42, 50), QColor(233, 239, 243)));
    painter.drawEllipse(QPointF(96, 67), 67, 67);
    book(painter, QRectF(28, 47, 30, 75), -12,
         shade(dark, QColor(57, 86, 102), QColor(214, 230, 239)));
    book(painter, QRectF(62, 25, 39, 97), 0, accent);
    book(painter, QRectF(104, 44, 32, 78), 11,
         shade(dark, QColor(82, 119, 138), QColor(179, 200, 212)));
    painter.setBrush(band);
    painter.drawRoundedRect(QRectF(QPointF(68, 38), QPointF(94, 40)), 1, 1);
    painter.drawRoundedRect(QRectF(QPointF(68, 44), QPointF(94, 46)), 1, 1);
    painter.setBrush(shade(dark, QColor(167, 185, 199), QColor(82, 106, 123)));
    painter.drawRoundedRect(QRectF(QPointF(24, 124), QPointF(155, 128)), 2, 2);
    painter.setBrush(shade(dark, QColor(154, 203, 224), QColor(51, 112, 138)));
    painter.drawEllipse(QPointF(18.5, 35.5), 2.5, 2.5);
}

void BookshelfPicture::paintEvent(QPaintEvent *)
{
    ++paintCount_;
    QPainter painter(this);
    paint(painter, dark_);
}

} // namespace library
