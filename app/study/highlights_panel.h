#pragma once

#include "study/highlight_category.h"
#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace shell {
class RecycledRows;
}

namespace app {
class HalvoController;
}

namespace study {

// The highlights that pass a colour filter ("" for all) and a search text, in their order. The
// search is matched, ignoring case and the blanks around it, against the passage and the note
// joined by one blank.
QList<QJsonObject> filterHighlights(const QList<QJsonObject> &highlights, const QString &category,
                                    const QString &query);

// The same filter over a list that is searched again and again (a keystroke each time): the text
// each highlight is matched against is made once for the list, not once for every search.
class HighlightSearch
{
public:
    // Takes the list to search; the same list again keeps what was made for it.
    void index(const QList<QJsonObject> &highlights);
    QList<QJsonObject> filter(const QString &category, const QString &query) const;

private:
    QList<QJsonObject> highlights_;
    QStringList haystacks_;
};

// Where a highlight lies, as its card names it: "Page <n>" for a page of a PDF, the title of the
// contents entry its passage starts at, else "Saved passage".
QString highlightLocationLabel(const QJsonObject &highlight, bool pdf,
                               const QJsonArray &tableOfContents);

// The open book's highlights in reading order inside the reader: filtered by colour and text,
// exported, and each one a card that opens its passage or its actions.
class HighlightsPanel : public QWidget
{
    Q_OBJECT

public:
    HighlightsPanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                    QWidget *parent = nullptr);

    const QString &categoryFilter() const { return categoryFilter_; }
    QLineEdit *searchField() const { return search_; }
    bool openingPassage() const { return openingPassage_; }
    // Opens a highlight's passage in the book; one jump at a time.
    QCoro::Task<> openPassage(QJsonObject highlight);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRefresh();
    void refresh();
    void filterChanged();
    // The visible highlights, through the search kept for the controller's list.
    QList<QJsonObject> searchedHighlights();
    void chooseCategory(const QString &category);
    // The frame: the part above the list, the list's place and the footer, for a height.
    void buildFrame(bool tight, bool isShort);
    void buildTop(bool tight, qsizetype visibleCount);
    QWidget *buildHeader();
    QWidget *buildControls(bool tight, qsizetype visibleCount);
    QWidget *buildChips();
    QString summaryText(qsizetype visibleCount) const;
    // Shows the visible highlights, changing only what differs from the list on screen.
    void showList(const QList<QJsonObject> &visible);
    void replaceBody(QWidget *body);
    QWidget *buildEmpty();
    QWidget *buildRow(qsizetype index);
    QWidget *buildCard(const QJsonObject &highlight);
    QWidget *exportButton();
    qint64 shownTotal() const;
    // False while the first page of a load is awaited with nothing known from before: a count
    // shown then would read 0 for a book that has highlights.
    bool countsKnown() const;
    bool isFiltered() const;
    // What the part above the list is drawn from, but for the count the summary gives.
    struct TopState
    {
        bool tight = false;
        bool loading = false;
        bool countsKnown = false;
        qint64 total = 0;
        QHash<QString, qint64> colorCounts;
        QString category;
        std::optional<QString> error;
        bool mutating = false;
        QString bookTitle;
        bool operator==(const TopState &) const = default;
    };
    TopState topState(bool tight) const;
    static QCoro::Task<> runOpen(QPointer<HighlightsPanel> panel, QJsonObject highlight);

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    QLineEdit *search_ = nullptr;
    QString categoryFilter_;
    bool openingPassage_ = false;
    bool refreshQueued_ = false;
    // A filter change sends the list to the top; any other change keeps its place.
    bool toTop_ = false;
    // The frame was built for a tight (0b01) and a short (0b10) height; -1 before.
    int builtFrame_ = -1;
    QWidget *content_ = nullptr;
    QWidget *top_ = nullptr;
    QVBoxLayout *listArea_ = nullptr;
    QWidget *body_ = nullptr;
    // The cards of `shown_`, made only for the rows in view.
    shell::RecycledRows *rows_ = nullptr;
    QList<QJsonObject> shown_;
    HighlightSearch searchIndex_;
    // The state the part above the list was last drawn from, and its summary line.
    std::optional<TopState> builtTop_;
    QLabel *summary_ = nullptr;
};

} // namespace study
