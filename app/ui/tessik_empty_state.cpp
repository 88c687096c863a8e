#include "ui/tessik_empty_state.h"

#include "ui/plain_text.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QLabel>
#include <QVBoxLayout>

namespace shell {

TessikEmptyState::TessikEmptyState(const QString &title, const QString &message,
                                   const TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 64, 24, 64);
    column->setSpacing(0);
    column->addWidget(
        new TessikIcon(QStringLiteral("BookOpen"), 24, theme.scheme.onSurfaceVariant, this), 0,
        Qt::AlignHCenter);
    column->addSpacing(12);
    QLabel *titleLabel = plainLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("empty-state-title"));
    TextStyle titleStyle = theme.text.titleLarge;
    titleStyle.size = 20;
    applyTextStyle(titleLabel, titleStyle, theme);
    titleLabel->setAlignment(Qt::AlignHCenter);
    titleLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    column->addSpacing(4);
    QLabel *messageLabel = plainLabel(message, this);
    messageLabel->setObjectName(QStringLiteral("empty-state-message"));
    applyTextStyle(messageLabel, TextRole::BodySmall, theme);
    messageLabel->setAlignment(Qt::AlignHCenter);
    messageLabel->setWordWrap(true);
    column->addWidget(messageLabel);
}

} // namespace shell
