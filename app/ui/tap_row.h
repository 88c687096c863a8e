#pragma once

#include <QWidget>

#include <functional>

namespace shell {

// A row that acts when tapped (a press and release inside it); its children stay plain content.
// Without an action it is shown but does not react.
class TapRow : public QWidget
{
    Q_OBJECT

public:
    using Action = std::function<void()>;

    explicit TapRow(Action action, QWidget *parent = nullptr);

    bool tappable() const { return static_cast<bool>(action_); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    Action action_;
    bool pressed_ = false;
};

} // namespace shell
