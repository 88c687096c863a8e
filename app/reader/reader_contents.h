#pragma once

#include "reader/reader_contents_list.h"
#include "reader/reader_contents_outline.h"
#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;
class QPushButton;
class QVBoxLayout;

namespace app {
class HalvoController;
}

namespace reader {

// The contents panel: the book's chapters with the one being read marked and scrolled into
// view, and the book's bookmarks. A tap on an entry closes the panel and moves the reader there.
// The Bookmarks tab is an overlay of its own ("toc-bookmarks") over "toc", so going back returns
// to the chapters.
class ReaderContents : public QWidget
{
    Q_OBJECT

public:
    ReaderContents(app::HalvoController &controller, bool bookmarks,
                   const shell::TessikTheme &theme, QWidget *parent = nullptr);

    bool showingBookmarks() const { return showingBookmarks_; }
    // The tab follows the overlays: the panel switch sets it on every change.
    void setShowingBookmarks(bool bookmarks);
    // Closes the contents and moves the reader to the target (a contents entry's id or a
    // bookmark's block id); one navigation at a time. A failed move brings the panel back.
    QCoro::Task<> navigate(QString target);
    bool navigating() const { return navigating_; }
    QAbstractScrollArea *list() const { return list_; }
    // The chapter list while the Chapters tab is shown, else none.
    ReaderContentsList *chapters() const { return chapters_; }

private:
    void scheduleRedraw();
    void redraw();
    QWidget *buildTabs();
    ReaderContentsList *buildChapters();
    QWidget *buildBookmarks(const ReaderContentsOutline &outline);
    void selectTab(bool bookmarks);
    void reveal();
    QString bookmarksScrollKey() const;

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    bool showingBookmarks_;
    bool revealed_ = false;
    bool navigating_ = false;
    bool redrawQueued_ = false;
    // What the list was last drawn from; an unchanged input keeps the list and its scrolling.
    QJsonArray drawnFrom_;
    QVBoxLayout *column_;
    QWidget *tabs_ = nullptr;
    QAbstractScrollArea *list_ = nullptr;
    ReaderContentsOutline outline_;
    QPointer<ReaderContentsList> chapters_;
    // Scroll offsets of the bookmarks list, per book.
    QHash<QString, int> bookmarkScroll_;
};

} // namespace reader
