#pragma once

#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QObject>
#include <QString>

#include <optional>

class QWidget;

namespace app {
class HalvoController;
}

namespace shell {

// The linked book folders of the settings page: the list the runtime last answered, a way to
// link another folder, reread the list or remove one. Kept apart from the page, which is drawn
// afresh on every change, so that a request under way and its answer outlive each drawing.
class BookFolders : public QObject
{
    Q_OBJECT

public:
    static inline const QString kFailed = QStringLiteral(
        "Book folders could not be opened. Existing folders and books have been kept.");

    BookFolders(app::HalvoController &controller, QObject *parent = nullptr);

    // Reads the list again, or first lets the reader choose a folder to link (`pick`).
    QCoro::Task<> load(bool pick = false);
    // The rows of the section as they stand now.
    QWidget *view(const TessikTheme &theme);

    QJsonArray folders;
    bool loading = true;
    std::optional<QString> errorText;

signals:
    void updated();

private:
    void changed();
    QWidget *row(const QJsonObject &folder, const TessikTheme &theme);

    app::HalvoController &controller_;
    bool removeFolderOpen_ = false;
};

} // namespace shell
