#include "library/library_welcome.h"

#include "library/bookshelf_picture.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_theme.h"
#include "ui/theme_style.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace library {

namespace {

constexpr int kColumnWidth = 354;

QLabel *centredLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

QPushButton *welcomeButton(const QString &key, const QString &icon, const QString &text,
                           const QColor &foreground, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setMinimumHeight(52);
    button->setIcon(QIcon(shell::TessikIcon::pixmap(icon, 20, foreground, 2.0)));
    button->setIconSize(QSize(20, 20));
    return button;
}

} // namespace

LibraryWelcome::LibraryWelcome(Action onImport, Action onAddFolder, bool busy,
                               const shell::TessikTheme &theme, QWidget *parent)
    : QScrollArea(parent)
    , content_(new QWidget)
    , picture_(new BookshelfPicture(theme.brightness() == shell::Brightness::Dark, content_))
{
    setObjectName(QStringLiteral("library-welcome"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(content_);
    content_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);

    auto *outer = new QHBoxLayout(content_);
    outer->setContentsMargins(0, topPadding(0), 0, 32);
    auto *columnBox = new QWidget(content_);
    columnBox->setMaximumWidth(kColumnWidth);
    outer->addWidget(columnBox);
    auto *column = new QVBoxLayout(columnBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(picture_, 0, Qt::AlignHCenter);
    column->addSpacing(30);

    auto *heading = centredLabel(QStringLiteral("A home for your books"), columnBox);
    heading->setObjectName(QStringLiteral("library-welcome-heading"));
    shell::TextStyle headingStyle{shell::kSerifFont, 25,   600,
                                  std::nullopt,      1.25, theme.scheme.onSurface};
    shell::applyTextStyle(heading, headingStyle, theme);
    column->addWidget(heading);
    column->addSpacing(36);
    auto *intro =
        centredLabel(QStringLiteral("Import a book or add a folder to begin."), columnBox);
    shell::applyTextStyle(intro, shell::TextRole::BodyMedium, theme);
    column->addWidget(intro);
    column->addSpacing(32);

    auto *buttons = new QVBoxLayout;
    buttons->setContentsMargins(16, 0, 16, 0);
    buttons->setSpacing(0);
    if (onImport) {
        const QColor ink = QColor::fromRgba(0xFF153C4F);
        import_ = welcomeButton(
            QStringLiteral("library-welcome-import"), QStringLiteral("Plus"),
            busy ? QStringLiteral("Please wait…") : QStringLiteral("Import book"), ink, columnBox);
        import_->setProperty(shell::kVariantProperty, QStringLiteral("filled"));
        import_->setStyleSheet(
            QStringLiteral("QPushButton { background: #9ACBE0; color: #153C4F; min-height: 52px;"
                           " }"));
        import_->setEnabled(!busy);
        connect(import_, &QPushButton::clicked, this, [onImport] { onImport(); });
        buttons->addWidget(import_);
    }
    if (onAddFolder) {
        if (import_)
            buttons->addSpacing(12);
        folder_ =
            welcomeButton(QStringLiteral("library-welcome-folder"), QStringLiteral("FolderPlus"),
                          QStringLiteral("Add folder"), theme.scheme.primary, columnBox);
        folder_->setProperty(shell::kVariantProperty, QStringLiteral("outlined"));
        folder_->setStyleSheet(QStringLiteral("QPushButton { min-height: 52px; }"));
        folder_->setEnabled(!busy);
        connect(folder_, &QPushButton::clicked, this, [onAddFolder] { onAddFolder(); });
        buttons->addWidget(folder_);
    }
    column->addLayout(buttons);
    column->addSpacing(16);
    auto *outro =
        centredLabel(QStringLiteral("Bring in one book, or a whole bookshelf."), columnBox);
    shell::applyTextStyle(outro, shell::TextRole::BodySmall, theme);
    column->addWidget(outro);
    column->addStretch();
}

int LibraryWelcome::topPadding(qreal availableHeight)
{
    return static_cast<int>(std::round(std::clamp<qreal>(availableHeight * 0.14, 24, 104)));
}

void LibraryWelcome::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    QMargins margins = content_->layout()->contentsMargins();
    margins.setTop(topPadding(viewport()->height()));
    content_->layout()->setContentsMargins(margins);
}

} // namespace library
