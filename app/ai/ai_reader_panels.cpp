#include "ai/ai_reader_panels.h"

#include "ai/tessik_color_swatch.h"
#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "study/highlight_category.h"
#include "ui/error_label.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ai {

namespace {

const QString kPageRange = QStringLiteral("ai-page-range");
// Longer than any page number, short enough that a pasted text stays a small value.
constexpr int kMaxFieldLength = 12;

// A field's text as a whole number, or none.
std::optional<qint64> wholeNumber(const QLineEdit *field)
{
    bool read = false;
    const qint64 value = field->text().trimmed().toLongLong(&read);
    return read ? std::optional<qint64>(value) : std::nullopt;
}

// A page number of the chat's range as the field starts with it.
QString startingPage(const QJsonObject &range, const char *key)
{
    const QJsonValue value = range.value(QLatin1String(key));
    return value.isDouble() ? QString::number(value.toInteger(1)) : QStringLiteral("1");
}

} // namespace

AiPageRangePanel::AiPageRangePanel(app::HalvoController &controller,
                                   const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , from_(new QLineEdit(this))
    , to_(new QLineEdit(this))
    , error_(shell::errorLabel(QStringLiteral("ai-page-range-error"), theme,
                               shell::TextRole::BodyMedium, this))
    , ok_(shell::panelButton(QStringLiteral("OK"), QStringLiteral("filled")))
{
    setObjectName(QStringLiteral("ai-page-range-panel"));
    const QJsonObject range = controller.readerState.value(QLatin1String("ai"))
                                  .toObject()
                                  .value(QLatin1String("selection"))
                                  .toObject()
                                  .value(QLatin1String("pageRange"))
                                  .toObject();
    const QJsonValue total = range.value(QLatin1String("total"));
    total_ = total.isDouble() && total.toInteger(0) >= 1 ? total.toInteger(1) : 1;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel *intro = shell::plainLabel(QStringLiteral("Choose up to 20 pages."), this);
    intro->setObjectName(QStringLiteral("ai-page-intro"));
    shell::applyTextStyle(intro, shell::TextRole::BodyMedium, theme);
    QLabel *bounds = shell::plainLabel(QStringLiteral("Pages 1\u2013%1").arg(total_), this);
    bounds->setObjectName(QStringLiteral("ai-page-bounds"));
    shell::TextStyle small = shell::textStyle(theme, shell::TextRole::BodySmall);
    small.color = theme.scheme.onSurfaceVariant;
    shell::applyTextStyle(bounds, small, theme);
    column->addWidget(intro);
    column->addSpacing(4);
    column->addWidget(bounds);
    column->addSpacing(20);

    auto *fields = new QHBoxLayout;
    fields->setSpacing(12);
    from_->setObjectName(QStringLiteral("ai-page-from"));
    to_->setObjectName(QStringLiteral("ai-page-to"));
    for (auto [field, label] : {std::pair{from_, "From page"}, std::pair{to_, "To page"}}) {
        // Shown above the field: the fields start filled, so a placeholder would never show.
        QLabel *caption = shell::plainLabel(QLatin1String(label), this);
        caption->setObjectName(field->objectName() + QStringLiteral("-label"));
        shell::applyTextStyle(caption, small, theme);
        caption->setBuddy(field);
        field->setAccessibleName(QLatin1String(label));
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        field->setMaxLength(kMaxFieldLength);
        auto *labelled = new QVBoxLayout;
        labelled->setSpacing(4);
        labelled->addWidget(caption);
        labelled->addWidget(field);
        fields->addLayout(labelled, 1);
    }
    from_->setText(startingPage(range, "from"));
    to_->setText(startingPage(range, "to"));
    column->addLayout(fields);

    error_->setAccessibleDescription(QStringLiteral("live region"));
    column->addSpacing(12);
    column->addWidget(error_);
    column->addSpacing(12);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    QPushButton *cancel = shell::panelButton(QStringLiteral("Cancel"), QStringLiteral("outlined"));
    cancel->setObjectName(QStringLiteral("ai-page-cancel"));
    connect(cancel, &QPushButton::clicked, this,
            [this] { shell::startAction(controller_, controller_.back()); });
    ok_->setObjectName(QStringLiteral("ai-page-ok"));
    connect(ok_, &QPushButton::clicked, this,
            [this] { shell::startAction(controller_, submit()); });
    connect(from_, &QLineEdit::returnPressed, to_, qOverload<>(&QWidget::setFocus));
    connect(to_, &QLineEdit::returnPressed, this,
            [this] { shell::startAction(controller_, submit()); });
    for (QPushButton *button : {cancel, ok_}) {
        button->setMinimumHeight(44);
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);
    from_->setFocus();
}

void AiPageRangePanel::setSubmitting(bool submitting)
{
    submitting_ = submitting;
    from_->setEnabled(!submitting);
    to_->setEnabled(!submitting);
    ok_->setEnabled(!submitting);
    ok_->setText(submitting ? QStringLiteral("Loading pages\u2026") : QStringLiteral("OK"));
}

void AiPageRangePanel::showError(const QString &text)
{
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

QCoro::Task<> AiPageRangePanel::submit()
{
    if (submitting_)
        co_return;
    const std::optional<qint64> from = wholeNumber(from_);
    const std::optional<qint64> to = wholeNumber(to_);
    if (!from || !to || *from < 1 || *to < *from || *to > total_) {
        showError(QStringLiteral("Enter a page range from 1 to %1, with From no greater than To.")
                      .arg(total_));
        co_return;
    }
    if (*to - *from + 1 > kMaxPages) {
        showError(QStringLiteral("Choose a range of at most 20 pages."));
        co_return;
    }
    setSubmitting(true);
    showError({});
    QPointer<AiPageRangePanel> alive(this);
    app::HalvoController &controller = controller_;
    // Named before awaiting: this compiler mishandles converted temporaries in a co_await.
    const QString type = QStringLiteral("ai.pageRange");
    const QJsonObject args{{QStringLiteral("from"), *from}, {QStringLiteral("to"), *to}};
    QCoro::Task<bool> sending = controller.command(type, args);
    const bool ok = co_await sending;
    if (!alive)
        co_return;
    if (ok && controller.current().topOverlay() == kPageRange) {
        QCoro::Task<bool> leaving = controller.back();
        co_await leaving;
        co_return;
    }
    setSubmitting(false);
    showError(QStringLiteral("Could not change the page range. Try again."));
}

AiNoteColorPanel::AiNoteColorPanel(app::HalvoController &controller, bool vocabulary,
                                   const shell::TessikTheme &, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , vocabulary_(vocabulary)
{
    setObjectName(vocabulary ? QStringLiteral("ai-vocabulary-color-panel")
                             : QStringLiteral("ai-note-color-panel"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const auto &[category, colour] : study::highlightColors()) {
        auto *swatch = new shell::TessikColorSwatch(
            category, false,
            [this, category = category] { shell::startAction(controller_, choose(category)); },
            study::highlightSingularLabel(category) + QStringLiteral(" highlight"), this);
        swatch->setObjectName(QStringLiteral("ai-color-") + category);
        row->addWidget(swatch);
    }
    row->addStretch(1);
}

QCoro::Task<> AiNoteColorPanel::choose(QString category)
{
    if (sending_)
        co_return;
    sending_ = true;
    const QString own =
        vocabulary_ ? QStringLiteral("ai-vocabulary-color") : QStringLiteral("ai-note-color");
    QJsonObject args{{QStringLiteral("category"), category}};
    if (vocabulary_)
        args.insert(QStringLiteral("responseIndex"), controller_.aiResponseIndex);
    QPointer<AiNoteColorPanel> alive(this);
    app::HalvoController &controller = controller_;
    const QString type = vocabulary_ ? QStringLiteral("ai.highlights") : QStringLiteral("ai.note");
    QCoro::Task<bool> sending = controller.command(type, args);
    const bool ok = co_await sending;
    if (!alive)
        co_return;
    sending_ = false;
    // A failure leaves the panel open; the controller shows why.
    if (ok && controller.current().topOverlay() == own) {
        QCoro::Task<bool> leaving = controller.back();
        co_await leaving;
    }
}

} // namespace ai
