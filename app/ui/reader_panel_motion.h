#pragma once

#include "ui/panel_motion.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QVariantAnimation;
class QWidget;

namespace shell {

class ReaderPanelSurface;

// Brings one overlay panel in and out: reader sheets slide in from their side, every other panel
// grows from 95 % about its centre. 200 ms for sheets, 100 ms otherwise, 0 with reduced motion.
class ReaderPanelMotion : public QObject
{
    Q_OBJECT

public:
    ReaderPanelMotion(QString name, ReaderPanelSurface *surface,
                      bool reduced = animationsDisabled());

    void open();
    // Runs the motion backwards, then calls `done` (at once with reduced motion).
    void close(std::function<void()> done);

    int durationMs() const;
    bool closing() const { return closing_; }
    // Progress of the panel: 0 hidden, 1 at rest.
    qreal progress() const { return t_; }

private:
    void apply(qreal animationValue);
    QWidget *placed() const;
    // Where the panel is shown at the current progress, given where it rests.
    QRect shownAt(const QRect &rest) const;

    QString name_;
    QPointer<ReaderPanelSurface> surface_;
    bool reduced_;
    QVariantAnimation *animation_;
    bool closing_ = false;
    qreal t_ = 0;
};

} // namespace shell
