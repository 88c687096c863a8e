#include "reader/selected_text_menu.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "study/highlight_category.h"
#include "ui/icon_button.h"
#include "ui/plain_text.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace reader {

namespace {

constexpr int kPadding = 7;
constexpr int kButton = 36;
constexpr int kGap = 4;
constexpr int kWithColors = 90;
constexpr int kWithoutColors = 50;

bool hasValue(const QJsonObject &map, const char *key)
{
    const QJsonValue value = map.value(QLatin1String(key));
    return !value.isUndefined() && !value.isNull();
}

double numberOr(const QJsonObject &map, const char *key, double fallback)
{
    const QJsonValue value = map.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : fallback;
}

// "Yellows" → "yellow".
QString shortColorName(const QString &category)
{
    return category.chopped(1).toLower();
}

QIcon menuIcon(const QString &name, const QColor &color)
{
    QIcon icon(shell::TessikIcon::pixmap(name, 18, color, 2.0));
    QColor faded = color;
    faded.setAlphaF(0.35 * color.alphaF());
    icon.addPixmap(shell::TessikIcon::pixmap(name, 18, faded, 2.0), QIcon::Disabled);
    return icon;
}

} // namespace

// One highlight colour of the menu: a small rounded square in the colour, crossed out while the
// selection already carries it.
class SelectedTextSwatch : public QAbstractButton
{
public:
    SelectedTextSwatch(const study::HighlightCategory &category, QWidget *parent)
        : QAbstractButton(parent)
        , category_(category)
    {
        setObjectName(QStringLiteral("selected-text-color-") + category);
        setFixedSize(kButton, kButton);
        setCursor(Qt::PointingHandCursor);
    }

    const study::HighlightCategory &category() const { return category_; }
    bool current() const { return current_; }
    void setCurrent(bool current)
    {
        current_ = current;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.35);
        const QRectF square(7, 7, 22, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 20));
        painter.drawRoundedRect(square.translated(0, 1), 4, 4);
        painter.setBrush(study::highlightColor(category_).value_or(Qt::gray));
        painter.setPen(QPen(QColor(0, 0, 0, 26), 1));
        painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        if (current_) {
            const QPixmap cross =
                shell::TessikIcon::pixmap(QStringLiteral("X"), 16, QColor(0, 0, 0, 179), 2.0);
            painter.drawPixmap(QRectF(10, 10, 16, 16), cross, cross.rect());
        }
    }

private:
    study::HighlightCategory category_;
    bool current_ = false;
};

QRect selectedTextMenuRect(const QJsonObject &selection, QPoint origin, QSize window, bool colors,
                           int actions)
{
    const int n = std::max(colors ? 5 : 0, actions);
    const int width = std::max(0, std::min({window.width() - 16, 640, n * 40 + 10}));
    const int height = colors ? kWithColors : kWithoutColors;
    const double x = numberOr(selection, "x", window.width() / 2.0);
    const double y = numberOr(selection, "y", 100);
    const bool above = selection.value(QLatin1String("placement")) == QLatin1String("above");
    const int left = qRound(x + origin.x() - width / 2.0);
    const int top = qRound(y + origin.y() - (above ? height : 0));
    return {std::clamp(left, 8, std::max(8, window.width() - width - 8)),
            std::clamp(top, 8, std::max(8, window.height() - height - 8)), width, height};
}

bool SelectedTextMenu::writeSystemClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    // The platform drops a write it cannot take without a word; reading back tells.
    return clipboard->text(QClipboard::Clipboard) == text;
}

