#pragma once

#include "controller_panel.h"
#include "tessik_theme.h"

#include <QJsonObject>
#include <QSet>
#include <QWidget>

class QPushButton;

namespace shell {
class ContinuousPage;
}

namespace study {

// "1 book" / "2 books", "1 entry" / "3 entries".
QString countLabel(qint64 count, const QString &one, const QString &many);

// One vocabulary entry: its term and counts, and, once expanded, its definition and books.
class VocabularyEntry : public QWidget
{
    Q_OBJECT

public:
    VocabularyEntry(QJsonObject entry, bool expanded, bool narrow,
                    std::function<void(bool)> onToggled, const shell::TessikTheme &theme,
                    QWidget *parent = nullptr);
};

// The page of the home shell's tab "words": every vocabulary entry over all books, loaded page
// by page as the list scrolls.
class WordsView : public shell::ControllerPanel
{
    Q_OBJECT

public:
    WordsView(app::HalvoController &controller, const shell::TessikTheme &theme,
              QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *buildTable();

    // The entries shown expanded, by their normalized term: kept while the view lives.
    QSet<QString> expanded_;
    int scroll_ = 0;
};

} // namespace study
