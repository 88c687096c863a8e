#include "study/flashcard_filters.h"

#include "core/controller_action.h"
#include "ui/error_label.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/tap_row.h"
#include "ui/tessik_icon.h"
#include "ui/text_scale.h"
#include "ui/theme_style.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace study {

using shell::startAction;

const QList<FlashcardSource> &flashcardSources()
{
    static const QList<FlashcardSource> sources{
        {"both", "All sources", "Pack, vocabulary and highlights"},
        {"pack", "Vocabulary pack", QString::fromUtf8("Words from this book\u2019s pack")},
        {"other", "Other vocabulary & highlights", "Chapter entries outside the pack"},
    };
    return sources;
}

QString flashcardSourceLabel(const QString &key)
{
    for (const FlashcardSource &source : flashcardSources())
        if (source.key == key)
            return source.title;
    return key;
}

QRect sourceMenuGeometry(const QRectF &anchor, QSize window, int menuHeight)
{
    const int width = std::clamp(window.width() - 32, 0, 376);
    const int height = std::min(menuHeight, std::max(window.height() - 32, 0));
    const int x = std::clamp(qRound(anchor.left()), 16, std::max(16, window.width() - width - 16));
    const int y =
        std::clamp(qRound(anchor.bottom()) + 8, 16, std::max(16, window.height() - height - 16));
    return {x, y, width, height};
}

FlashcardSourceFilter::FlashcardSourceFilter(app::HalvoController &controller, QString source,
                                             std::function<void(QString)> onChanged,
                                             const shell::TessikTheme &theme, QWidget *parent)
    : QPushButton(flashcardSourceLabel(source), parent)
    , label_(flashcardSourceLabel(source))
{
    shell::TextStyle body = shell::textStyle(theme, shell::TextRole::BodyMedium);
    body.weight = 500;
    measured_ = shell::textStyleFont(body, theme);
    fitWidth();
    setObjectName(QStringLiteral("flashcard-source-filter"));
    setProperty(shell::kVariantProperty, QStringLiteral("text"));
    setAccessibleName(QStringLiteral("Study source"));
    setToolTip(QStringLiteral("Study source: ") + flashcardSourceLabel(source));
    setIcon(QIcon(shell::TessikIcon::pixmap(QStringLiteral("ChevronDown"), 16,
                                            theme.scheme.onSurfaceVariant)));
    setLayoutDirection(Qt::RightToLeft);
    setMinimumHeight(44);
    setEnabled(static_cast<bool>(onChanged));
    connect(this, &QPushButton::clicked, this,
            [this, &controller, source, onChanged = std::move(onChanged)] {
                if (!onChanged)
                    return;
                setFocus();
                const QRectF rect(mapTo(window(), QPoint(0, 0)), size());
                startAction(controller, controller.openFlashcardSources(rect, onChanged, source));
            });
}

int FlashcardSourceFilter::widthFor(const QString &label, QFont font, qreal textScale)
{
    font.setPixelSize(std::max(1, qRound(font.pixelSize() * textScale)));
    return std::clamp(QFontMetrics(font).horizontalAdvance(label) + 52, 0, 320);
}

void FlashcardSourceFilter::fitWidth()
{
    setFixedWidth(widthFor(label_, measured_, shell::textScale(this)));
}

bool FlashcardSourceFilter::event(QEvent *event)
{
    if (event->type() == shell::textScaleChange() || event->type() == QEvent::Show)
        fitWidth();
    return QPushButton::event(event);
}

FlashcardSourceMenu::FlashcardSourceMenu(app::HalvoController &controller,
                                         const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , menu_(new QFrame(this))
{
    setObjectName(QStringLiteral("flashcard-source-dismiss"));
    const std::optional<app::FlashcardSourcesChoice> choice = controller.flashcardSourcesChoice;
    anchor_ = choice ? choice->anchor : QRectF();
    const QString currentKey = choice ? choice->current : QString();
    menu_->setObjectName(QStringLiteral("flashcard-source-menu"));
    shell::styleMenuCard(menu_, theme);
    auto *column = new QVBoxLayout(menu_);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(0);
    for (const FlashcardSource &source : flashcardSources()) {
        auto *row = new shell::TapRow([&controller, key = source.key] {
            startAction(controller, controller.chooseFlashcardSource(key));
        });
        row->setObjectName(QStringLiteral("flashcard-source-") + source.key);
        row->setAccessibleName(source.title);
        const bool selected = source.key == currentKey;
        row->setProperty("selected", selected);
        if (selected) {
            row->setAttribute(Qt::WA_StyledBackground);
            row->setStyleSheet(QStringLiteral("background:%1;border-radius:12px;")
                                   .arg(shell::cssColor(theme.scheme.secondaryContainer)));
        }
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(12, 6, 12, 6);
        auto *texts = new QVBoxLayout;
        QLabel *title = shell::plainLabel(source.title, row);
        shell::TextStyle titleStyle = shell::textStyle(theme, shell::TextRole::BodyMedium);
        titleStyle.weight = 500;
        shell::applyTextStyle(title, titleStyle, theme);
        QLabel *subtitle = shell::plainLabel(source.subtitle, row);
        shell::TextStyle muted = shell::textStyle(theme, shell::TextRole::BodySmall);
        muted.color = theme.scheme.onSurfaceVariant;
        shell::applyTextStyle(subtitle, muted, theme);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        auto *check = new shell::TessikIcon(QStringLiteral("Check"), 18,
                                            theme.scheme.onSecondaryContainer, row);
        check->setVisible(selected);
        QSizePolicy keep = check->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        check->setSizePolicy(keep);
        line->addWidget(check);
        column->addWidget(row);
    }
}

void FlashcardSourceMenu::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QRect frame = sourceMenuGeometry(anchor_, size(), menu_->sizeHint().height());
    menu_->setGeometry(frame);
}

