#include "platform/fonts/font_picker_panels.h"

#include "platform/host/reader_folders.h"

#include <QFileDialog>
#include <QFileInfo>

namespace app {

namespace {

// Shows `dialog` without blocking and hands its selection to `answer` once it closes.
void showPanel(QFileDialog *dialog, std::function<void(QStringList)> answer)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(
        dialog, &QFileDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
            answer(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
        });
    dialog->open();
}

// The folder fonts were last chosen from: "other styles in this folder" starts the folder panel
// there. One for the application, like the panel's own history.
QString &lastFontFolder()
{
    static QString folder;
    return folder;
}

} // namespace

FontPickerPanels FontPickerPanels::dialogs(QWidget *window)
{
    QPointer<QWidget> parent(window);
    FontPickerPanels panels;
    panels.openFonts = [parent](FilesAnswer answer) {
        auto *dialog = new QFileDialog(parent, QObject::tr("Choose Fonts"));
        dialog->setObjectName(QStringLiteral("fontPickerOpenPanel"));
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setNameFilter(QObject::tr("Fonts (*.ttf *.otf *.TTF *.OTF)"));
        showPanel(dialog, [answer = std::move(answer)](const QStringList &chosen) {
            if (!chosen.isEmpty())
                lastFontFolder() = QFileInfo(chosen.first()).absolutePath();
            answer(chosen);
        });
    };
    panels.chooseFolder = [parent](FolderAnswer answer) {
        auto *dialog = new QFileDialog(parent, QObject::tr("Choose a Font Folder"));
        dialog->setObjectName(QStringLiteral("fontPickerFolderPanel"));
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        if (!lastFontFolder().isEmpty())
            dialog->setDirectory(lastFontFolder());
        showPanel(dialog, [answer = std::move(answer)](const QStringList &chosen) {
            answer(chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen.first()));
        });
    };
    panels.applicationSupport = [] { return ReaderFolders::applicationSupport(); };
    return panels;
}

} // namespace app
