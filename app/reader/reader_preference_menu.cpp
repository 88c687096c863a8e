#include "reader/reader_preference_menu.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "reader/reader_preference_control.h"
#include "ui/capitalize.h"
#include "ui/fitting_scroll_area.h"
#include "ui/tap_row.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace reader {

namespace {

// The anchor is looked at once a frame, so the menu follows its button as the dialog moves.
constexpr int kFrameMs = 16;

std::optional<QString> registeredAnchor(const app::HalvoController &controller, const QString &key)
{
    const auto found = controller.preferenceKeys.constFind(key);
    if (found == controller.preferenceKeys.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace

QStringList ReaderPreferenceMenu::options(const QString &key)
{
    if (key == QLatin1String("margin"))
        return {QStringLiteral("narrow"), QStringLiteral("standard"), QStringLiteral("wide")};
    if (key == QLatin1String("lineSpacing"))
        return {QStringLiteral("compact"), QStringLiteral("comfortable"),
                QStringLiteral("relaxed")};
    if (key == QLatin1String("textAlignment"))
        return {QStringLiteral("left"), QStringLiteral("justified")};
    return {};
}

QRectF ReaderPreferenceMenu::placement(const QSizeF &layer, const QRectF &anchor,
                                       qreal naturalHeight)
{
    const qreal W = layer.width();
    const qreal H = layer.height();
    const qreal above = std::clamp(anchor.top(), 0.0, H);
    const qreal below = std::clamp(H - anchor.bottom(), 0.0, H);
    const qreal width = std::min(anchor.width(), W);
    const qreal height = std::min(naturalHeight, std::max(above, below));
    const qreal x = std::clamp(anchor.left(), 0.0, std::max(0.0, W - width));
    const qreal y = H - anchor.bottom() >= height ? anchor.bottom() : anchor.top() - height;
    return {x, y, width, height};
}

ReaderPreferenceMenu::ReaderPreferenceMenu(app::HalvoController &controller, QString key,
                                           const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , key_(std::move(key))
    , theme_(theme)
    , anchor_(registeredAnchor(controller, key_))
    , opening_(controller.currentRef())
    , dismiss_(new shell::TapRow(
          [this] {
              if (stillOpening())
                  shell::startAction(controller_, controller_.back());
          },
          this))
{
    dismiss_->setObjectName(QStringLiteral("reader-preference-dismiss"));
    dismiss_->setCursor(Qt::ArrowCursor);
    if (!anchor_)
        return;
    menu_ = new QFrame(this);
    menu_->setObjectName(QStringLiteral("reader-preference-menu"));
    shell::styleMenuCard(menu_, theme_);
    auto *frame = new QVBoxLayout(menu_);
    frame->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new shell::FittingScrollArea;
    auto *content = new QWidget;
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(6, 6, 6, 6);
    rows_->setSpacing(0);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    frame->addWidget(scroll);
    rebuildRows();
    // Rebuilt a turn later: a row must not be deleted while its own click is still running.
    connect(&controller_, &app::HalvoController::changed, this, [this] {
        QMetaObject::invokeMethod(this, &ReaderPreferenceMenu::rebuildRows, Qt::QueuedConnection);
    });
    frames_.setInterval(kFrameMs);
    connect(&frames_, &QTimer::timeout, this, &ReaderPreferenceMenu::track);
    frames_.start();
}

bool ReaderPreferenceMenu::stillOpening() const
{
    return !controller_.detached && !controller_.locations.isEmpty() &&
           controller_.currentRef() == opening_;
}

QWidget *ReaderPreferenceMenu::anchorWidget() const
{
    if (!anchor_)
        return nullptr;
    for (QWidget *widget : window()->findChildren<QWidget *>()) {
        if (widget->isVisible() &&
            widget->property(kPreferenceAnchorProperty).toString() == *anchor_)
            return widget;
    }
    return nullptr;
}

void ReaderPreferenceMenu::track()
{
    const QWidget *anchor = anchorWidget();
    if (!anchor || !isVisible())
        return;
    const QRectF rect(mapFrom(window(), anchor->mapTo(window(), QPoint(0, 0))), anchor->size());
    if (anchorRect_ == rect)
        return;
    anchorRect_ = rect;
    place();
}

void ReaderPreferenceMenu::rebuildRows()
{
    if (!rows_)
        return;
    while (QLayoutItem *item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (controller_.lastError) {
        auto *error = new QLabel(*controller_.lastError);
        error->setObjectName(QStringLiteral("reader-preference-error"));
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        error->setContentsMargins(10, 10, 10, 10);
        shell::TextStyle style = shell::textStyle(theme_, shell::TextRole::BodyMedium);
        style.color = theme_.scheme.error;
        shell::applyTextStyle(error, style, theme_);
        rows_->addWidget(error);
    }
    const QJsonValue current = controller_.preferences().value(key_);
    for (const QString &value : options(key_)) {
        auto *row = new QPushButton;
        row->setObjectName(QStringLiteral("reader-preference-option-") + value);
        row->setProperty(shell::kVariantProperty, QStringLiteral("text"));
        row->setMinimumHeight(36);
        row->setEnabled(!busy_);
        row->setCursor(Qt::PointingHandCursor);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(10, 0, 10, 0);
        auto *label = new QLabel(shell::capitalize(value), row);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        shell::applyTextStyle(label, shell::TextRole::BodyMedium, theme_);
        line->addWidget(label, 1);
        if (current == QJsonValue(value)) {
            auto *check = new QLabel(row);
            check->setObjectName(QStringLiteral("reader-preference-check"));
            check->setPixmap(shell::TessikIcon::pixmap(
                QStringLiteral("Check"), 14, theme_.scheme.onSurface, devicePixelRatioF()));
            check->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(check);
        }
        connect(row, &QPushButton::clicked, this,
                [this, value] { shell::startAction(controller_, choose(value)); });
        rows_->addWidget(row);
    }
    place();
}

QCoro::Task<> ReaderPreferenceMenu::choose(QString value)
{
    if (busy_ || !stillOpening())
        co_return;
    busy_ = true;
    for (QPushButton *row : findChildren<QPushButton *>())
        row->setEnabled(false);
    QPointer<ReaderPreferenceMenu> self(this);
    app::HalvoController &controller = controller_;
    const app::LocationRef opening = opening_;
    const QJsonObject change{{key_, value}};
    const bool saved = co_await controller.setPreferences(change);
    if (self) {
        self->busy_ = false;
        self->rebuildRows();
    }
    if (saved && !controller.detached && controller.currentRef() == opening)
        co_await controller.back();
}

void ReaderPreferenceMenu::place()
{
    dismiss_->setGeometry(rect());
    if (!menu_)
        return;
    const QRectF anchor = anchorRect_.value_or(QRectF());
    const qreal natural = menu_->layout()->sizeHint().height();
    menu_->setGeometry(placement(size(), anchor, natural).toRect());
    menu_->raise();
}

void ReaderPreferenceMenu::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    track();
    place();
}

} // namespace reader
