#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace app {

class HalvoController;
struct HalvoControllerOptions;
class ReaderTransport;
class Scheduler;

// Builds the application's root view around a controller (the screens' root, mounted whole).
using RootViewFactory = std::function<QWidget *(HalvoController *controller, QWidget *parent)>;
// Starts the page host of the local workspace; fails when it cannot start.
using TransportFactory = std::function<QCoro::Task<ReaderTransport *>()>;

// Mounts the application around `controller` inside `frame` and runs its start-up. The frame
// draws nothing until start-up has ended (or failed), so the first frame shows the loaded state.
// A start-up failure is passed on after the frame is released.
QCoro::Task<> runReaderApp(HalvoController *controller, QWidget *frame, RootViewFactory mount);

// The local workspace's start: page host, reader bridge, controller, then runReaderApp. When the
// page host cannot start, the frame shows only the start failure page and no controller is
// built. Answers the controller (owned by the frame), or null after a failure.
QCoro::Task<HalvoController *> startReaderApp(QWidget *frame, TransportFactory createTransport,
                                              RootViewFactory mount,
                                              std::shared_ptr<Scheduler> scheduler = {});

// The controller of one workspace over its page host, as every workspace of the application has
// it: book covers read from the page, and the application's active state followed.
HalvoController *createWorkspaceController(ReaderTransport *transport,
                                           HalvoControllerOptions options,
                                           std::shared_ptr<Scheduler> scheduler, QObject *parent);

// The plain page shown when the application could not start.
QWidget *createStartFailurePage(const QString &failure, QWidget *parent = nullptr);

} // namespace app
