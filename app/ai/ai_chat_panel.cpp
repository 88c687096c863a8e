#include "ai/ai_chat_panel.h"

#include "ai/ai_chat_window.h"
#include "ai/ai_conversation_band.h"
#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/error_label.h"
#include "ui/tessik_theme.h"
#include "ui/theme_style.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonValue>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace ai {

namespace {

const QString kCopyPrefix = QStringLiteral("ai-copy-");
const QString kHighlightsPrefix = QStringLiteral("ai-add-highlights-");
const QString kQuickPrefix = QStringLiteral("ai-quick-");

// The message index a tap key ends with; the band's keys are checked before they reach here.
std::optional<qsizetype> indexAfter(const QString &key, const QString &prefix)
{
    if (!key.startsWith(prefix))
        return std::nullopt;
    bool read = false;
    const qsizetype index = key.mid(prefix.size()).toLongLong(&read);
    return read ? std::optional<qsizetype>(index) : std::nullopt;
}

} // namespace

AiChatPanel::AiChatPanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                         QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , window_(new AiChatWindow(theme, this))
    , error_(
          shell::errorLabel(QStringLiteral("ai-error"), theme, shell::TextRole::BodyMedium, this))
    , copyTimer_(new QTimer(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    error_->setContentsMargins(16, 8, 16, 8);
    error_->setAccessibleDescription(QStringLiteral("live region"));
    layout->addWidget(error_);
    layout->addWidget(window_, 1);
    copyTimer_->setSingleShot(true);
    copyTimer_->setInterval(kCopiedMarkMs);
    connect(copyTimer_, &QTimer::timeout, this, [this] {
        panel_.copiedIndex.reset();
        refresh();
    });
    connect(window_, &AiChatWindow::backRequested, this,
            [this] { shell::startAction(controller_, controller_.back()); });
    connect(window_, &AiChatWindow::composerChanged, this, [this](const QString &text) {
        panel_.composer = text;
        refresh();
    });
    connect(window_, &AiChatWindow::sendRequested, this, [this] {
        if (state().canSend())
            shell::startAction(controller_, ask(std::nullopt));
    });
    connect(window_->band(), &AiConversationBand::tapped, this, &AiChatPanel::tapped);
    connect(&controller_, &app::HalvoController::changed, this, &AiChatPanel::refresh);
    refresh();
}

AiChatState AiChatPanel::state() const
{
    const QJsonObject &settings = controller_.appSettings;
    return AiChatState(controller_.readerState.value(QLatin1String("ai")).toObject(),
                       {settings.value(QLatin1String("translationLanguage")).toString(),
                        settings.value(QLatin1String("languages")).toArray()},
                       panel_);
}

void AiChatPanel::refresh()
{
    error_->setText(controller_.lastError.value_or(QString()));
    error_->setVisible(controller_.lastError.has_value());
    window_->showState(state());
}

QCoro::Task<> AiChatPanel::ask(std::optional<QString> action, std::optional<QString> question)
{
    const QString text = question.value_or(panel_.composer);
    lastAction_ = action;
    lastQuestion_ = text;
    const QJsonObject args = action ? QJsonObject{{QStringLiteral("action"), *action}}
                                    : QJsonObject{{QStringLiteral("question"), text}};
    QPointer<AiChatPanel> alive(this);
    app::HalvoController &controller = controller_;
    const QString type = QStringLiteral("ai.ask");
    QCoro::Task<bool> asking = controller.command(type, args);
    const bool ok = co_await asking;
    // A failed request keeps what was typed; the controller shows why it failed.
    if (!alive || !ok)
        co_return;
    panel_.editingQuestion = false;
    panel_.composer.clear();
    window_->setComposerText({});
    refresh();
}

void AiChatPanel::copy(const QString &text, int index)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text);
    if (clipboard->text() != text) {
        panel_.copyStatus = QStringLiteral("Could not copy. Select the response text to copy it.");
    } else {
        panel_.copyStatus = QStringLiteral("Copied.");
        panel_.copiedIndex = index;
        copyTimer_->start();
    }
    refresh();
}

