#include "reader/reader_tools_menu.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/panel_rows.h"

#include <QVBoxLayout>

namespace shell {

ReaderToolsMenu::ReaderToolsMenu(app::HalvoController &controller, const TessikTheme &theme,
                                 QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    redraw();
}

QCoro::Task<> ReaderToolsMenu::openReaderSettings(app::HalvoController &controller)
{
    QCoro::Task<bool> leaving = controller.back();
    co_await leaving;
    QCoro::Task<> opening = controller.overlay(QStringLiteral("other"));
    co_await opening;
}

QCoro::Task<> ReaderToolsMenu::openVocabularyPack(app::HalvoController &controller)
{
    QCoro::Task<bool> leaving = controller.back();
    co_await leaving;
    QCoro::Task<> opening = controller.openVocabularyPack();
    co_await opening;
}

void ReaderToolsMenu::build(QVBoxLayout *column)
{
    TapRow *settings = iconTextRow(
        QStringLiteral("Settings2"), 20, QStringLiteral("Reader settings"), {},
        [&controller = controller_] { startAction(controller, openReaderSettings(controller)); },
        theme_);
    settings->setObjectName(QStringLiteral("reader-tools-settings"));
    column->addWidget(settings);
    if (controller_.personalBuild()) {
        TapRow *pack = iconTextRow(
            QStringLiteral("BookOpen"), 20, QStringLiteral("Vocabulary pack"), {},
            [&controller = controller_] {
                startAction(controller, openVocabularyPack(controller));
            },
            theme_);
        pack->setObjectName(QStringLiteral("reader-tools-vocabulary-pack"));
        column->addWidget(pack);
    }
}

} // namespace shell
