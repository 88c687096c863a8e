#include "reader/reader_contents.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "reader/reader_contents_list.h"
#include "reader/reader_contents_row.h"
#include "ui/icon_button.h"
#include "ui/tap_row.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace reader {

namespace {

QScrollArea *scrollingList(QWidget *content, const QString &key)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(key);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // The list sits on the panel's own surface colour.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

} // namespace

ReaderContents::ReaderContents(app::HalvoController &controller, bool bookmarks,
                               const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
    , showingBookmarks_(bookmarks)
    , column_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("reader-contents"));
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    connect(&controller_, &app::HalvoController::changed, this, &ReaderContents::scheduleRedraw);
    redraw();
}

void ReaderContents::setShowingBookmarks(bool bookmarks)
{
    if (bookmarks == showingBookmarks_)
        return;
    showingBookmarks_ = bookmarks;
    scheduleRedraw();
}

void ReaderContents::scheduleRedraw()
{
    if (redrawQueued_)
        return;
    redrawQueued_ = true;
    QMetaObject::invokeMethod(this, &ReaderContents::redraw, Qt::QueuedConnection);
}

void ReaderContents::redraw()
{
    redrawQueued_ = false;
    outline_ = ReaderContentsOutline::of(controller_.readerState);
    QJsonArray input{showingBookmarks_, outline_.entries, outline_.currentIndex};
    if (showingBookmarks_)
        input.append(controller_.readerState.value(QLatin1String("bookmarks")));
    if (input == drawnFrom_ && list_)
        return;
    drawnFrom_ = input;
    delete tabs_;
    tabs_ = buildTabs();
    column_->insertWidget(0, tabs_);
    if (list_) {
        if (list_->objectName() == QLatin1String("contents-bookmarks"))
            bookmarkScroll_.insert(bookmarksScrollKey(), list_->verticalScrollBar()->value());
        delete list_;
    }
    if (showingBookmarks_) {
        list_ = scrollingList(buildBookmarks(outline_), QStringLiteral("contents-bookmarks"));
        const int kept = bookmarkScroll_.value(bookmarksScrollKey());
        QTimer::singleShot(0, list_,
                           [list = list_, kept] { list->verticalScrollBar()->setValue(kept); });
    } else {
        list_ = chapters_ = buildChapters();
        if (!revealed_ && outline_.currentIndex >= 0)
            QTimer::singleShot(0, this, &ReaderContents::reveal);
    }
    column_->addWidget(list_, 1);
}

QWidget *ReaderContents::buildTabs()
{
    auto *tabs = new QWidget;
    tabs->setObjectName(QStringLiteral("contents-tabs"));
    auto *row = new QHBoxLayout(tabs);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    QColor selected = theme_.scheme.primary;
    selected.setAlphaF(0.15);
    for (const bool bookmarks : {false, true}) {
        auto *tab = new QPushButton(
            bookmarks ? QStringLiteral("Bookmarks") : QStringLiteral("Chapters"), tabs);
        tab->setObjectName(bookmarks ? QStringLiteral("contents-tab-bookmarks")
                                     : QStringLiteral("contents-tab-chapters"));
        tab->setProperty(shell::kVariantProperty, QStringLiteral("text"));
        tab->setCursor(Qt::PointingHandCursor);
        if (bookmarks == showingBookmarks_) {
            tab->setStyleSheet(
                QStringLiteral("QPushButton { background: %1; }").arg(shell::cssColor(selected)));
        }
        connect(tab, &QPushButton::clicked, this, [this, bookmarks] { selectTab(bookmarks); });
        row->addWidget(tab, 1);
    }
    return tabs;
}

ReaderContentsList *ReaderContents::buildChapters()
{
    auto makeRow = [this](int index) -> QWidget * {
        const QJsonObject entry = outline_.entries.at(index).toObject();
        const QString target = ReaderContentsOutline::targetOf(entry);
        ReaderContentsRow::OnTap onTap;
        if (!target.isEmpty())
            onTap = [this, target] { shell::startAction(controller_, navigate(target)); };
        return new ReaderContentsRow(controller_, entry, index, outline_.depthOf(entry),
                                     index == outline_.currentIndex, std::move(onTap), theme_);
    };
    auto *list = new ReaderContentsList(static_cast<int>(outline_.entries.size()), makeRow);
    list->setObjectName(QStringLiteral("contents-chapters"));
    return list;
}

