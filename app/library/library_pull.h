#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace library {

// Pull to refresh: the page's body dragged down from its top (by the mouse, or a finger the
// system turns into one) past a set distance runs an action when let go. It watches the whole
// application, as the press lands on whatever book or list row lies under it.
class LibraryPull : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPullDistance = 80;

    // `enabled`: whether a pull may start now; `onPulled`: what a finished pull runs.
    LibraryPull(std::function<bool()> enabled, std::function<void()> onPulled,
                QObject *parent = nullptr);
    ~LibraryPull() override;

    // The body pulls are taken on; it changes whenever the page rebuilds its body.
    void setBody(QWidget *body) { body_ = body; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool startsPull(QObject *watched) const;

    std::function<bool()> enabled_;
    std::function<void()> onPulled_;
    QPointer<QWidget> body_;
    bool pressed_ = false;
    bool armed_ = false;
    QPoint pressedAt_;
};

} // namespace library
