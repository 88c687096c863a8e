#include "shell/reader_app.h"

#include "core/completer.h"
#include "core/halvo_controller.h"
#include "core/json_values.h"
#include "core/reader_bridge.h"
#include "core/reader_transport.h"
#include "detach.h"
#include "library/selected_book_cover.h"
#include "ui/plain_text.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace app {

namespace {

// Replaces whatever the frame shows by `content`.
void show(QWidget *frame, QWidget *content)
{
    QLayout *layout = frame->layout();
    if (!layout)
        layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    layout->addWidget(content);
}

} // namespace

QWidget *createStartFailurePage(const QString &failure, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("start-failure"));
    auto *layout = new QVBoxLayout(page);
    // The failure may quote a path or a page's text.
    QLabel *text =
        shell::plainLabel(QStringLiteral("Reader prototype could not start: ") + failure, page);
    text->setObjectName(QStringLiteral("start-failure-text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    return page;
}

HalvoController *createWorkspaceController(ReaderTransport *transport,
                                           HalvoControllerOptions options,
                                           std::shared_ptr<Scheduler> scheduler, QObject *parent)
{
    auto *bridge = new ReaderBridge(transport, std::move(scheduler));
    options.readCover = selectedBookCover;
    auto *controller = new HalvoController(bridge, std::move(options), parent);
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, controller,
                     [controller](Qt::ApplicationState state) {
                         if (const auto mapped = appLifecycleStateOf(state))
                             controller->didChangeAppLifecycleState(*mapped);
                     });
    return controller;
}

namespace {

// Awaits the start-up and settles `done` when it ends, failed or not; its failure goes on to
// whoever awaits this.
QCoro::Task<> settleWhenDone(QCoro::Task<> startUp, Completer<bool> done)
{
    try {
        co_await startUp;
    } catch (...) {
        done.complete(true);
        throw;
    }
    done.complete(true);
}

} // namespace

QCoro::Task<> runReaderApp(HalvoController *controller, QWidget *frame, RootViewFactory mount)
{
    QPointer<QWidget> held(frame);
    held->setUpdatesEnabled(false);
    std::exception_ptr failure;
    try {
        // The screens are built once the page runs its scripts: until then the web engine needs
        // the window's thread to start the page's renderer, and from then on the page reads and
        // runs its modules on its own, which takes longer than building the screens. A start-up
        // that ends first (it failed) has them built at once, to show why.
        const Completer<bool> due;
        QCoro::Task<> watching = settleWhenDone(controller->initialize(), due);
        controller->bridge->transport().whenPageRuns([due] { due.complete(true); });
        co_await due.settled();
        if (held) {
            show(held, mount(controller, held));
            // The screens read the controller until they are gone, their destructors too (a
            // deck still open closes its session through it). A frame deletes its children in
            // the order they came: the controller, made before its screens, moves behind them.
            controller->setParent(nullptr);
            controller->setParent(held);
        }
        co_await watching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (held)
        held->setUpdatesEnabled(true);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<HalvoController *> startReaderApp(QWidget *frame, TransportFactory createTransport,
                                              RootViewFactory mount,
                                              std::shared_ptr<Scheduler> scheduler)
{
    QPointer<QWidget> held(frame);
    std::exception_ptr failure;
    HalvoController *controller = nullptr;
    try {
        ReaderTransport *transport = co_await createTransport();
        if (!held) {
            delete transport;
            co_return nullptr;
        }
        controller = createWorkspaceController(transport, {}, std::move(scheduler), frame);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (held)
            show(held, createStartFailurePage(failureText(failure)));
        co_return nullptr;
    }
    QPointer<HalvoController> shown(controller);
    channels::detach(runReaderApp(controller, frame, std::move(mount)),
                     [shown](const QString &text) {
                         if (shown)
                             shown->_failed(text);
                     });
    co_return controller;
}

} // namespace app
