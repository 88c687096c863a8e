#pragma once

#include "ui/controller_panel.h"
#include "ui/tessik_theme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace app {
class HalvoController;
}

namespace shell {
class ContinuousPage;
class RecycledRows;
class FadingTapRow;
} // namespace shell

namespace study {

// "1 book" / "2 books", "1 entry" / "3 entries".
QString countLabel(qint64 count, const QString &one, const QString &many);

// One vocabulary entry: its term and counts, and, once expanded, its definition and books. A tap
// (or Return, Enter, Space) turns it over in place; the row's background fades in as it opens
// and out as it closes.
class VocabularyEntry : public QWidget
{
    Q_OBJECT

public:
    VocabularyEntry(QJsonObject entry, bool expanded, bool narrow, bool reducedMotion,
                    std::function<void(bool)> onToggled, const shell::TessikTheme &theme,
                    QWidget *parent = nullptr);

    bool expanded() const { return expanded_; }
    // The background of an open row; a closed one is the same colour, fully transparent.
    QColor openBackground() const;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void toggle();
    void buildSummary();
    void buildDetails();
    // A book's title and author share a line where the row is at least 600 wide and 14-point
    // text is scaled to at most 18.
    bool booksSideBySide() const;

    QJsonObject entry_;
    bool expanded_;
    bool narrow_;
    std::function<void(bool)> onToggled_;
    shell::TessikTheme theme_;
    bool reducedMotion_;
    shell::FadingTapRow *row_ = nullptr;
    QWidget *chevron_ = nullptr;
    QWidget *details_ = nullptr;
    bool detailsSideBySide_ = false;
};

// The page of the home shell's tab "words": every vocabulary entry over all books, loaded page
// by page as the list scrolls. Only the entries in view exist as widgets, so a long vocabulary
// costs what a screenful costs; an entry keeps its open state while it is out of view.
class WordsView : public QWidget
{
    Q_OBJECT

public:
    WordsView(app::HalvoController &controller, const shell::TessikTheme &theme,
              QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Header;

    void scheduleRefresh();
    void refresh();
    void showEmpty(bool noColors);
    void showEntries(const QJsonArray &items);
    QWidget *entryRow(qsizetype index);

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    bool reducedMotion_;
    QWidget *table_;
    QWidget *body_ = nullptr;
    shell::RecycledRows *rows_ = nullptr;
    shell::ContinuousPage *continuous_ = nullptr;
    QJsonArray items_;
    // Whether the rows were made for a narrow window, which leaves out the occurrence count.
    std::optional<bool> narrowRows_;
    QStringList shownKeys_;
    std::optional<bool> emptyShown_;
    // The entries shown expanded, by their normalized term: kept while the view lives.
    QSet<QString> expanded_;
    bool refreshQueued_ = false;
};

} // namespace study
