#include "settings/ai_settings.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/bounded_plain_text.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/tessik_theme.h"
#include "ui/theme_style.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ai {

namespace {

const QString kIntro = QStringLiteral(
    "AI chat, translation, definitions, Gemini speech and vocabulary packs use your Tessik "
    "Reader account. Only the passage, page range or term you send, your questions and custom "
    "instructions go to the Tessik Reader AI service, which uses Google Gemini and OpenAI "
    "models. Chats are not saved.");

QString accessLine(const QJsonObject &status)
{
    if (status.value(QLatin1String("available")) == QJsonValue(true))
        return QStringLiteral("AI is available for this account.");
    const QString reason = status.value(QLatin1String("reason")).toString();
    if (reason == QLatin1String("signed-out"))
        return QStringLiteral("Sign in to your Tessik Reader account to use AI.");
    if (reason == QLatin1String("no-allowance"))
        return {};
    return QStringLiteral("AI status could not be checked. Check your connection.");
}

QLabel *text(const QString &content, shell::TextRole role, const shell::TessikTheme &theme,
             QWidget *parent)
{
    QLabel *label = shell::plainLabel(content, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shell::applyTextStyle(label, role, theme);
    return label;
}

} // namespace

AiSettings::AiSettings(app::HalvoController &controller, const shell::TessikTheme &theme,
                       QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , access_(text({}, shell::TextRole::BodyMedium, theme, this))
    , instructions_(new QPlainTextEdit(this))
    , save_(shell::panelButton(QStringLiteral("Save instructions"), QStringLiteral("filled")))
    , progress_(new QProgressBar(this))
    , noticeLabel_(text({}, shell::TextRole::BodyMedium, theme, this))
{
    setObjectName(QStringLiteral("ai-settings"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 32, 0, 0);
    column->setSpacing(8);
    QLabel *heading = text(QStringLiteral("AI"), shell::TextRole::HeadlineSmall, theme, this);
    heading->setObjectName(QStringLiteral("ai-settings-heading"));
    column->addWidget(heading);
    column->addWidget(text(kIntro, shell::TextRole::BodyMedium, theme, this));
    access_->setObjectName(QStringLiteral("ai-access-status"));
    column->addWidget(access_);
    QLabel *fieldLabel =
        text(QStringLiteral("Custom instructions"), shell::TextRole::LabelSmall, theme, this);
    column->addWidget(fieldLabel);
    instructions_->setObjectName(QStringLiteral("ai-instructions"));
    instructions_->setAccessibleName(QStringLiteral("Custom instructions"));
    instructions_->setTabChangesFocus(true);
    const int line = instructions_->fontMetrics().lineSpacing();
    instructions_->setFixedHeight(4 * line + 2 * instructions_->frameWidth() +
                                  2 * int(instructions_->document()->documentMargin()));
    connect(instructions_, &QPlainTextEdit::textChanged, this,
            [this] { shell::keepPlainTextWithin(instructions_, kMaxInstructions); });
    column->addWidget(instructions_);
    save_->setObjectName(QStringLiteral("ai-save-instructions"));
    connect(save_, &QPushButton::clicked, this, [this] {
        shell::startAction(controller_,
                           run(QStringLiteral("app.ai.instructions"),
                               {{QStringLiteral("instructions"), instructions_->toPlainText()}}));
    });
    column->addWidget(save_, 0, Qt::AlignLeft);
    progress_->setObjectName(QStringLiteral("ai-settings-progress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(4);
    column->addWidget(progress_);
    noticeLabel_->setObjectName(QStringLiteral("ai-settings-message"));
    noticeLabel_->setAccessibleDescription(QStringLiteral("live region"));
    column->addWidget(noticeLabel_);
    showState();
    shell::startAction(controller_, run(QStringLiteral("app.ai.status")));
}

void AiSettings::showState()
{
    access_->setText(accessLine(accessStatus_));
    access_->setVisible(!working_);
    instructions_->setEnabled(!working_);
    save_->setEnabled(!working_);
    progress_->setVisible(working_);
    noticeLabel_->setText(notice_.value_or(QString()));
    noticeLabel_->setVisible(notice_.has_value());
}

QCoro::Task<> AiSettings::run(QString type, QJsonObject args)
{
    working_ = true;
    notice_.reset();
    showState();
    QPointer<AiSettings> alive(this);
    app::HalvoController &controller = controller_;
    std::optional<QJsonObject> reply;
    try {
        QCoro::Task<QJsonObject> request = controller.appRequest(type, args);
        reply = co_await request;
    } catch (...) {
        // The section says so itself; the text typed stays for another try.
    }
    if (!alive)
        co_return;
    if (reply) {
        accessStatus_ = *reply;
        instructions_->setPlainText(reply->value(QLatin1String("instructions")).toString());
        if (type == QLatin1String("app.ai.instructions"))
            notice_ = QStringLiteral("Saved.");
    } else {
        notice_ = QStringLiteral("AI settings could not be loaded.");
    }
    working_ = false;
    showState();
}

} // namespace ai
