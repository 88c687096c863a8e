#include "file_panel_plugin.h"

#include "folder_panel.h"

#include <QFileDialog>

#include <functional>

namespace {

// `chosen`: what the panel chose once accepted; its first selected file unless given.
void showPanel(QFileDialog *dialog, channels::FilePanels::Answer answer,
               std::function<QString()> chosen = {})
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    if (!chosen) {
        chosen = [dialog] {
            const QStringList selected = dialog->selectedFiles();
            return selected.isEmpty() ? QString() : selected.first();
        };
    }
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [answer = std::move(answer), chosen = std::move(chosen)](int result) {
                         const QString path = chosen();
                         if (result == QDialog::Accepted && !path.isEmpty())
                             answer(path);
                         else
                             answer(std::nullopt);
                     });
    dialog->open();
}

} // namespace

FilePanelPlugin::FilePanelPlugin(QWidget *window)
    : window_(window)
{}

void FilePanelPlugin::openFile(const QString &title, const QStringList &nameFilters, Answer answer)
{
    auto *dialog = new QFileDialog(window_, title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!nameFilters.isEmpty())
        dialog->setNameFilters(nameFilters);
    showPanel(dialog, std::move(answer));
}

void FilePanelPlugin::saveFile(const QString &title, const QString &suggestedName,
                               const QStringList &nameFilters, Answer answer)
{
    auto *dialog = new QFileDialog(window_, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    if (!nameFilters.isEmpty())
        dialog->setNameFilters(nameFilters);
    showPanel(dialog, std::move(answer));
}

void FilePanelPlugin::openFolder(const QString &title, Answer answer)
{
    auto *panel = new FolderPanel(window_, title);
    showPanel(panel, std::move(answer), [panel] { return panel->chosen(); });
}
