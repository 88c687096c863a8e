#include "library/library_page.h"

#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "core/reader_transport.h"
#include "detach.h"
#include "library/book_opening_view.h"
#include "library/library_controls.h"
#include "library/library_grid.h"
#include "library/library_list.h"
#include "library/library_pull.h"
#include "library/library_welcome.h"
#include "ui/app_layout.h"
#include "ui/app_scrollable_header.h"
#include "ui/field_decoration.h"
#include "ui/list_page.h"
#include "ui/next_frame.h"
#include "ui/opening_ring.h"
#include "ui/page_controls.h"
#include "ui/search_input.h"
#include "ui/tessik_empty_state.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_logo.h"
#include "ui/text_scale.h"
#include "ui/theme_style.h"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <stdexcept>

namespace library {

namespace {

constexpr qreal kHeaderShare = 0.65;
constexpr int kSearchHeight = 48;
constexpr int kControlsBoxWidth = 304;

bool capability(const app::HalvoController &controller, const char *name)
{
    return controller.libraryPage.value(QLatin1String("capabilities"))
        .toObject()
        .value(QLatin1String(name))
        .toBool();
}

shell::TessikTheme themeFor(const QWidget *widget)
{
    return shell::tessikTheme(shell::paletteIsDark(widget->palette()) ? shell::Brightness::Dark
                                                                      : shell::Brightness::Light);
}

} // namespace

LibraryPage::LibraryPage(app::HalvoController &controller, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(themeFor(this))
{
    setObjectName(QStringLiteral("library"));
    // Folders can be rescanned only while one is linked, and one rescan at a time.
    pull_ = new LibraryPull(
        [this] { return capability(controller_, "refreshFolders") && !pulling_; },
        [this] { pullToRefresh(); }, this);
    build();
    connect(&controller_, &app::HalvoController::changed, this, &LibraryPage::refresh);
}

LibraryPage::Body LibraryPage::bodyFor(const app::HalvoController &controller)
{
    const QJsonValue libraryTotal = controller.libraryPage.value(QLatin1String("libraryTotal"));
    if (!controller.loading && !controller.lastError && controller.libraryItems.isEmpty() &&
        libraryTotal.isDouble() && libraryTotal.toDouble() == 0)
        return Body::Welcome;
    if (!controller.libraryItems.isEmpty() || controller.loading)
        return Body::Books;
    return Body::NoMatches;
}

bool LibraryPage::paged(const QJsonObject &libraryPage)
{
    return shell::listPageInteger(libraryPage, QStringLiteral("total")).value_or(0) > kPageSize;
}

void LibraryPage::start(QCoro::Task<> task)
{
    QPointer<app::HalvoController> controller(&controller_);
    channels::detach(std::move(task), [controller](const QString &text) {
        if (controller)
            controller->_failed(text);
    });
}

void LibraryPage::pullToRefresh()
{
    pulling_ = true;
    placePullRing();
    // The controller reports a failed rescan itself; the ring only waits for its end.
    start([](QPointer<LibraryPage> self, app::HalvoController &controller) -> QCoro::Task<> {
        co_await controller.refreshLibraryFolders();
        if (self) {
            self->pulling_ = false;
            self->placePullRing();
        }
    }(QPointer<LibraryPage>(this), controller_));
}

// The ring spins over the top of the body while a rescan runs.
void LibraryPage::placePullRing()
{
    pullRing_->setVisible(pulling_ && body_);
    if (!pulling_ || !body_)
        return;
    const QRect area = body_->geometry();
    pullRing_->move(area.center().x() - pullRing_->width() / 2, area.top() + 12);
    pullRing_->raise();
}

void LibraryPage::build()
{
    delete layout();
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    bodyBuilt_ = false;
    column_ = new QVBoxLayout(this);
    column_->setSpacing(0);
    headerBox_ = buildHeader();
    header_ = new shell::AppScrollableHeader(QWIDGETSIZE_MAX, headerBox_, this);
    header_->setObjectName(QStringLiteral("library-header"));
    column_->addWidget(header_);
    pullRing_ = new shell::OpeningRing(theme_.scheme.primary, false, this);
    pullRing_->setObjectName(QStringLiteral("library-refresh-indicator"));
    pullRing_->hide();
    refresh();
}

QWidget *LibraryPage::buildHeader()
{
    auto *box = new QWidget;
    box->setAutoFillBackground(false);
    auto *stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(0);
    logo_ = new shell::TessikLogo(30, box);
    titleRow->addWidget(logo_);
    titleRow->addSpacing(12);
    title_ = new QLabel(QStringLiteral("Library"), box);
    title_->setObjectName(QStringLiteral("library-title"));
    title_->setMinimumHeight(44);
    title_->setMinimumWidth(0);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(title_, 1);
    titleRow->addSpacing(12);
    buildImportButton(box);
    titleRow->addWidget(import_);
    stack->addLayout(titleRow);

    searchRow_ = new QWidget(box);
    searchLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, searchRow_);
    searchLayout_->setSpacing(0);
    searchBox_ = new QWidget(searchRow_);
    auto *searchBoxLayout = new QHBoxLayout(searchBox_);
    searchBoxLayout->setContentsMargins(0, 0, 0, 0);
    shell::FieldDecoration decoration = shell::appSearchDecoration(theme_);
    decoration.hint = QStringLiteral("Search books or authors…");
    decoration.iconName = QStringLiteral("Search");
    decoration.iconSize = 20;
    search_ = new shell::SearchInput(
        controller_.libraryQuery,
        [this](const QString &text) {
            controller_.libraryQuery = text;
            start(controller_.refreshLibrary(0));
        },
        decoration, searchBox_);
    search_->setObjectName(QStringLiteral("library-search"));
    search_->setFixedHeight(kSearchHeight);
    searchBoxLayout->addWidget(search_);
    controls_ = new LibraryControls(
        {[this] { start(controller_.overlay(QStringLiteral("library-sort"))); },
         [this] { start(controller_.overlay(QStringLiteral("library-filter"))); },
         [this](bool grid) {
             controller_.libraryGridView = grid;
             emit controller_.changed();
         }},
        theme_, searchRow_);
    stack->addWidget(searchRow_);
    return box;
}

void LibraryPage::buildImportButton(QWidget *parent)
{
    import_ = new QPushButton(parent);
    import_->setObjectName(QStringLiteral("library-import-button"));
    import_->setFixedSize(130, 44);
    import_->setStyleSheet(QStringLiteral("QPushButton { background: #9ACBE0; color: #153C4F;"
                                          " border-radius: 12px; border: none; }"
                                          " QPushButton:disabled { color: #153C4F; }"));
    const QColor ink = QColor::fromRgba(0xFF153C4F);
    auto *row = new QHBoxLayout(import_);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    row->addStretch();
    importIcon_ = new shell::TessikIcon(QStringLiteral("Plus"), 16, ink, import_);
    row->addWidget(importIcon_);
    importSpinner_ = new shell::OpeningRing(ink, false, import_);
    row->addWidget(importSpinner_);
    importLabel_ = new QLabel(import_);
    shell::TextStyle style = shell::textStyle(theme_, shell::TextRole::BodyMedium);
    style.size = 13;
    style.weight = 600;
    style.color = ink;
    shell::applyTextStyle(importLabel_, style, theme_);
    row->addWidget(importLabel_);
    row->addStretch();
    for (QWidget *part : {importIcon_, importSpinner_, static_cast<QWidget *>(importLabel_)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(import_, &QPushButton::clicked, this, [this] { start(controller_.importBook()); });
}

void LibraryPage::refresh()
{
    refreshHeader();
    refreshBody();
    refreshPageControls();
    applyWidthClass();
    placePullRing();
}

void LibraryPage::refreshHeader()
{
    const bool welcome = bodyFor(controller_) == Body::Welcome;
    const bool busy = controller_.mutating;
    import_->setVisible(capability(controller_, "import") && !welcome);
    import_->setEnabled(!busy);
    import_->setAccessibleName(busy ? QStringLiteral("Importing…") : QStringLiteral("Import book"));
    importLabel_->setText(import_->accessibleName());
    importIcon_->setVisible(!busy);
    importSpinner_->setVisible(busy);
    searchRow_->setVisible(!welcome);
    const bool filtered =
        controller_.libraryReadingStatus != QLatin1String("all") || controller_.libraryWithAudio;
    controls_->setState(controller_.librarySort, filtered, controller_.libraryGridView,
                        width() < 360);
}

QWidget *LibraryPage::makeBody(Body body)
{
    const shell::AppLayout layout = shell::AppLayout::of(this);
    if (body == Body::Welcome) {
        LibraryWelcome::Action onImport;
        LibraryWelcome::Action onAddFolder;
        if (capability(controller_, "import"))
            onImport = [this] { start(controller_.importBook()); };
        if (capability(controller_, "linkedFolders"))
            onAddFolder = [this] { start(controller_.addLibraryFolder()); };
        return new LibraryWelcome(onImport, onAddFolder, controller_.mutating, theme_, this);
    }
    if (body == Body::NoMatches) {
        auto *empty = new shell::TessikEmptyState(
            QStringLiteral("No matching books"),
            QStringLiteral("Try another title or author, or show all books."), theme_, this);
        empty->setObjectName(QStringLiteral("library-no-matches"));
        return empty;
    }
    LibraryBookActions actions{
        [this](const QJsonObject &book) {
            QPointer<QWidget> self(this);
            start(controller_.openBook(book, [self] { return shell::afterNextFrame(self); }));
        },
        [this](const QJsonObject &book) {
            controller_.bookInformation = book;
            start(controller_.overlay(QStringLiteral("book-info")));
        },
        [this] { return controller_.openingBook; },
        [transport = QPointer<app::ReaderTransport>(&controller_.bridge->transport())](
            QUrl address) -> QCoro::Task<QByteArray> {
            if (!transport)
                throw std::runtime_error("The reader page is gone");
            return transport->fetch(std::move(address));
        }};
    if (controller_.libraryGridView)
        return new LibraryGrid(controller_.libraryItems, actions, theme_, this);
    return new LibraryList(controller_.libraryItems, actions, theme_, layout.margin(), this);
}

void LibraryPage::refreshBody()
{
    const Body body = bodyFor(controller_);
    const qreal margin = shell::AppLayout::of(this).margin();
    // Only the welcome shows whether something is being added.
    const bool busyShown = body == Body::Welcome && controller_.mutating != shownBusy_;
    if (bodyBuilt_ && body == shownBody_ && controller_.libraryPage == shownPage_ &&
        controller_.libraryGridView == shownGrid_ && !busyShown && margin == shownMargin_)
        return;
    int scroll = 0;
    const auto *oldScroll = qobject_cast<QAbstractScrollArea *>(body_.data());
    const bool sameView = body_ && body == Body::Books && shownBody_ == Body::Books &&
                          controller_.libraryGridView == shownGrid_;
    if (oldScroll && sameView)
        scroll = oldScroll->verticalScrollBar()->value();
    delete body_;
    body_ = makeBody(body);
    pull_->setBody(body_);
    column_->insertWidget(1, body_, 1);
    if (auto *view = qobject_cast<QAbstractScrollArea *>(body_.data()); view && scroll > 0) {
        QPointer<QAbstractScrollArea> target(view);
        QMetaObject::invokeMethod(
            this,
            [target, scroll] {
                if (target)
                    target->verticalScrollBar()->setValue(scroll);
            },
            Qt::QueuedConnection);
    }
    bodyBuilt_ = true;
    shownBody_ = body;
    shownPage_ = controller_.libraryPage;
    shownGrid_ = controller_.libraryGridView;
    shownBusy_ = controller_.mutating;
    shownMargin_ = margin;
}

void LibraryPage::refreshPageControls()
{
    const bool wanted = paged(controller_.libraryPage);
    if (pageControls_ && wanted && controller_.libraryPage == shownPagerPage_)
        return;
    delete pageControls_;
    shownPagerPage_ = controller_.libraryPage;
    if (!wanted)
        return;
    pageControls_ = new shell::PageControls(
        controller_.libraryPage,
        [this](qint64 offset) { start(controller_.refreshLibrary(offset)); }, theme_, this);
    pageControls_->setObjectName(QStringLiteral("library-page-controls"));
    column_->addWidget(pageControls_);
}

void LibraryPage::applyWidthClass()
{
    const shell::AppLayout layout = shell::AppLayout::of(this);
    const int margin = qRound(layout.margin());
    const bool compact = layout.compact();
    column_->setContentsMargins(0, 0, 0, compact ? 0 : 24);
    headerBox_->setContentsMargins(margin, 0, margin, 0);
    if (pageControls_)
        pageControls_->setContentsMargins(margin, 0, margin, 0);
    if (body_ && shownBody_ != Body::Books)
        body_->setContentsMargins(margin, 0, margin, 0);

    logo_->setVisible(compact);
    shell::TextStyle titleStyle = shell::textStyle(theme_, shell::TextRole::HeadlineLarge);
    titleStyle.family = theme_.fontFamily;
    titleStyle.size = layout.wide ? 32 : (width() >= 360 ? 28 : 24);
    titleStyle.weight = 600;
    titleStyle.letterSpacing = -0.6;
    shell::applyTextStyle(title_, titleStyle, theme_);

    const bool stacked = compact || shell::scaledAbove(this, 14, 18);
    searchLayout_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    searchRow_->setContentsMargins(0, 18, 0, compact ? 15 : 28);
    while (searchLayout_->count() > 0)
        delete searchLayout_->takeAt(0);
    if (stacked) {
        searchBox_->setMaximumWidth(QWIDGETSIZE_MAX);
        controls_->setMinimumWidth(0);
        controls_->setMaximumWidth(QWIDGETSIZE_MAX);
        searchLayout_->addWidget(searchBox_);
        searchLayout_->addSpacing(15);
        searchLayout_->addWidget(controls_);
    } else {
        searchBox_->setMaximumWidth(layout.wide || layout.width >= 1024 ? 620 : 400);
        controls_->setFixedWidth(kControlsBoxWidth);
        searchLayout_->addWidget(searchBox_, 1);
        searchLayout_->addSpacing(24);
        searchLayout_->addStretch();
        searchLayout_->addWidget(controls_);
    }
    // The header takes the height its rows need, up to its share of the page; beyond that it
    // scrolls inside itself.
    const int natural = header_->widget()->sizeHint().height();
    header_->setFixedHeight(std::min(natural, qMax(0, qFloor(height() * kHeaderShare))));
}

void LibraryPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh();
}

bool LibraryPage::event(QEvent *event)
{
    if (event->type() == shell::textScaleChange())
        refresh();
    return QWidget::event(event);
}

void LibraryPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    const shell::TessikTheme theme = themeFor(this);
    if (theme == theme_)
        return;
    theme_ = theme;
    build();
}

} // namespace library
