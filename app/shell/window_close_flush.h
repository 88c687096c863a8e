#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace app {
class HalvoController;
}

namespace shell {

// Closing the window while a book is open first lets the reader page finish writing the reading
// position, for a bounded time: the page turned just before closing is not lost.
class WindowCloseFlush : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLongestWaitMs = 2000;

    WindowCloseFlush(app::HalvoController &controller, QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Stage { Open, Flushing, Done };

    void finish();

    // Gone with its workspace when the account root replaces it; the window then closes freely.
    QPointer<app::HalvoController> controller_;
    QPointer<QWidget> window_;
    Stage stage_ = Stage::Open;
};

} // namespace shell
