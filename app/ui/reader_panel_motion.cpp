#include "ui/reader_panel_motion.h"

#include "ui/reader_panel_surface.h"
#include "ui/reader_side_dismiss.h"

#include <QVariantAnimation>

namespace shell {

ReaderPanelMotion::ReaderPanelMotion(QString name, ReaderPanelSurface *surface, bool reduced)
    : QObject(surface)
    , name_(std::move(name))
    , surface_(surface)
    , reduced_(reduced)
    , animation_(new QVariantAnimation(this))
{
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(durationMs());
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { apply(value.toReal()); });
    surface_->setPlacement([motion = QPointer(this)](const QRect &rest) {
        return motion ? motion->shownAt(rest) : rest;
    });
}

int ReaderPanelMotion::durationMs() const
{
    return PanelMotion::transitionMs(name_, reduced_);
}

void ReaderPanelMotion::open()
{
    closing_ = false;
    if (durationMs() == 0) {
        apply(1.0);
        return;
    }
    animation_->setDirection(QAbstractAnimation::Forward);
    apply(0.0);
    animation_->start();
}

void ReaderPanelMotion::close(std::function<void()> done)
{
    closing_ = true;
    if (surface_)
        surface_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (durationMs() == 0) {
        apply(0.0);
        done();
        return;
    }
    connect(animation_, &QVariantAnimation::finished, this, [done = std::move(done)] { done(); });
    animation_->setDirection(QAbstractAnimation::Backward);
    if (animation_->state() != QAbstractAnimation::Running)
        animation_->start();
}

void ReaderPanelMotion::apply(qreal animationValue)
{
    t_ = PanelMotion::progress(animationValue, closing_, reduced_);
    if (!surface_)
        return;
    surface_->place();
    placed()->setVisible(PanelMotion::opacity(t_, reduced_) > 0);
}

QWidget *ReaderPanelMotion::placed() const
{
    return surface_->sideDismiss() ? static_cast<QWidget *>(surface_->sideDismiss())
                                   : surface_->frame();
}

QRect ReaderPanelMotion::shownAt(const QRect &rest) const
{
    if (readerSheet(name_)) {
        const QPointF offset = PanelMotion::sheetOffset(name_) * (1 - t_);
        return rest.translated(offset.toPoint());
    }
    const qreal scale = PanelMotion::dialogScale(t_);
    QRect shown = QRectF(QPointF(0, 0), QSizeF(rest.size()) * scale).toRect();
    shown.moveCenter(rest.center());
    return shown;
}

} // namespace shell
