#include "shell/app_tab_bar.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace shell {

const QList<AppTab> &AppTabBar::tabs()
{
    static const QList<AppTab> table{
        {"library", "Library", "BookOpen"},
        {"notes", "Highlights", "Highlighter"},
        {"words", "Vocabulary", "Vocabulary"},
        {"app-settings", "Settings", "Settings"},
    };
    return table;
}

AppTabBar::AppTabBar(app::HalvoController &controller, bool bottom, const TessikTheme &theme,
                     QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , bottom_(bottom)
    , theme_(theme)
    , row_(new QHBoxLayout(this))
{
    setObjectName(bottom ? QStringLiteral("app-bottom-navigation")
                         : QStringLiteral("app-top-navigation"));
    setFixedHeight(bottom ? 57 : 48);
    row_->setContentsMargins(4, 4, 4, 4);
    row_->setSpacing(4);
    for (const AppTab &tab : tabs()) {
        if (!bottom && tab.key == QLatin1String("app-settings"))
            continue;
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("app-tab-") + tab.key);
        button->setProperty("tabKey", tab.key);
        button->setToolTip(tab.label);
        button->setAccessibleName(tab.label);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumSize(44, bottom ? 45 : 44);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        const QString key = tab.key;
        connect(button, &QToolButton::clicked, this,
                [this, key] { startAction(controller_, controller_.selectTab(key)); });
        row_->addWidget(button, 5);
        buttons_.append(button);
    }
    refresh();
}

void AppTabBar::setTheme(const TessikTheme &theme)
{
    theme_ = theme;
    refresh();
}

void AppTabBar::refresh()
{
    const QString current = controller_.current().tab;
    const ColorScheme &scheme = theme_.scheme;
    for (int i = 0; i < buttons_.size(); ++i) {
        QToolButton *button = buttons_.at(i);
        const QString key = button->property("tabKey").toString();
        const auto tab = std::find_if(tabs().begin(), tabs().end(),
                                      [&](const AppTab &t) { return t.key == key; });
        const bool selected = key == current;
        const QColor foreground = selected ? scheme.onSecondaryContainer : scheme.onSurfaceVariant;
        const qreal iconSize = bottom_ ? 22 : 18;
        button->setChecked(selected);
        button->setIcon(QIcon(TessikIcon::pixmap(tab->icon, iconSize, foreground)));
        button->setIconSize(QSize(qRound(iconSize), qRound(iconSize)));
        const bool labelled = !bottom_ || selected;
        button->setText(labelled ? tab->label : QString());
        button->setToolButtonStyle(labelled ? Qt::ToolButtonTextBesideIcon
                                            : Qt::ToolButtonIconOnly);
        button->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: 12px; padding: 0 8px;"
                           " font-size: 13px; font-weight: 600; color: %1; background: %2; }")
                .arg(cssColor(foreground), selected ? cssColor(scheme.secondaryContainer)
                                                    : QStringLiteral("transparent")));
        row_->setStretch(i, bottom_ && selected ? 8 : 5);
    }
    update();
}

void AppTabBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter.fillPath(box, theme_.scheme.surface);
    // Light themes outline the bar in the divider colour; dark ones leave it unlined.
    if (theme_.brightness() == Brightness::Light)
        painter.strokePath(box, QPen(theme_.dividerColor, 1));
}

} // namespace shell
