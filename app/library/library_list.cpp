#include "library/library_list.h"

#include "core/library_numbers.h"
#include "library/library_cover.h"
#include "ui/plain_text.h"
#include "ui/tessik_theme.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

namespace library {

namespace {

QLabel *styledLabel(const QString &text, qreal size, const shell::TessikTheme &theme,
                    shell::TextRole role, QWidget *parent)
{
    QLabel *label = shell::plainLabel(text, parent);
    shell::TextStyle style = shell::textStyle(theme, role);
    style.size = size;
    shell::applyTextStyle(label, style, theme);
    return label;
}

QProgressBar *progressBar(const QJsonObject &book, const shell::TessikTheme &theme, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("library-book-progress-bar"));
    bar->setRange(0, 1000);
    const double position = recordNumber(book.value(QLatin1String("locationProgress")));
    bar->setValue(static_cast<int>(std::clamp(position, 0.0, 100.0) * 10));
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; border-radius: 2px;"
                       " background: %1; }"
                       " QProgressBar::chunk { border-radius: 2px; background: %2; }")
            .arg(shell::cssColor(theme.scheme.surfaceContainerHighest),
                 shell::cssColor(theme.scheme.primary)));
    return bar;
}

} // namespace

QString LibraryListCard::authorText(const QJsonObject &book)
{
    const QString author = book.value(QLatin1String("author")).toString();
    return author.isEmpty() ? QStringLiteral("Unknown author") : author;
}

QString LibraryListCard::countsText(const QJsonObject &book)
{
    // A book that was never laid out has no count yet; no book has 0 pages.
    const double pages = recordNumber(book.value(QLatin1String("pageCount")));
    QStringList parts;
    if (pages > 0)
        parts << displayNumber(pages) + QStringLiteral(" pages");
    const double highlights = recordNumber(book.value(QLatin1String("annotationCount")));
    if (highlights > 0)
        parts << displayNumber(highlights) + QStringLiteral(" highlights");
    return parts.join(QStringLiteral(" · "));
}

QString LibraryListCard::stateText(const QJsonObject &book)
{
    const double progress = recordNumber(book.value(QLatin1String("progress")));
    if (progress >= 100)
        return QStringLiteral("Read");
    return progress > 0 ? QString() : QStringLiteral("Start reading");
}

QString LibraryListCard::progressText(const QJsonObject &book)
{
    return displayNumber(recordNumber(book.value(QLatin1String("locationProgress")))) + u'%';
}

LibraryListCard::LibraryListCard(const QJsonObject &book, const LibraryBookActions &actions,
                                 const shell::TessikTheme &theme, QWidget *parent)
    : QFrame(parent)
    , book_(book)
    , actions_(actions)
{
    const QString id = book.value(QLatin1String("id")).toString();
    const QString title = book.value(QLatin1String("title")).toString();
    setObjectName(QStringLiteral("library-book-") + id);
    setAccessibleName(QStringLiteral("Open ") + title);
    setCursor(Qt::PointingHandCursor);
    setProperty(shell::kCardProperty, true);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(0);
    row->addWidget(
        new LibraryCover(book, true, LibraryCover::kDefaultWidth, actions.fetchCover, this), 0,
        Qt::AlignTop);
    row->addSpacing(16);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    auto *titleLabel = styledLabel(title, 20, theme, shell::TextRole::TitleLarge, this);
    titleLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    column->addSpacing(4);
    auto *author = styledLabel(authorText(book), 14, theme, shell::TextRole::BodyMedium, this);
    author->setObjectName(QStringLiteral("library-book-author"));
    column->addWidget(author);
    column->addSpacing(8);
    auto *counts = styledLabel(countsText(book), 13, theme, shell::TextRole::BodySmall, this);
    counts->setObjectName(QStringLiteral("library-book-counts"));
    counts->setVisible(!counts->text().isEmpty());
    column->addWidget(counts);
    column->addSpacing(12);
    column->addWidget(progressBar(book, theme, this));
    column->addSpacing(8);
    auto *stateRow = new QHBoxLayout;
    auto *state = styledLabel(stateText(book), 13, theme, shell::TextRole::BodySmall, this);
    state->setObjectName(QStringLiteral("library-book-state"));
    stateRow->addWidget(state);
    stateRow->addStretch();
    auto *progress = styledLabel(progressText(book), 13, theme, shell::TextRole::BodySmall, this);
    progress->setObjectName(QStringLiteral("library-book-progress"));
    stateRow->addWidget(progress);
    column->addLayout(stateRow);
    column->addStretch();
    row->addLayout(column, 1);
    row->addWidget(bookInfoButton(QStringLiteral("EllipsisVertical"), book, actions, theme, this),
                   0, Qt::AlignTop);
}

void LibraryListCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        actions_.openUnlessOpening(book_);
    QFrame::mouseReleaseEvent(event);
}

LibraryList::LibraryList(const QList<QJsonObject> &books, const LibraryBookActions &actions,
                         const shell::TessikTheme &theme, qreal margin, QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("library-list"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    auto *content = new QWidget;
    viewport()->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(qRound(margin), 0, qRound(margin), 0);
    column->setSpacing(12);
    for (const QJsonObject &book : books)
        column->addWidget(new LibraryListCard(book, actions, theme, content));
    column->addStretch();
    setWidget(content);
    content->setAutoFillBackground(false);
}

} // namespace library
