#include "file_panel_plugin.h"

#include <QFileDialog>

namespace {

void showPanel(QFileDialog *dialog, channels::FilePanels::Answer answer)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, answer = std::move(answer)](int result) {
                         const QStringList chosen = dialog->selectedFiles();
                         if (result == QDialog::Accepted && !chosen.isEmpty())
                             answer(chosen.first());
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
    auto *dialog = new QFileDialog(window_, title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    showPanel(dialog, std::move(answer));
}
