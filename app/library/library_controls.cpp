#include "library/library_controls.h"

#include "ui/tessik_icon.h"
#include "ui/tessik_theme.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace library {

namespace {

// A text button whose content is icon, label and an optional trailing icon.
QPushButton *labelledButton(const QString &key, const QString &icon, const QString &text,
                            const QString &trailing, const shell::TessikTheme &theme,
                            QLabel **label, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(key);
    button->setProperty(shell::kVariantProperty, QStringLiteral("text"));
    button->setFixedHeight(44);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    const QColor ink = theme.scheme.onSurface;
    auto *leading = new shell::TessikIcon(icon, 18, ink, button);
    leading->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(leading);
    *label = new QLabel(text, button);
    (*label)->setAttribute(Qt::WA_TransparentForMouseEvents);
    shell::applyTextStyle(*label, shell::TextRole::BodyMedium, theme);
    row->addWidget(*label);
    if (!trailing.isEmpty()) {
        auto *chevron = new shell::TessikIcon(trailing, 12, ink, button);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(chevron);
    }
    row->addStretch();
    return button;
}

QToolButton *switchButton(const QString &key, const QString &icon, const QString &tip,
                          const shell::TessikTheme &theme, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCheckable(true);
    button->setAutoExclusive(true);
    button->setFixedSize(40, 36);
    button->setIcon(QIcon(shell::TessikIcon::pixmap(icon, 18, theme.scheme.onSurface, 2.0)));
    button->setIconSize(QSize(18, 18));
    button->setStyleSheet(QStringLiteral("QToolButton { border-radius: 9px; }"
                                         " QToolButton:checked { background: %1; }")
                              .arg(shell::cssColor(theme.scheme.secondaryContainer)));
    return button;
}

} // namespace

const QList<QPair<QString, QString>> &librarySortKeys()
{
    static const QList<QPair<QString, QString>> keys{
        {"most-recent", "Most recent"},
        {"title-asc", QString::fromUtf8("Title A\u2013Z")},
        {"title-desc", QString::fromUtf8("Title Z\u2013A")},
        {"author-asc", QString::fromUtf8("Author A\u2013Z")},
        {"author-desc", QString::fromUtf8("Author Z\u2013A")},
    };
    return keys;
}

QString librarySortLabel(const QString &sort)
{
    for (const auto &[key, label] : librarySortKeys()) {
        if (sort == key)
            return label;
    }
    return sort;
}

LibraryControls::LibraryControls(Actions actions, const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("library-controls"));
    setFixedHeight(44);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QLabel *sortLabel = nullptr;
    sort_ = labelledButton(QStringLiteral("library-sort-button"), QStringLiteral("ArrowUpDown"),
                           QStringLiteral("Sort"), QStringLiteral("ChevronDown"), theme, &sortLabel,
                           this);
    connect(sort_, &QPushButton::clicked, this, [run = actions.sort] { run(); });
    row->addWidget(sort_);
    row->addSpacing(4);
    filter_ = labelledButton(QStringLiteral("library-filter-button"), QStringLiteral("ListFilter"),
                             QStringLiteral("Filter"), {}, theme, &filterLabel_, this);
    connect(filter_, &QPushButton::clicked, this, [run = actions.filter] { run(); });
    row->addWidget(filter_);
    row->addStretch();

    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("library-view-switch"));
    box->setFixedSize(92, 44);
    const QColor edge = theme.brightness() == shell::Brightness::Dark ? QColor(Qt::transparent)
                                                                      : theme.dividerColor;
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#library-view-switch { background: %1; border: 1px solid %2;"
                                      " border-radius: 12px; }")
                           .arg(shell::cssColor(theme.scheme.surface), shell::cssColor(edge)));
    auto *pair = new QHBoxLayout(box);
    pair->setContentsMargins(4, 4, 4, 4);
    pair->setSpacing(4);
    grid_ = switchButton(QStringLiteral("library-view-grid"), QStringLiteral("LayoutGrid"),
                         QStringLiteral("Show grid view"), theme, box);
    list_ = switchButton(QStringLiteral("library-view-list"), QStringLiteral("List"),
                         QStringLiteral("Show list view"), theme, box);
    connect(grid_, &QToolButton::clicked, this, [run = actions.showGrid] { run(true); });
    connect(list_, &QToolButton::clicked, this, [run = actions.showGrid] { run(false); });
    pair->addWidget(grid_);
    pair->addWidget(list_);
    row->addWidget(box);
}

void LibraryControls::setState(const QString &sort, bool filtered, bool grid, bool narrow)
{
    const int width = narrow ? 80 : 100;
    sort_->setFixedWidth(width);
    filter_->setFixedWidth(width);
    const QString tip =
        QStringLiteral("Sort library, ") + librarySortLabel(sort) + QStringLiteral(" selected");
    sort_->setToolTip(tip);
    sort_->setAccessibleName(tip);
    filterLabel_->setText(filtered ? QStringLiteral("Filter •") : QStringLiteral("Filter"));
    filter_->setAccessibleName(filterLabel_->text());
    grid_->setChecked(grid);
    list_->setChecked(!grid);
}

} // namespace library
