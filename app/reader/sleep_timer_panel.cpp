#include "reader/sleep_timer_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/fitting_scroll_area.h"
#include "ui/plain_text.h"
#include "ui/tap_row.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

namespace shell {

namespace {

QString optionKey(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString::number(value.toInt());
}

} // namespace

const QList<SleepTimerPanel::Option> &SleepTimerPanel::options()
{
    static const QList<Option> list{
        {QStringLiteral("off"), QStringLiteral("Off")},
        {QStringLiteral("section"), QStringLiteral("End of section")},
        {5, QStringLiteral("5 Minutes")},
        {10, QStringLiteral("10 Minutes")},
        {15, QStringLiteral("15 Minutes")},
        {30, QStringLiteral("30 Minutes")},
        {45, QStringLiteral("45 Minutes")},
        {60, QStringLiteral("60 Minutes")},
    };
    return list;
}

SleepTimerPanel::SleepTimerPanel(app::HalvoController &controller, const TessikTheme &theme,
                                 QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    redraw();
}

QJsonValue SleepTimerPanel::current() const
{
    const QJsonValue option = controller_.audio()
                                  .value(QLatin1String("sleepTimer"))
                                  .toObject()
                                  .value(QLatin1String("option"));
    return option.isString() || option.isDouble() ? option : QJsonValue(QStringLiteral("off"));
}

void SleepTimerPanel::build(QVBoxLayout *column)
{
    auto *scroll = new FittingScrollArea;
    scroll->setObjectName(QStringLiteral("sleep-timer-options"));
    auto *rows = new QWidget;
    auto *layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QJsonValue chosen = current();
    for (const Option &option : options()) {
        app::HalvoController &controller = controller_;
        const QJsonValue value = option.value;
        auto *row = new TapRow(
            [&controller, value] { startAction(controller, choose(controller, value)); });
        row->setObjectName(QStringLiteral("sleep-timer-") + optionKey(value));
        row->setAccessibleName(option.label);
        const bool selected = value == chosen;
        row->setProperty("selected", selected);
        if (selected)
            row->setAccessibleDescription(QStringLiteral("Selected"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(12, 14, 12, 14);
        QLabel *title = plainLabel(option.label, row);
        applyTextStyle(title, TextRole::BodyLarge, theme_);
        line->addWidget(title, 1);
        if (selected)
            line->addWidget(new TessikIcon(QStringLiteral("Check"), 18, std::nullopt, row));
        layout->addWidget(row);
    }
    scroll->setWidget(rows);
    scroll->viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);
    column->addWidget(scroll);
}

QCoro::Task<> SleepTimerPanel::choose(app::HalvoController &controller, QJsonValue option)
{
    const app::LocationRef opening = controller.currentRef();
    // QStringLiteral cannot be used inside a coroutine with this compiler.
    QJsonObject args;
    args.insert(QString::fromLatin1("option"), option);
    const bool chosen = co_await controller.command(QString::fromLatin1("audio.sleepTimer"), args);
    if (chosen && !controller.detached && controller.currentRef() == opening)
        co_await controller.back();
}

} // namespace shell