QWidget *ReaderContents::buildBookmarks(const ReaderContentsOutline &outline)
{
    auto *content = new QWidget;
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QList<QJsonObject> bookmarks = controller_.bookmarks();
    if (bookmarks.isEmpty()) {
        auto *empty =
            new QLabel(QStringLiteral("No bookmarks yet. Save a location using the bookmark "
                                      "button."),
                       content);
        empty->setObjectName(QStringLiteral("contents-bookmarks-empty"));
        empty->setWordWrap(true);
        empty->setContentsMargins(24, 24, 24, 24);
        shell::TextStyle muted = shell::textStyle(theme_, shell::TextRole::BodyMedium);
        muted.color = theme_.scheme.onSurfaceVariant;
        shell::applyTextStyle(empty, muted, theme_);
        rows->addWidget(empty);
    }
    const QColor secondary = theme_.scheme.onSurfaceVariant;
    for (const QJsonObject &bookmark : bookmarks) {
        const QString blockId = bookmark.value(QLatin1String("blockId")).toString();
        const QString page = ReaderContentsOutline::pageText(bookmark);
        shell::TapRow::Action onTap;
        if (!blockId.isEmpty())
            onTap = [this, blockId] { shell::startAction(controller_, navigate(blockId)); };
        auto *row = new shell::TapRow(std::move(onTap), content);
        row->setObjectName(QStringLiteral("bookmark-row-") + blockId);
        row->setMinimumHeight(44);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 0, 16, 0);
        line->setSpacing(12);
        line->addWidget(new shell::TessikIcon(QStringLiteral("BookmarkCheck"), 18,
                                              theme_.scheme.onSurface, row));
        auto *title = new QLabel(outline.bookmarkTitle(bookmark), row);
        title->setObjectName(QStringLiteral("bookmark-title"));
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        shell::applyTextStyle(title, shell::TextRole::BodyMedium, theme_);
        line->addWidget(title, 1);
        QToolButton *menu = shell::iconButton(
            QStringLiteral("Ellipsis"), 18, QStringLiteral("Actions for bookmark on page ") + page,
            secondary, row);
        menu->setObjectName(QStringLiteral("bookmark-menu-") + blockId);
        shell::setIconButtonSide(menu, 44);
        connect(menu, &QToolButton::clicked, this, [this, menu, blockId] {
            const QRectF anchor(QRectF(menu->mapTo(window(), QPoint(0, 0)), menu->size()));
            shell::startAction(controller_, controller_.openBookmarkMenu(blockId, anchor));
        });
        line->addWidget(menu);
        line->addWidget(contentsPageLabel(page, theme_, row));
        rows->addWidget(row);
    }
    rows->addStretch(1);
    return content;
}

void ReaderContents::selectTab(bool bookmarks)
{
    if (bookmarks == showingBookmarks_)
        return;
    if (bookmarks)
        shell::startAction(controller_, controller_.overlay(QStringLiteral("toc-bookmarks")));
    else
        shell::startAction(controller_, controller_.back());
}

// Scrolls the entry being read into view once per panel.
void ReaderContents::reveal()
{
    const int current = outline_.currentIndex;
    if (revealed_ || showingBookmarks_ || !chapters_ || current < 0 || !isVisible())
        return;
    revealed_ = true;
    chapters_->scrollToRow(current);
}

QString ReaderContents::bookmarksScrollKey() const
{
    return QStringLiteral("contents-") + controller_.current().bookId.value_or(QString()) +
           QStringLiteral("-true");
}

QCoro::Task<> ReaderContents::navigate(QString target)
{
    if (navigating_)
        co_return;
    navigating_ = true;
    QPointer<ReaderContents> alive(this);
    app::HalvoController &controller = controller_;
    const std::optional<QString> session = controller.bridge->sessionId();
    const std::optional<QString> book = controller.current().bookId;
    auto same = [&] {
        return !controller.detached && controller.bridge->sessionId() == session &&
               controller.current().bookId == book;
    };
    std::exception_ptr failure;
    try {
        QCoro::Task<> leaving = controller.dismissContents();
        co_await leaving;
        if (same()) {
            QCoro::Task<bool> moving = controller.command(QStringLiteral("navigation.chapter"),
                                                          QJsonObject{{"targetId", target}});
            const bool moved = co_await moving;
            if (!moved && same()) {
                QCoro::Task<> reopening = controller.overlay(QStringLiteral("toc"));
                co_await reopening;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive)
        navigating_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace reader
