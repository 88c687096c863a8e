#include "reader/reader_toolbar.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/icon_button.h"
#include "ui/plain_text.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace reader {

namespace {

constexpr int kSquareButton = 48;
constexpr int kWideRowHeight = 48;
constexpr int kNarrowPanelHeight = 56;

QString recordText(const QJsonObject &book, const char *key)
{
    const QJsonValue value = book.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

QFont interFont(qreal size, int weight)
{
    QFont font(shell::kInterFont);
    font.setPixelSize(qRound(size));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

} // namespace

bool ReaderToolbar::wideFor(qreal width, qreal textScale)
{
    return width >= 1024 && 14 * textScale <= 18;
}

ReaderToolbar::ReaderToolbar(app::HalvoController &controller, const shell::TessikTheme &theme,
                             QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
    , background_(theme.pageBackground)
{
    setObjectName(QStringLiteral("reader-toolbar"));
    auto open = [this](const char *overlay) {
        return [this, name = QString::fromLatin1(overlay)] {
            shell::startAction(controller_, controller_.overlay(name));
        };
    };
    back_ = addButton(QStringLiteral("reader-back"), QStringLiteral("Back to library"));
    connect(back_, &QToolButton::clicked, this,
            [this] { shell::startAction(controller_, controller_.leaveBook()); });

    titleBlock_ = new QWidget(this);
    titleBlock_->setObjectName(QStringLiteral("reader-title-block"));
    title_ = new QLabel(titleBlock_);
    title_->setObjectName(QStringLiteral("reader-title"));
    author_ = new QLabel(titleBlock_);
    author_->setObjectName(QStringLiteral("reader-author"));
    auto *titles = new QVBoxLayout(titleBlock_);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(0);
    titles->addStretch();
    for (QLabel *label : {title_, author_}) {
        label->setTextFormat(Qt::PlainText);
        // The labels may be narrower than their text, which they then elide.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->installEventFilter(this);
        titles->addWidget(label);
    }
    titles->addStretch();

    contents_ =
        addPanelButton(QStringLiteral("reader-contents"), QStringLiteral("Contents"), open("toc"));
    search_ =
        addPanelButton(QStringLiteral("reader-search"), QStringLiteral("Search"), open("search"));
    highlights_ = addPanelButton(QStringLiteral("reader-highlights"), QStringLiteral("Highlights"),
                                 open("highlights"));
    appearance_ = addPanelButton(QStringLiteral("reader-appearance"), QStringLiteral("Appearance"),
                                 open("settings"));
    ai_ = addPanelButton(QStringLiteral("reader-ai"), QStringLiteral("AI chat"),
                         [this] { shell::startAction(controller_, controller_.openAi(true)); });

    bookmark_ = addButton(QStringLiteral("reader-bookmark"), QString());
    bookmark_->setCheckable(true);
    connect(bookmark_, &QToolButton::clicked, this,
            [this] { shell::startAction(controller_, controller_.toggleBookmark()); });
    tools_ = addButton(QStringLiteral("reader-tools"), QStringLiteral("Reader tools"));
    connect(tools_, &QToolButton::clicked, this, open("reader-tools"));

    arrange();
    refresh();
}

QToolButton *ReaderToolbar::addButton(const QString &key, const QString &tooltip)
{
    auto *button = new QToolButton(this);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QToolButton *ReaderToolbar::addPanelButton(const QString &key, const QString &label,
                                           std::function<void()> action)
{
    QToolButton *button = addButton(key, label);
    button->setText(label);
    connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
    return button;
}

void ReaderToolbar::setTheme(const shell::TessikTheme &theme)
{
    theme_ = theme;
    refresh();
}

void ReaderToolbar::setBackground(const QColor &background)
{
    if (background_ == background)
        return;
    background_ = background;
    update();
}

void ReaderToolbar::setWide(bool wide)
{
    if (wide_ == wide)
        return;
    wide_ = wide;
    arrange();
    refresh();
}

void ReaderToolbar::arrange()
{
    delete layout();
    const QList<QToolButton *> panels{contents_, search_, highlights_, appearance_, ai_};
    auto *first = new QHBoxLayout;
    first->setSpacing(0);
    first->addWidget(back_);
    if (wide_) {
        first->addWidget(contents_);
        first->addSpacing(8);
        first->addWidget(titleBlock_, 1);
        for (QToolButton *panel : panels.mid(1))
            first->addWidget(panel);
    } else {
        first->addSpacing(8);
        first->addWidget(titleBlock_, 1);
    }
    first->addWidget(bookmark_);
    first->addWidget(tools_);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(4);
    column->addStretch();
    column->addLayout(first);
    if (!wide_) {
        auto *second = new QHBoxLayout;
        second->setSpacing(0);
        for (QToolButton *panel : panels)
            second->addWidget(panel, 1);
        column->addLayout(second);
    }
    column->addStretch();
    for (QToolButton *panel : panels) {
        panel->setToolButtonStyle(wide_ ? Qt::ToolButtonTextBesideIcon
                                        : Qt::ToolButtonTextUnderIcon);
        panel->setMinimumWidth(0);
        panel->setSizePolicy(wide_ ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                             QSizePolicy::Fixed);
    }
}

void ReaderToolbar::stylePanelButton(QToolButton *button, const QString &icon, bool filled)
{
    const shell::ColorScheme &scheme = theme_.scheme;
    const QColor foreground = filled ? scheme.onPrimary : scheme.onSurface;
    const qreal iconSize = wide_ ? 20 : 21;
    button->setProperty("iconName", icon);
    button->setIcon(
        QIcon(shell::TessikIcon::pixmap(icon, iconSize, foreground, devicePixelRatioF())));
    button->setIconSize(QSize(qRound(iconSize), qRound(iconSize)));
    button->setFont(interFont(wide_ ? 14 : 11, 500));
    const QColor hover = filled ? scheme.primary.darker(110)
                                : QColor(scheme.onSurface.red(), scheme.onSurface.green(),
                                         scheme.onSurface.blue(), 20);
    shell::setStyleSheetIfChanged(
        button, QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 0 %1px;"
                               " color: %2; background: %3; font-size: %4px; font-weight: 500; %6 }"
                               " QToolButton:hover { background: %5; }")
                    .arg(wide_ ? 12 : 2)
                    .arg(shell::cssColor(foreground),
                         filled ? shell::cssColor(scheme.primary) : QStringLiteral("transparent"))
                    .arg(wide_ ? 14 : 11)
                    .arg(shell::cssColor(hover),
                         shell::buttonSizeRules(std::nullopt,
                                                wide_ ? kWideRowHeight : kNarrowPanelHeight)));
}

void ReaderToolbar::styleSquareButton(QToolButton *button, const QString &icon, qreal iconSize)
{
    const QColor foreground = theme_.scheme.onSurface;
    button->setProperty("iconName", icon);
    button->setIcon(
        QIcon(shell::TessikIcon::pixmap(icon, iconSize, foreground, devicePixelRatioF())));
    button->setIconSize(QSize(qRound(iconSize), qRound(iconSize)));
    shell::setStyleSheetIfChanged(button,
                                  QStringLiteral("QToolButton { border: none; border-radius: 8px;"
                                                 " background: transparent; padding: 0; %1 }")
                                      .arg(shell::buttonSizeRules(kSquareButton, kSquareButton)));
}

void ReaderToolbar::refresh()
{
    const shell::ColorScheme &scheme = theme_.scheme;
    const QJsonObject book = controller_.book().value_or(QJsonObject());
    title_->setProperty("fullText", recordText(book, "title"));
    author_->setProperty("fullText", recordText(book, "author"));
    title_->setFont(interFont(wide_ ? 17 : 15, 600));
    shell::setStyleSheetIfChanged(
        title_, QStringLiteral("color: %1;").arg(shell::cssColor(scheme.onSurface)));
    author_->setFont(interFont(11, 400));
    shell::setStyleSheetIfChanged(
        author_, QStringLiteral("color: %1;").arg(shell::cssColor(scheme.onSurfaceVariant)));
    elide(title_);
    elide(author_);

    styleSquareButton(back_, QStringLiteral("ChevronLeft"), 24);
    styleSquareButton(tools_, QStringLiteral("Ellipsis"), 22);
    stylePanelButton(contents_, QStringLiteral("ListTree"), false);
    stylePanelButton(search_, QStringLiteral("Search"), false);
    stylePanelButton(highlights_, QStringLiteral("Highlighter"), false);
    stylePanelButton(appearance_, QStringLiteral("CaseSensitive"), false);
    stylePanelButton(ai_, QStringLiteral("Sparkles"), true);
    ai_->setVisible(controller_.hasAccount && controller_.personalBuild());

    const bool marked = controller_.currentBookmarked();
    const QString tip =
        marked ? QStringLiteral("Remove bookmark") : QStringLiteral("Bookmark this location");
    bookmark_->setToolTip(tip);
    bookmark_->setAccessibleName(tip);
    bookmark_->setChecked(marked);
    bookmark_->setEnabled(!controller_.bookmarkBusy);
    bookmark_->setProperty("iconName",
                           marked ? QStringLiteral("BookmarkCheck") : QStringLiteral("Bookmark"));
    const QColor mark = marked ? scheme.onPrimary : scheme.onSurface;
    bookmark_->setIcon(QIcon(shell::TessikIcon::pixmap(bookmark_->property("iconName").toString(),
                                                       22, mark, devicePixelRatioF())));
    bookmark_->setIconSize(QSize(22, 22));
    shell::setStyleSheetIfChanged(
        bookmark_,
        QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 0;"
                       " background: %1; min-width: %2px; min-height: %2px; }"
                       " QToolButton:disabled { background: %1; }")
            .arg(marked ? shell::cssColor(scheme.primary) : QStringLiteral("transparent"))
            .arg(kSquareButton));
    update();
}

void ReaderToolbar::elide(QLabel *label)
{
    const QString full = label->property("fullText").toString();
    label->setText(
        label->fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, label->width())));
    label->setToolTip(label->text() == full ? QString() : shell::plainToolTip(full));
}

bool ReaderToolbar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && (watched == title_ || watched == author_))
        elide(static_cast<QLabel *>(watched));
    return QWidget::eventFilter(watched, event);
}

void ReaderToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    painter.fillRect(QRect(0, height() - 1, width(), 1), theme_.dividerColor);
}

} // namespace reader
