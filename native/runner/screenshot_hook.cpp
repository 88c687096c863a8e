#include "screenshot_hook.h"

#include "halvo_controller.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int kPollMs = 200;
// The web view paints a moment after start-up releases the first frame.
constexpr int kPaintMs = 1500;

// How start-up ended, or an empty text while it runs.
QString startUpOutcome(const QWidget *window)
{
    if (const auto *failure = window->findChild<QLabel *>(QStringLiteral("start-failure-text")))
        return QStringLiteral("failed: ") + failure->text();
    const auto *controller = window->findChild<app::HalvoController *>();
    if (!controller || controller->initializing)
        return {};
    if (controller->lastError)
        return QStringLiteral("failed: ") + *controller->lastError;
    return QStringLiteral("ready");
}

void capture(QWidget *window, const QString &path, const QString &outcome)
{
    const bool saved = window->grab().save(path);
    std::printf("tessik-test-hook: start-up %s; screenshot %s\n", qPrintable(outcome),
                saved ? "written" : "not written");
    std::fflush(stdout);
    QApplication::exit(saved ? 0 : 1);
}

} // namespace

void armScreenshotHook(QWidget *window)
{
    const QString path = qEnvironmentVariable("TESSIK_SCREENSHOT");
    if (path.isEmpty())
        return;
    auto *poll = new QTimer(window);
    poll->setInterval(kPollMs);
    QObject::connect(poll, &QTimer::timeout, window, [window, poll, path] {
        const QString outcome = startUpOutcome(window);
        if (outcome.isEmpty())
            return;
        poll->stop();
        QTimer::singleShot(kPaintMs, window,
                           [window, path, outcome] { capture(window, path, outcome); });
    });
    poll->start();
}
