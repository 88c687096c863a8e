#pragma once

#include "controller_panel.h"
#include "tessik_theme.h"

#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace shell {
class ContinuousPage;
}

namespace study {

class AppendedRows;

// "1 book" / "2 books", "1 entry" / "3 entries".
QString countLabel(qint64 count, const QString &one, const QString &many);

// One vocabulary entry: its term and counts, and, once expanded, its definition and books. A tap
// turns it over in place, on a later turn so the row is never deleted inside its own tap.
class VocabularyEntry : public QWidget
{
    Q_OBJECT

public:
    VocabularyEntry(QJsonObject entry, bool expanded, bool narrow,
                    std::function<void(bool)> onToggled, const shell::TessikTheme &theme,
                    QWidget *parent = nullptr);

private:
    void build();

    QJsonObject entry_;
    bool expanded_;
    bool narrow_;
    std::function<void(bool)> onToggled_;
    shell::TessikTheme theme_;
};

// The page of the home shell's tab "words": every vocabulary entry over all books, loaded page
// by page as the list scrolls. A page appended below keeps the entries already shown, so a long
// vocabulary is never drawn again whole.
class WordsView : public QWidget
{
    Q_OBJECT

public:
    WordsView(app::HalvoController &controller, const shell::TessikTheme &theme,
              QWidget *parent = nullptr);

private:
    class Header;

    void scheduleRefresh();
    void refresh();
    void showEmpty(bool noColors);
    void showEntries(const QJsonArray &items);
    QWidget *entryRow(const QJsonObject &entry, bool narrow);

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    QWidget *table_;
    QWidget *body_ = nullptr;
    AppendedRows *rows_ = nullptr;
    shell::ContinuousPage *continuous_ = nullptr;
    QStringList shownKeys_;
    std::optional<bool> emptyShown_;
    // The entries shown expanded, by their normalized term: kept while the view lives.
    QSet<QString> expanded_;
    bool refreshQueued_ = false;
};

} // namespace study
