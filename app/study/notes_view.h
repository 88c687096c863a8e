#pragma once

#include "ui/controller_panel.h"
#include "ui/rounded_box.h"
#include "ui/tessik_theme.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace app {
class HalvoController;
}

namespace shell {
class SearchInput;
}

namespace study {

// The colours of the Highlights tab's cards and colour chips; they differ from the reader's.
const QList<std::pair<QString, QColor>> &appHighlightColors();
std::optional<QColor> appHighlightColor(const QString &category);

// The text of the Highlights tab's status line. Shown while a page loads; after a load that
// failed (the page no longer matching the filters) it stays empty rather than claiming to load.
QString notesStatusLine(const app::HalvoController &controller, bool narrow);

// One highlight of the Highlights tab: passage, note, definition and book, with "Open passage"
// and "Edit note" when the highlight can be opened in its book. `openDefinitions` holds the ids
// of the highlights whose definition is shown in full; the card adds and removes its own.
class AppHighlightCard : public shell::RoundedBox
{
    Q_OBJECT

public:
    AppHighlightCard(app::HalvoController &controller, QJsonObject item, bool narrow,
                     QSet<QString> &openDefinitions, const shell::TessikTheme &theme,
                     QWidget *parent = nullptr);

    static bool canOpen(const QJsonObject &item);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void open(bool edit);

    app::HalvoController &controller_;
    QJsonObject item_;
    bool openingEnabled_ = false;
};

// The page of the home shell's tab "notes": the highlights of every book, one page at a time,
// filtered by a search, a book and a colour. The filters and the page live in the controller.
class NotesView : public QWidget
{
    Q_OBJECT

public:
    NotesView(app::HalvoController &controller, const shell::TessikTheme &theme,
              QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class Filters;
    class List;

    // What only a rebuild changes: the width class (0 narrow, 1 between, 2 wide) and whether
    // the filters fit side by side.
    struct Shape
    {
        int widthClass = -1;
        bool filtersSideBySide = false;
        // 14-point text scaled above 18: the search box and the study button are stacked.
        bool largeText = false;
        bool operator==(const Shape &) const = default;
    };

    void build();
    void refresh();
    Shape shape() const;
    // Fits the header to the current size, rebuilding once the shape changed.
    void fitToSize();
    qreal headerLimit() const;
    int searchLimit() const;

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    QPushButton *study_ = nullptr;
    QLabel *status_ = nullptr;
    QWidget *header_ = nullptr;
    QWidget *search_ = nullptr;
    Shape built_;
    bool rebuildQueued_ = false;
    // The list's scroll position per page and filters, kept while the view lives.
    QHash<QString, int> scrollPositions_;
    // The highlights whose definition is open in full, while they stay listed.
    QSet<QString> openDefinitions_;
};

} // namespace study
