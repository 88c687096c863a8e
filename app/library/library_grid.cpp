#include "library/library_grid.h"

#include "core/library_numbers.h"
#include "library/library_cover.h"
#include "library/library_grid_geometry.h"
#include "ui/app_layout.h"
#include "ui/plain_text.h"
#include "ui/tessik_theme.h"
#include "ui/theme_style.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace library {

namespace {

// The cover as a button labelled "Open <title>".
class CoverButton : public QAbstractButton
{
public:
    CoverButton(const QJsonObject &book, qreal width, CoverFetch fetch, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("library-book-") + book.value(QLatin1String("id")).toString());
        setAccessibleName(QStringLiteral("Open ") + book.value(QLatin1String("title")).toString());
        setCursor(Qt::PointingHandCursor);
        auto *cover = new LibraryCover(book, false, width, std::move(fetch), this);
        cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(cover->size());
    }

protected:
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

LibraryGridTile::LibraryGridTile(const QJsonObject &book, qreal width,
                                 const LibraryBookActions &actions, const shell::TessikTheme &theme,
                                 QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *cover = new CoverButton(book, width, actions.fetchCover, this);
    connect(cover, &QAbstractButton::clicked, this,
            [actions, book] { actions.openUnlessOpening(book); });
    column->addWidget(cover);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(bookInfoButton(QStringLiteral("Ellipsis"), book, actions, theme, this));
    row->addStretch();
    QLabel *progress = shell::plainLabel(progressText(book), this);
    progress->setObjectName(QStringLiteral("library-book-progress"));
    shell::TextStyle small = shell::textStyle(theme, shell::TextRole::BodySmall);
    small.size = 13;
    shell::applyTextStyle(progress, small, theme);
    row->addWidget(progress);
    column->addLayout(row);
}

QString LibraryGridTile::progressText(const QJsonObject &book)
{
    const double position = recordNumber(book.value(QLatin1String("locationProgress")));
    return displayNumber(std::round(position)) + u'%';
}

LibraryGrid::LibraryGrid(const QList<QJsonObject> &books, LibraryBookActions actions,
                         const shell::TessikTheme &theme, QWidget *parent)
    : QScrollArea(parent)
    , books_(books)
    , actions_(std::move(actions))
    , theme_(theme)
    , content_(new QWidget)
{
    setObjectName(QStringLiteral("library-grid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setWidget(content_);
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
}

void LibraryGrid::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    layoutTiles();
}

void LibraryGrid::layoutTiles()
{
    const qreal pageWidth = viewport()->width();
    const auto geometry = LibraryGridGeometry::of(shell::AppLayout::of(this).width, pageWidth);
    if (geometry.tileWidth != tileWidth_) {
        // Covers are drawn for one tile width; a new width builds them again.
        qDeleteAll(tiles_);
        tiles_.clear();
        for (const QJsonObject &book : books_)
            tiles_.push_back(
                new LibraryGridTile(book, geometry.tileWidth, actions_, theme_, content_));
        tileWidth_ = geometry.tileWidth;
    }
    for (int i = 0; i < tiles_.size(); ++i) {
        tiles_[i]->setGeometry(geometry.tileRect(i).toAlignedRect());
        tiles_[i]->show();
    }
    content_->resize(static_cast<int>(pageWidth),
                     static_cast<int>(std::ceil(geometry.height(static_cast<int>(tiles_.size())))));
}

} // namespace library
