#include "app_dialog_panel.h"

#include "controller_action.h"
#include "halvo_controller.h"
#include "library_controls.h"
#include "plain_text.h"
#include "tap_row.h"
#include "tessik_icon.h"
#include "theme_style.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace shell {

AppDialogPanel::AppDialogPanel(app::HalvoController &controller, QString name,
                               const TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
    , name_(std::move(name))
{
    redraw();
}

const QList<QPair<QString, QString>> &AppDialogPanel::readingStatuses()
{
    static const QList<QPair<QString, QString>> statuses{
        {"all", "All"}, {"read", "Read"}, {"unread", "Unread"}};
    return statuses;
}

QCoro::Task<> AppDialogPanel::sortBy(app::HalvoController &controller, QString key)
{
    controller.librarySort = key;
    QCoro::Task<> refreshed = controller.refreshLibrary(0);
    co_await refreshed;
    QCoro::Task<bool> closed = controller.back();
    co_await closed;
}

void AppDialogPanel::build(QVBoxLayout *column)
{
    if (name_ == QLatin1String("library-sort"))
        buildSortMenu(column);
    else if (name_ == QLatin1String("library-filter"))
        buildFilterMenu(column);
}

void AppDialogPanel::buildSortMenu(QVBoxLayout *column)
{
    for (const auto &[key, label] : library::librarySortKeys()) {
        auto *row = new TapRow([&controller = controller_, key = key] {
            startAction(controller, sortBy(controller, key));
        });
        row->setObjectName(QStringLiteral("library-sort-") + key);
        row->setAccessibleName(label);
        row->setMinimumHeight(36);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(10, 0, 10, 0);
        QLabel *text = plainLabel(label, row);
        applyTextStyle(text, TextRole::BodyMedium, theme_);
        line->addWidget(text, 1);
        if (controller_.librarySort == key) {
            auto *check =
                new TessikIcon(QStringLiteral("Check"), std::nullopt, theme_.scheme.onSurface, row);
            check->setObjectName(QStringLiteral("library-sort-check"));
            line->addWidget(check);
        }
        column->addWidget(row);
    }
}

void AppDialogPanel::buildFilterMenu(QVBoxLayout *column)
{
    auto refresh = [&controller = controller_] {
        startAction(controller, controller.refreshLibrary(0));
    };
    const bool withAudio = controller_.libraryWithAudio;
    for (const auto &[key, label] : readingStatuses()) {
        const bool checked = key == QLatin1String("all")
                                 ? controller_.libraryReadingStatus == key && !withAudio
                                 : controller_.libraryReadingStatus == key;
        // Either way a status row is toggled, it becomes the one chosen.
        column->addWidget(
            checkRow(key, label, checked, [&controller = controller_, key = key, refresh](bool) {
                controller.libraryReadingStatus = key;
                if (key == QLatin1String("all"))
                    controller.libraryWithAudio = false;
                refresh();
            }));
    }
    column->addWidget(checkRow(QStringLiteral("audio"), QStringLiteral("With audio"), withAudio,
                               [&controller = controller_, refresh](bool next) {
                                   controller.libraryWithAudio = next;
                                   refresh();
                               }));
}

QWidget *AppDialogPanel::checkRow(const QString &key, const QString &label, bool checked,
                                  std::function<void(bool)> toggled)
{
    auto *row = new TapRow([toggled, checked] { toggled(!checked); });
    row->setObjectName(QStringLiteral("library-filter-") + key);
    row->setAccessibleName(label);
    row->setMinimumHeight(40);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(10, 0, 10, 0);
    line->setSpacing(12);
    auto *box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("library-filter-check-") + key);
    box->setChecked(checked);
    box->setAccessibleName(label);
    connect(box, &QCheckBox::clicked, row, [toggled](bool next) { toggled(next); });
    line->addWidget(box);
    QLabel *text = plainLabel(label, row);
    applyTextStyle(text, TextRole::BodyMedium, theme_);
    line->addWidget(text, 1);
    return row;
}

} // namespace shell
