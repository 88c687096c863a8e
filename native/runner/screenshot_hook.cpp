#include "screenshot_hook.h"

#include "start_up_outcome.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int kPollMs = 200;
// The web view paints a moment after start-up releases the first frame.
constexpr int kPaintMs = 1500;

// How start-up ended, or an empty text while it runs.
QString describedOutcome(const QWidget *window)
{
    const std::optional<QString> outcome = startUpOutcome(window);
    if (!outcome)
        return {};
    return outcome->isEmpty() ? QStringLiteral("ready") : QStringLiteral("failed: ") + *outcome;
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
        const QString outcome = describedOutcome(window);
        if (outcome.isEmpty())
            return;
        poll->stop();
        QTimer::singleShot(kPaintMs, window,
                           [window, path, outcome] { capture(window, path, outcome); });
    });
    poll->start();
}
