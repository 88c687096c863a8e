#pragma once

#include "ui/tessik_theme.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace app {
class HalvoController;
}

namespace shell {

// The narration speed: the rate, a slider with minus and plus steps of 0.1 and five presets.
// Built once and brought up to date on every notification, so the slider is never rebuilt
// under a drag. Each change is sent as "audio.rate" without waiting for it.
class PlaybackSpeedPanel : public QWidget
{
    Q_OBJECT

public:
    static inline const QList<double> kPresets{0.8, 1.0, 1.2, 1.5, 2.0};

    PlaybackSpeedPanel(app::HalvoController &controller, const TessikTheme &theme,
                       QWidget *parent = nullptr);

    // The rate shown, from the controller's narration state.
    double rate() const;

private:
    void refresh();
    void send(double rate);
    QToolButton *stepButton(const QString &icon, const QString &tooltip, const QString &key,
                            double step);

    app::HalvoController &controller_;
    TessikTheme theme_;
    QLabel *rateLabel_;
    QLabel *description_;
    QToolButton *minus_ = nullptr;
    QToolButton *plus_ = nullptr;
    QSlider *slider_;
    QList<QPushButton *> presets_;
};

} // namespace shell