SelectedTextMenu::SelectedTextMenu(app::HalvoController &controller,
                                   const shell::TessikTheme &theme, QWidget *parent,
                                   ClipboardWriter writeClipboard)
    : QFrame(parent)
    , controller_(controller)
    , theme_(theme)
    , writeClipboard_(writeClipboard ? std::move(writeClipboard) : &writeSystemClipboard)
{
    setObjectName(QStringLiteral("selected-text-menu"));
    setAccessibleName(QStringLiteral("Selected text actions"));
    setCursor(Qt::ArrowCursor);
    shell::styleMenuCard(this, theme_);
    auto *column = new QVBoxLayout(this);
    // The rows sit 7 from the card's outer edge: the card's border lies inside that padding, else
    // the rows get less than the width the menu is sized for.
    const int inset = std::max(0, kPadding - qRound(shell::tessikDialogEdge(theme_).width));
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(kGap);

    auto *colors = new QWidget;
    auto *colorLayout = new QHBoxLayout(colors);
    colorLayout->setContentsMargins(0, 0, 0, 0);
    colorLayout->setSpacing(kGap);
    for (const study::HighlightCategory &category : study::highlightCategories()) {
        auto *swatch = new SelectedTextSwatch(category, colors);
        connect(swatch, &QAbstractButton::clicked, this,
                [this, category] { changeHighlight(category); });
        colorLayout->addWidget(swatch);
        swatches_.append(swatch);
    }
    colorLayout->addStretch(1);
    colorRow_ = scrollingRow(QStringLiteral("selected-text-colors"), colors);
    column->addWidget(colorRow_);

    auto *actions = new QWidget;
    auto *actionLayout = new QHBoxLayout(actions);
    actionLayout->setContentsMargins(0, 0, 0, 0);
    actionLayout->setSpacing(kGap);
    play_ = addAction(actions, QStringLiteral("selected-text-play"), QStringLiteral("Play"),
                      [this] { sendCommand(QStringLiteral("selection.playFromHere")); });
    copy_ = addAction(actions, QStringLiteral("selected-text-copy"), QStringLiteral("Copy"),
                      [this] { copy(); });
    translate_ =
        addAction(actions, QStringLiteral("selected-text-translate"), QStringLiteral("Languages"),
                  [this] { sendCommand(QStringLiteral("selection.translate")); });
    ai_ = addAction(actions, QStringLiteral("selected-text-ai"), QStringLiteral("Sparkles"),
                    [this] { shell::startAction(controller_, controller_.openAi()); });
    webSearch_ =
        addAction(actions, QStringLiteral("selected-text-web-search"), QStringLiteral("Globe2"),
                  [this] { sendCommand(QStringLiteral("selection.webSearch")); });
    annotate_ = addAction(
        actions, QStringLiteral("selected-text-annotate"), QStringLiteral("Pencil"), [this] {
            controller_.editingAnnotation.reset();
            shell::startAction(controller_, controller_.overlay(QStringLiteral("annotate")));
        });
    actionLayout->addStretch(1);
    column->addWidget(scrollingRow(QStringLiteral("selected-text-actions"), actions));
    refresh();
}

QWidget *SelectedTextMenu::scrollingRow(const QString &key, QWidget *content)
{
    auto *area = new QScrollArea(this);
    area->setObjectName(key);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // A shown scroll bar takes its height from the row's buttons, whatever size it is given;
    // hidden, it still scrolls the row sideways.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFixedHeight(kButton);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    // Set after setWidget, which makes the row paint its own background over the card.
    content->setAutoFillBackground(false);
    return area;
}

QToolButton *SelectedTextMenu::addAction(QWidget *row, const QString &key, const QString &icon,
                                         std::function<void()> action)
{
    QToolButton *button = shell::iconButton(icon, 18, {}, theme_.scheme.onSurface, row);
    button->setObjectName(key);
    button->setIcon(menuIcon(icon, theme_.scheme.onSurface));
    button->setStyleSheet(QStringLiteral("QToolButton { border-radius: 8px; }"));
    button->setFixedSize(kButton, kButton);
    connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
    row->layout()->addWidget(button);
    return button;
}

QString SelectedTextMenu::selectedText() const
{
    return selection_.value(QLatin1String("selection"))
        .toObject()
        .value(QLatin1String("exactText"))
        .toString();
}

bool SelectedTextMenu::showsColors() const
{
    return !selectedText().trimmed().isEmpty();
}

