#include "shell/app_tab_bar.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/clamped_label.h"
#include "ui/tessik_icon.h"
#include "ui/text_scale.h"
#include "ui/theme_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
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
    row_->setContentsMargins(4, 4, 4, 4);
    row_->setSpacing(4);
    for (const AppTab &tab : tabs()) {
        if (!bottom && tab.key == QLatin1String("app-settings"))
            continue;
        addTab(tab);
    }
    refresh();
}

void AppTabBar::addTab(const AppTab &tab)
{
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("app-tab-") + tab.key);
    button->setProperty("tabKey", tab.key);
    button->setToolTip(tab.label);
    button->setAccessibleName(tab.label);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumSize(44, bottom_ ? 45 : 44);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The icon and the label are the button's own content, so the label can wrap; presses on
    // them reach the button.
    auto *content = new QHBoxLayout(button);
    content->setContentsMargins(4, 0, 4, 0);
    content->setSpacing(0);
    auto *icon = new QLabel(button);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *label = new ClampedLabel(tab.label, 2, button);
    label->setObjectName(QStringLiteral("app-tab-label-") + tab.key);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(Qt::AlignCenter);
    // The gap after the icon goes with the label, so an unlabelled tab keeps its icon centred.
    label->setContentsMargins(8, 0, 0, 0);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QFont font = label->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    content->addStretch(1);
    content->addWidget(icon);
    content->addWidget(label);
    content->addStretch(1);
    const QString key = tab.key;
    connect(button, &QToolButton::clicked, this,
            [this, key] { startAction(controller_, controller_.selectTab(key)); });
    row_->addWidget(button, 5);
    buttons_.append({button, icon, label});
}

void AppTabBar::setTheme(const TessikTheme &theme)
{
    theme_ = theme;
    refresh();
}

void AppTabBar::refresh()
{
    const bool large = scaledAbove(this, 13, 18);
    setFixedHeight(large ? kLargeHeight : bottom_ ? kBottomHeight : kTopHeight);
    const QString current = controller_.current().tab;
    const ColorScheme &scheme = theme_.scheme;
    for (int i = 0; i < buttons_.size(); ++i) {
        const TabContent &content = buttons_.at(i);
        const QString key = content.button->property("tabKey").toString();
        const auto tab = std::find_if(tabs().begin(), tabs().end(),
                                      [&](const AppTab &t) { return t.key == key; });
        const bool selected = key == current;
        const QColor foreground = selected ? scheme.onSecondaryContainer : scheme.onSurfaceVariant;
        const qreal iconSize = bottom_ ? 22 : 18;
        content.button->setChecked(selected);
        content.icon->setPixmap(TessikIcon::pixmap(tab->icon, iconSize, foreground));
        content.label->setLines(large ? 4 : 2);
        content.label->setVisible(!bottom_ || (selected && wholeLabelFits(content)));
        content.label->setStyleSheet(
            QStringLiteral("color: %1; background: transparent;").arg(cssColor(foreground)));
        content.button->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: 12px; background: %1; }")
                .arg(selected ? cssColor(scheme.secondaryContainer)
                              : QStringLiteral("transparent")));
        row_->setStretch(i, bottom_ && selected ? 8 : 5);
    }
    update();
}

// Whether the button is wide enough for its icon and its whole label on one line: the bottom
// bar shows the selected tab's label whole or, where the window is too narrow, not at all (the
// tooltip and the accessible name still carry it), never cut.
bool AppTabBar::wholeLabelFits(const TabContent &content) const
{
    const QMargins margins = content.button->layout()->contentsMargins();
    const int need = margins.left() + content.icon->sizeHint().width() +
                     content.label->sizeHint().width() + margins.right();
    return content.button->width() >= need;
}

void AppTabBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The buttons have their new widths by now: the row lays them out before this.
    refresh();
}

bool AppTabBar::event(QEvent *event)
{
    if (event->type() == textScaleChange())
        refresh();
    return QWidget::event(event);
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
