#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace app {
class HalvoController;
}

namespace shell {

// Closing the window while a book is open first lets the reader page finish writing the reading
// position and the highlight changes under way, for a bounded time: the page turned or the note
// saved just before closing is not lost. The bound is generous because the wait ends as soon as
// the writes do: on a busy machine a write can take seconds, and losing it costs more.
class WindowCloseFlush : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLongestWaitMs = 10000;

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
