#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace app {

// The platform functions that the font picker is built with: the open panel for several font
// files, the folder panel and the application-support folder. Tests give their own.
struct FontPickerPanels
{
    // The chosen files in the panel's order; empty when the user cancelled.
    using FilesAnswer = std::function<void(QStringList)>;
    // The chosen folder, or nothing when the user cancelled.
    using FolderAnswer = std::function<void(std::optional<QString>)>;

    std::function<void(FilesAnswer)> openFonts;
    std::function<void(FolderAnswer)> chooseFolder;
    std::function<QString()> applicationSupport;

    // Non-blocking, window-modal file dialogs on `window`, and the application's own folder.
    static FontPickerPanels dialogs(QWidget *window);
};

} // namespace app
