#include "screenshot_hook.h"

#include "start_up_outcome.h"

#include <QApplication>
#include <QImage>
#include <QSet>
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

// What the picture shows of a first start: the empty library's welcome, its heading drawn (more
// than one colour where the heading lies).
QString shownIn(const QWidget *window, const QImage &picture)
{
    const auto *heading = window->findChild<QWidget *>(QStringLiteral("library-welcome-heading"));
    if (!heading || !heading->isVisible())
        return QStringLiteral("no welcome");
    const qreal scale = picture.devicePixelRatio();
    const QRect area(heading->mapTo(window, QPoint(0, 0)) * scale, heading->size() * scale);
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom() && y < picture.height(); ++y) {
        for (int x = area.left(); x <= area.right() && x < picture.width(); ++x)
            colours.insert(picture.pixel(x, y));
    }
    return colours.size() > 1 ? QStringLiteral("the welcome heading")
                              : QStringLiteral("an empty welcome heading");
}

void capture(QWidget *window, const QString &path, const QString &outcome)
{
    const QImage picture = window->grab().toImage();
    const bool saved = picture.save(path);
    std::printf("tessik-test-hook: start-up %s; screenshot %s; it shows %s\n", qPrintable(outcome),
                saved ? "written" : "not written", qPrintable(shownIn(window, picture)));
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
