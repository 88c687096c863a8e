#include "folder_panel.h"

#include "file_io.h"
#include "path_bytes.h"
#include "reader_file_error.h"

#include <QMessageBox>

#include <sys/stat.h>

namespace {

bool isFolder(const QString &path)
{
    try {
        return S_ISDIR(fileio::statOf(path).st_mode);
    } catch (const ReaderFileError &) {
        return false;
    }
}

// The folders in `parents` holding a folder that shows as `name`.
std::vector<QString> foldersNamed(const std::vector<QString> &parents, const QString &name)
{
    std::vector<QString> found;
    for (const QString &parent : parents) {
        QStringList names;
        try {
            names = fileio::list(parent.isEmpty() ? QStringLiteral("/") : parent);
        } catch (const ReaderFileError &) {
            continue;
        }
        for (const QString &each : names) {
            const QString path = parent + QLatin1Char('/') + each;
            if (pathbytes::shown(each) == name && isFolder(path))
                found.push_back(path);
            if (found.size() > 1)
                return found;
        }
    }
    return found;
}

} // namespace

FolderPanel::FolderPanel(QWidget *parent, const QString &title)
    : QFileDialog(parent, title)
{
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
}

std::vector<QString> FolderPanel::foldersShownAs(const QString &shown)
{
    std::vector<QString> found{QString()};
    for (const QString &name : shown.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A name without U+FFFD is its own bytes; only the others are looked for.
        if (!name.contains(QChar::ReplacementCharacter)) {
            for (QString &path : found)
                path += QLatin1Char('/') + name;
            continue;
        }
        found = foldersNamed(found, name);
        if (found.empty())
            return found;
    }
    std::erase_if(found, [](const QString &path) { return !isFolder(path); });
    return found;
}

QString FolderPanel::chosen() const
{
    if (exact_)
        return *exact_;
    const QStringList selected = selectedFiles();
    return selected.isEmpty() ? QString() : selected.first();
}

void FolderPanel::accept()
{
    const QStringList selected = selectedFiles();
    const QString shown = selected.isEmpty() ? QString() : selected.first();
    const std::vector<QString> folders = shown.contains(QChar::ReplacementCharacter)
                                             ? foldersShownAs(shown)
                                             : std::vector<QString>();
    if (folders.size() == 1) {
        exact_ = folders.front();
        QDialog::accept();
        return;
    }
    if (folders.empty()) {
        QFileDialog::accept();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                tr("Several folders here show as \u201C%1\u201D. Rename one of "
                                   "them to choose it.")
                                    .arg(shown.section(QLatin1Char('/'), -1)),
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("folder-panel-ambiguous"));
    box->open();
}