std::optional<QJsonObject> AiChatPanel::message(qsizetype index) const
{
    const QJsonArray messages = state().shownMessages();
    if (index < 0 || index >= messages.size())
        return std::nullopt;
    return messages.at(index).toObject();
}

// Acts on a tap of the band. Each act is checked against the state shown now, since the
// conversation may have moved on between the drawing and the tap.
void AiChatPanel::tapped(const QString &key)
{
    const AiChatState now = state();
    if (key.startsWith(kQuickPrefix)) {
        if (now.passageUsable() && now.available() && !now.busy() && now.shownMessages().isEmpty())
            shell::startAction(controller_, ask(key.mid(kQuickPrefix.size())));
    } else if (const auto index = indexAfter(key, kCopyPrefix)) {
        if (const auto shown = message(*index))
            copy(shown->value(QLatin1String("text")).toString(), int(*index));
    } else if (const auto response = indexAfter(key, kHighlightsPrefix)) {
        if (!message(*response) || now.busy() ||
            now.ai().value(QLatin1String("highlightBusy")).toBool(false))
            return;
        controller_.aiResponseIndex = *response;
        shell::startAction(controller_, controller_.overlay(QStringLiteral("ai-vocabulary-color")));
    } else if (key == QLatin1String("ai-add-note")) {
        if (!now.busy())
            shell::startAction(controller_, controller_.overlay(QStringLiteral("ai-note-color")));
    } else if (key == QLatin1String("ai-cancel-request")) {
        shell::startAction(controller_, controller_.command(QStringLiteral("ai.cancel")));
    } else if (key == QLatin1String("ai-cancel-highlights")) {
        shell::startAction(controller_,
                           controller_.command(QStringLiteral("ai.highlights.cancel")));
    } else if (key == QLatin1String("ai-retry")) {
        if (!now.busy() && now.failed() && now.passageUsable() && now.available() &&
            !now.contextFull())
            retry();
    } else if (key == QLatin1String("ai-edit")) {
        editQuestion();
    } else if (key == QLatin1String("ai-page-range")) {
        if (!now.selection().value(QLatin1String("loading")).toBool(false))
            shell::startAction(controller_, controller_.overlay(QStringLiteral("ai-page-range")));
    } else if (key == QLatin1String("ai-page-text")) {
        panel_.pageTextExpanded = !panel_.pageTextExpanded;
        refresh();
    }
}

// The last question asked again; a quick action is sent again as that action, and a chat with
// no messages at all starts over with the action it was started with.
void AiChatPanel::retry()
{
    const QJsonArray all = controller_.readerState.value(QLatin1String("ai"))
                               .toObject()
                               .value(QLatin1String("messages"))
                               .toArray();
    QString question = lastQuestion_.value_or(QString());
    if (question.isEmpty() && !all.isEmpty())
        question = all.last().toObject().value(QLatin1String("text")).toString();
    std::optional<QString> action = lastAction_;
    if (!action && all.isEmpty()) {
        const QString started = state().ai().value(QLatin1String("action")).toString();
        if (!started.isEmpty())
            action = started;
    }
    shell::startAction(controller_, ask(action, question));
}

void AiChatPanel::editQuestion()
{
    const AiChatState now = state();
    const QJsonArray all = now.ai().value(QLatin1String("messages")).toArray();
    if (!now.failed() || all.isEmpty())
        return;
    const QJsonObject last = all.last().toObject();
    if (last.value(QLatin1String("role")).toString() != QLatin1String("user"))
        return;
    panel_.editingQuestion = true;
    const QString text = last.value(QLatin1String("text")).toString();
    // The window reports the new text back, which redraws the chat.
    window_->setComposerText(text);
    panel_.composer = window_->composerText();
    refresh();
}

} // namespace ai
