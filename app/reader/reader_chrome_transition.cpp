#include "reader/reader_chrome_transition.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

namespace reader {

ReaderChromeTransition::ReaderChromeTransition(bool top, QWidget *child, QWidget *parent,
                                               bool reducedMotion)
    : QWidget(parent)
    , top_(top)
    , reduced_(reducedMotion)
    , child_(child)
    , fade_(new QGraphicsOpacityEffect(this))
    , slideAnimation_(new QVariantAnimation(this))
    , fadeAnimation_(new QVariantAnimation(this))
{
    setObjectName(top ? QStringLiteral("reader-chrome-top")
                      : QStringLiteral("reader-chrome-bottom"));
    child_->setParent(this);
    fade_->setOpacity(1.0);
    child_->setGraphicsEffect(fade_);
    for (QVariantAnimation *animation : {slideAnimation_, fadeAnimation_})
        animation->setEasingCurve(QEasingCurve::InOutCubic);
    slideAnimation_->setDuration(slideMs());
    fadeAnimation_->setDuration(fadeMs());
    connect(slideAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setSlide(value.toReal()); });
    connect(fadeAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { fade_->setOpacity(value.toReal()); });
    connect(slideAnimation_, &QVariantAnimation::finished, this, &ReaderChromeTransition::settle);
    child_->show();
}

int ReaderChromeTransition::slideMs() const
{
    return reduced_ ? 0 : kSlideMs;
}

int ReaderChromeTransition::fadeMs() const
{
    return reduced_ ? 0 : kFadeMs;
}

qreal ReaderChromeTransition::opacity() const
{
    return fade_->opacity();
}

void ReaderChromeTransition::setShown(bool shown)
{
    if (shown == shown_)
        return;
    shown_ = shown;
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    if (!shown && child_->isAncestorOf(QWidget::focusWidget()))
        QWidget::focusWidget()->clearFocus();
    const qreal slideTarget = shown ? 0.0 : 1.0;
    const qreal fadeTarget = shown ? 1.0 : 0.0;
    slideAnimation_->stop();
    fadeAnimation_->stop();
    if (reduced_) {
        setSlide(slideTarget);
        fade_->setOpacity(fadeTarget);
        settle();
        return;
    }
    // A shown bar is visible from the first frame of its return.
    child_->show();
    slideAnimation_->setStartValue(slide_);
    slideAnimation_->setEndValue(slideTarget);
    slideAnimation_->start();
    fadeAnimation_->setStartValue(fade_->opacity());
    fadeAnimation_->setEndValue(fadeTarget);
    fadeAnimation_->start();
}

void ReaderChromeTransition::settle()
{
    // Hiding the bar at rest takes it out of the focus chain and the accessibility tree.
    child_->setVisible(shown_);
}

void ReaderChromeTransition::setSlide(qreal value)
{
    slide_ = value;
    placeChild();
}

void ReaderChromeTransition::placeChild()
{
    const qreal travel = (top_ ? -kTopTravel : kBottomTravel) * height() * slide_;
    child_->setGeometry(0, qRound(travel), width(), height());
}

void ReaderChromeTransition::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChild();
}

} // namespace reader
