#include "reader/reader_contents_menu.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/plain_text.h"
#include "ui/tap_row.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace reader {

namespace {

constexpr int kEdge = 12;

std::optional<double> numberOf(const QJsonValue &value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

double levelOf(const QJsonObject &entry)
{
    return numberOf(entry.value(QLatin1String("level"))).value_or(0);
}

// A page value as the label shows it: a text as it is, a number without a fraction.
QString pageTextOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (const std::optional<double> number = numberOf(value))
        return QString::number(static_cast<qint64>(std::trunc(*number)));
    return {};
}

bool present(const QJsonObject &map, const char *key)
{
    const QJsonValue value = map.value(QLatin1String(key));
    return !value.isNull() && !value.isUndefined();
}

// The end of a PDF entry without one of its own: the page before the next entry at the same or
// a higher level, or the book's last page.
QJsonValue pdfEnd(const QJsonObject &entry, const QJsonArray &contents, const QJsonValue &pageCount)
{
    qsizetype at = -1;
    for (qsizetype i = 0; i < contents.size() && at < 0; ++i) {
        const QJsonObject other = contents.at(i).toObject();
        if (other.value(QLatin1String("id")) == entry.value(QLatin1String("id")) &&
            other.value(QLatin1String("title")) == entry.value(QLatin1String("title")) &&
            levelOf(other) == levelOf(entry))
            at = i;
    }
    if (at < 0)
        return {};
    for (qsizetype i = at + 1; i < contents.size(); ++i) {
        const QJsonObject next = contents.at(i).toObject();
        if (levelOf(next) > levelOf(entry))
            continue;
        const std::optional<double> page = numberOf(next.value(QLatin1String("page")));
        if (!page)
            return {};
        const double start = numberOf(entry.value(QLatin1String("page"))).value_or(*page - 1);
        return std::max(start, *page - 1);
    }
    return pageCount;
}

} // namespace

QString ReaderContentsMenu::rangeLabel(const std::optional<QJsonObject> &entry,
                                       const QJsonArray &tableOfContents,
                                       const QJsonValue &pageCount, bool pdf)
{
    if (!entry || !present(*entry, "page"))
        return QStringLiteral("Page unavailable");
    const QString start =
        pageTextOf(present(*entry, "pageLabel") ? entry->value(QLatin1String("pageLabel"))
                                                : entry->value(QLatin1String("page")));
    QJsonValue end = present(*entry, "endPageLabel") ? entry->value(QLatin1String("endPageLabel"))
                                                     : entry->value(QLatin1String("endPage"));
    if ((end.isNull() || end.isUndefined()) && pdf)
        end = pdfEnd(*entry, tableOfContents, pageCount);
    const QString endText = pageTextOf(end);
    if (!endText.isEmpty() && endText != start)
        return QStringLiteral("Pages ") + start + QChar(0x2013) + endText;
    return QStringLiteral("Page ") + start;
}

QRect ReaderContentsMenu::placement(const QRectF &anchor, const QSize &area, const QSize &natural)
{
    const int W = area.width();
    const int H = area.height();
    const int width = std::max(0, std::min({natural.width(), 272, W - 2 * kEdge}));
    const int height = std::max(0, std::min(natural.height(), H - 2 * kEdge));
    const int x =
        std::clamp(qRound(anchor.right()) - width, kEdge, std::max(kEdge, W - width - kEdge));
    int y = qRound(anchor.bottom()) + 6;
    if (y + height > H - kEdge)
        y = qRound(anchor.top()) - height - 6;
    y = std::clamp(y, kEdge, std::max(kEdge, H - height - kEdge));
    return {x, y, width, height};
}

