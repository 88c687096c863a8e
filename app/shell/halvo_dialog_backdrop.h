#pragma once

#include <QWidget>

#include <functional>

namespace app {
class HalvoController;
}

namespace shell {

// On this platform: a Qt widget laid under an overlay page.
// The layer under one overlay panel: it catches taps outside the panel and, when its overlay is
// the topmost dimming one of the stack, tints what lies below. It follows the controller itself,
// so the dimming moves as soon as overlays are pushed or popped.
class HalvoDialogBackdrop : public QWidget
{
    Q_OBJECT

public:
    HalvoDialogBackdrop(app::HalvoController &controller, int index, std::function<void()> onTap,
                        QWidget *parent = nullptr);

    bool dimming() const { return dimming_; }
    // The tint painted while dimming: black at 60 % in a dark theme, 27 % in a light one.
    QColor tint() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void follow();

    app::HalvoController &controller_;
    int index_;
    std::function<void()> onTap_;
    bool dimming_ = false;
    bool pressed_ = false;
};

} // namespace shell
