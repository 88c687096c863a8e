#pragma once

#include <QFileDialog>

#include <optional>
#include <vector>

// The open panel for a folder. The panel lists names as text, so a byte of a name that is no
// UTF-8 reaches it as U+FFFD and the path it shows names no folder on disk. Such a path is
// matched, one name at a time, to the folder that shows the same, and that folder's exact path
// is the choice; when several show the same, the panel says so and stays open.
class FolderPanel : public QFileDialog
{
    Q_OBJECT

public:
    FolderPanel(QWidget *parent, const QString &title);

    // The folders whose paths show as `shown`, byte for byte (at most two are looked for:
    // one is the choice, two cannot be told apart).
    static std::vector<QString> foldersShownAs(const QString &shown);

    // The chosen folder, byte for byte; "" when none was chosen.
    QString chosen() const;

    void accept() override;

private:
    std::optional<QString> exact_;
};