int SelectedTextMenu::actionCount() const
{
    const bool play = controller_.audio().value(QLatin1String("available")) == QJsonValue(true);
    const bool ai = controller_.hasAccount && controller_.personalBuild();
    return 4 + (play ? 1 : 0) + (ai ? 1 : 0);
}

void SelectedTextMenu::setSelection(const QJsonObject &selection, QPoint origin)
{
    if (selection != selection_)
        copyState_ = CopyState::Idle;
    selection_ = selection;
    origin_ = origin;
    refresh();
}

void SelectedTextMenu::place(QSize window)
{
    setGeometry(selectedTextMenuRect(selection_, origin_, window, showsColors(), actionCount()));
}

void SelectedTextMenu::refresh()
{
    const bool text = showsColors();
    const QString current =
        selection_.value(QLatin1String("annotation")).isObject()
            ? study::annotationCategory(selection_.value(QLatin1String("annotation")).toObject())
            : QString();
    const bool annotated = selection_.value(QLatin1String("annotation")).isObject();
    colorRow_->setVisible(text);
    for (SelectedTextSwatch *swatch : std::as_const(swatches_)) {
        const QString c = shortColorName(swatch->category());
        const bool isCurrent = annotated && swatch->category() == current;
        swatch->setCurrent(isCurrent);
        const QString tip = isCurrent ? QStringLiteral("Remove ") + c + QStringLiteral(" highlight")
                            : annotated ? QStringLiteral("Change highlight to ") + c
                                        : QStringLiteral("Highlight ") + c;
        swatch->setToolTip(tip);
        swatch->setAccessibleName(tip);
        swatch->setEnabled(!busy_);
    }
    const auto set = [this](QToolButton *button, const QString &tip, bool enabled) {
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setEnabled(enabled && !busy_);
    };
    play_->setVisible(controller_.audio().value(QLatin1String("available")) == QJsonValue(true));
    set(play_, QStringLiteral("Play narration from selected text"),
        hasValue(selection_, "mediaOverlayStart"));
    const bool copied = copyState_ == CopyState::Copied;
    set(copy_,
        copied                            ? QStringLiteral("Copied")
        : copyState_ == CopyState::Failed ? QStringLiteral("Copy failed")
                                          : QStringLiteral("Copy"),
        true);
    copy_->setIcon(menuIcon(copied ? QStringLiteral("CopyCheck") : QStringLiteral("Copy"),
                            theme_.scheme.onSurface));
    set(translate_, QStringLiteral("Google Translate"), text);
    ai_->setVisible(controller_.hasAccount && controller_.personalBuild());
    set(ai_, QStringLiteral("AI"), text);
    set(webSearch_, QStringLiteral("Search the web"), text);
    set(annotate_, QStringLiteral("Annotate"), text);
    if (parentWidget())
        place(parentWidget()->size());
}

void SelectedTextMenu::copy()
{
    const QJsonValue clipboardText = selection_.value(QLatin1String("clipboardText"));
    const QString text = clipboardText.isString() ? clipboardText.toString() : selectedText();
    copyState_ = writeClipboard_(text) ? CopyState::Copied : CopyState::Failed;
    refresh();
}

void SelectedTextMenu::sendCommand(const QString &type)
{
    if (busy_)
        return;
    shell::startAction(controller_, controller_.command(type));
}

// One highlight change at a time: a second tap while the first runs would act on a selection the
// first one is still changing.
void SelectedTextMenu::changeHighlight(const QString &category)
{
    if (busy_)
        return;
    busy_ = true;
    refresh();
    QPointer<SelectedTextMenu> alive(this);
    auto run = [](app::HalvoController &controller, QString category,
                  QPointer<SelectedTextMenu> menu) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await controller.quickHighlight(category);
        } catch (...) {
            failure = std::current_exception();
        }
        if (menu) {
            menu->busy_ = false;
            menu->refresh();
        }
        if (failure)
            std::rethrow_exception(failure);
    };
    shell::startAction(controller_, run(controller_, category, alive));
}

} // namespace reader
