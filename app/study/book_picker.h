#pragma once

#include "ui/controller_panel.h"
#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace app {
class HalvoController;
}

namespace shell {
class SearchInput;
}

namespace study {

// Chooses the book whose highlights (notes mode) or vocabulary (words mode) a tab lists: a
// search over the books of the current page, "All books" first. Embedded in the Highlights tab,
// or the body of the overlays "notes-book" and "words-book".
class BookPicker : public QWidget
{
    Q_OBJECT

public:
    BookPicker(app::HalvoController &controller, bool words, bool embedded,
               const shell::TessikTheme &theme, QWidget *parent = nullptr);

    // Whether a book passes the search: its title, a space and its author, lower-cased, hold the
    // lower-cased search text.
    static bool passes(const QJsonObject &book, const QString &search);
    static QCoro::Task<> choose(app::HalvoController &controller, bool words, bool embedded,
                                QString id);

private:
    class Rows;

    Rows *rows_;
};

} // namespace study