ReaderContentsMenu::ReaderContentsMenu(app::HalvoController &controller, bool bookmark,
                                       const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , bookmark_(bookmark)
    , theme_(theme)
    , openingAnchor_((bookmark ? controller.bookmarkActionsRect : controller.tocActionsRect)
                         .value_or(QRectF()))
    , dismiss_(
          new shell::TapRow([this] { shell::startAction(controller_, controller_.back()); }, this))
    , card_(new QFrame(this))
{
    dismiss_->setObjectName(bookmark ? QStringLiteral("bookmark-menu-dismiss")
                                     : QStringLiteral("contents-menu-dismiss"));
    dismiss_->setCursor(Qt::ArrowCursor);
    card_->setObjectName(bookmark ? QStringLiteral("bookmark-context-menu")
                                  : QStringLiteral("contents-context-menu"));
    shell::styleMenuCard(card_, theme_);
    auto *column = new QVBoxLayout(card_);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    if (bookmark_)
        buildBookmarkItems();
    else
        buildEntryItems();
    connect(&controller_, &app::HalvoController::changed, this, &ReaderContentsMenu::follow);
}

QPushButton *ReaderContentsMenu::item(const QString &icon, const QString &text, int textSize,
                                      int minHeight)
{
    auto *button = new QPushButton(text, card_);
    button->setProperty(shell::kVariantProperty, QStringLiteral("text"));
    button->setIcon(
        QIcon(shell::TessikIcon::pixmap(icon, 20, theme_.scheme.onSurface, devicePixelRatioF())));
    button->setIconSize(QSize(20, 20));
    button->setMinimumHeight(minHeight);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding-left: 16px; font-size: %1px; }")
            .arg(textSize));
    card_->layout()->addWidget(button);
    return button;
}

void ReaderContentsMenu::buildEntryItems()
{
    const QJsonObject book = controller_.readerState.value(QLatin1String("book")).toObject();
    QLabel *range =
        shell::plainLabel(rangeLabel(controller_.tocActionsEntry,
                                     book.value(QLatin1String("tableOfContents")).toArray(),
                                     book.value(QLatin1String("pageCount")), controller_.isPdf()),
                          card_);
    range->setObjectName(QStringLiteral("contents-menu-range"));
    range->setContentsMargins(16, 8, 16, 8);
    shell::TextStyle small = shell::textStyle(theme_, shell::TextRole::BodySmall);
    small.size = 12;
    small.color = theme_.scheme.onSurfaceVariant;
    shell::applyTextStyle(range, small, theme_);
    card_->layout()->addWidget(range);
    auto *divider = new QFrame(card_);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1;").arg(shell::cssColor(theme_.scheme.outline)));
    card_->layout()->addWidget(divider);
    if (controller_.hasAccount) {
        QPushButton *prepare = item(QStringLiteral("Sparkles"), QStringLiteral("Prepare"), 15, 52);
        prepare->setObjectName(QStringLiteral("contents-prepare"));
        connect(prepare, &QPushButton::clicked, this,
                [this] { shell::startAction(controller_, controller_.prepareContents()); });
    }
    QPushButton *review =
        item(QStringLiteral("Flashcards"), QStringLiteral("Vocabulary flashcards"), 14, 64);
    review->setObjectName(QStringLiteral("contents-review-vocabulary"));
    connect(review, &QPushButton::clicked, this,
            [this] { shell::startAction(controller_, controller_.reviewContentsVocabulary()); });
}

void ReaderContentsMenu::buildBookmarkItems()
{
    remove_ = item(QStringLiteral("Trash2"), QStringLiteral("Remove"), 14, 48);
    remove_->setObjectName(QStringLiteral("bookmark-menu-remove"));
    remove_->setEnabled(!controller_.bookmarkBusy);
    connect(remove_, &QPushButton::clicked, this,
            [this] { shell::startAction(controller_, controller_.removeMenuBookmark()); });
}

void ReaderContentsMenu::follow()
{
    if (remove_)
        remove_->setEnabled(!controller_.bookmarkBusy);
}

void ReaderContentsMenu::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    dismiss_->setGeometry(rect());
    const QSize natural(card_->sizeHint().width(), card_->heightForWidth(272) > 0
                                                       ? card_->heightForWidth(272)
                                                       : card_->sizeHint().height());
    card_->setGeometry(placement(openingAnchor_, size(), natural));
    card_->raise();
}

} // namespace reader