void FlashcardSourceMenu::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // The menu's padding passes its taps up here: only a tap outside the menu closes it.
    if (menu_->geometry().contains(event->position().toPoint()))
        return;
    if (controller_.current().topOverlay() == QLatin1String("flashcard-sources"))
        startAction(controller_, controller_.back());
}

FlashcardPageRangePanel::FlashcardPageRangePanel(app::HalvoController &controller,
                                                 const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , from_(new QLineEdit(this))
    , to_(new QLineEdit(this))
    , error_(shell::errorLabel(QStringLiteral("flashcard-page-range-error"), theme,
                               shell::TextRole::BodyMedium, this))
    , apply_(shell::panelButton(QStringLiteral("Apply"), QStringLiteral("filled")))
{
    setObjectName(QStringLiteral("flashcard-page-range-panel"));
    const std::optional<app::FlashcardPageRangeChoice> choice = controller.flashcardPageRangeChoice;
    bounds_ = choice ? choice->bounds : app::PageRange{};
    const app::PageRange current = choice ? choice->current : bounds_;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel *intro =
        shell::plainLabel(QStringLiteral("Pages %1 to %2").arg(bounds_.from).arg(bounds_.to), this);
    intro->setObjectName(QStringLiteral("flashcard-page-bounds"));
    shell::applyTextStyle(intro, shell::TextRole::BodyMedium, theme);
    column->addWidget(intro);
    column->addSpacing(20);
    auto *fields = new QHBoxLayout;
    fields->setSpacing(12);
    from_->setObjectName(QStringLiteral("flashcard-from-page"));
    to_->setObjectName(QStringLiteral("flashcard-to-page"));
    from_->setPlaceholderText(QStringLiteral("From page"));
    to_->setPlaceholderText(QStringLiteral("To page"));
    from_->setAccessibleName(QStringLiteral("From page"));
    to_->setAccessibleName(QStringLiteral("To page"));
    from_->setText(QString::number(current.from));
    to_->setText(QString::number(current.to));
    // Digits only, as many as a page number can have.
    const QRegularExpression digits(QStringLiteral("[0-9]{0,9}"));
    for (QLineEdit *field : {from_, to_}) {
        field->setValidator(new QRegularExpressionValidator(digits, field));
        fields->addWidget(field, 1);
    }
    column->addLayout(fields);
    column->addSpacing(12);
    column->addWidget(error_);
    column->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    QPushButton *cancel = shell::panelButton(QStringLiteral("Cancel"), QStringLiteral("outlined"));
    cancel->setObjectName(QStringLiteral("flashcard-cancel-pages"));
    connect(cancel, &QPushButton::clicked, this,
            [&controller] { startAction(controller, controller.back()); });
    apply_->setObjectName(QStringLiteral("flashcard-apply-pages"));
    connect(apply_, &QPushButton::clicked, this, &FlashcardPageRangePanel::submit);
    connect(from_, &QLineEdit::returnPressed, to_, qOverload<>(&QWidget::setFocus));
    connect(to_, &QLineEdit::returnPressed, this, &FlashcardPageRangePanel::submit);
    for (QPushButton *button : {cancel, apply_}) {
        button->setMinimumHeight(44);
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);
    from_->setFocus();
}

void FlashcardPageRangePanel::submit()
{
    if (submitted_)
        return;
    bool fromRead = false;
    bool toRead = false;
    const qint64 from = from_->text().trimmed().toLongLong(&fromRead);
    const qint64 to = to_->text().trimmed().toLongLong(&toRead);
    if (!fromRead || !toRead || from < bounds_.from || to > bounds_.to || from > to) {
        error_->setText(QStringLiteral("Enter pages %1 to %2, with From no greater than To.")
                            .arg(bounds_.from)
                            .arg(bounds_.to));
        error_->show();
        return;
    }
    submitted_ = true;
    apply_->setEnabled(false);
    startAction(controller_, controller_.chooseFlashcardPageRange({from, to}));
}

} // namespace study
