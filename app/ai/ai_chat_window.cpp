#include "ai/ai_chat_window.h"

#include "ai/ai_conversation_band.h"
#include "ui/bounded_plain_text.h"
#include "ui/icon_button.h"
#include "ui/plain_text.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_theme.h"
#include "ui/theme_style.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace ai {

namespace {

// Each band centres its content in at most this width.
constexpr int kBandWidth = 768;
constexpr int kWideWindow = 640;

const QString kFooter = QStringLiteral(
    "AI can make mistakes. Requests use your account's AI allowance and go to the Tessik Reader "
    "AI service. This chat is cleared when you return to reading.");

// `content` centred in a band of at most kBandWidth.
QWidget *centred(QWidget *content, const QString &name)
{
    auto *band = new QWidget;
    band->setObjectName(name);
    auto *row = new QHBoxLayout(band);
    row->setContentsMargins(16, 12, 16, 12);
    content->setMaximumWidth(kBandWidth);
    row->addWidget(content, 1, Qt::AlignHCenter);
    return band;
}

QFrame *divider(const shell::TessikTheme &theme)
{
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(shell::cssColor(theme.dividerColor)));
    return line;
}

} // namespace

AiChatWindow::AiChatWindow(const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , band_(new AiConversationBand)
{
    setObjectName(QStringLiteral("ai-chat-window"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader(theme));
    column->addWidget(divider(theme));
    column->addWidget(band_, 1);
    column->addWidget(divider(theme));
    column->addWidget(buildComposer(theme));
    band_->setColorScheme(theme.scheme);
    fitToWidth();
}

QWidget *AiChatWindow::buildHeader(const shell::TessikTheme &theme)
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QString back = QStringLiteral("Back to reading");
    QToolButton *backIcon =
        shell::iconButton(QStringLiteral("ArrowLeft"), 18, back, theme.scheme.onSurface, content);
    backIcon->setObjectName(QStringLiteral("ai-back"));
    shell::setIconButtonSide(backIcon, 32);
    backText_ = new QToolButton(content);
    backText_->setObjectName(QStringLiteral("ai-back-text"));
    backText_->setText(back);
    backText_->setAutoRaise(true);
    backText_->setCursor(Qt::PointingHandCursor);
    QLabel *title = shell::plainLabel(QStringLiteral("AI chat"), content);
    title->setObjectName(QStringLiteral("ai-chat-title"));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::TitleLarge);
    style.family = QStringLiteral("Lora");
    style.size = 18;
    style.weight = 500;
    shell::applyTextStyle(title, style, theme);
    connect(backIcon, &QToolButton::clicked, this, &AiChatWindow::backRequested);
    connect(backText_, &QToolButton::clicked, this, &AiChatWindow::backRequested);
    row->addWidget(backIcon);
    row->addWidget(backText_);
    row->addWidget(title, 1);
    return centred(content, QStringLiteral("ai-header"));
}

QWidget *AiChatWindow::buildComposer(const shell::TessikTheme &theme)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    composerLabel_ = shell::plainLabel({}, content);
    composerLabel_->setObjectName(QStringLiteral("ai-composer-label"));
    composerLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shell::applyTextStyle(composerLabel_, shell::TextRole::LabelSmall, theme);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    composer_ = new QPlainTextEdit(content);
    composer_->setObjectName(QStringLiteral("ai-composer-field"));
    // Return inserts a line break; only the button sends.
    composer_->setTabChangesFocus(true);
    composerOpacity_ = new QGraphicsOpacityEffect(composer_);
    composerOpacity_->setOpacity(1);
    composer_->setGraphicsEffect(composerOpacity_);
    connect(composer_, &QPlainTextEdit::textChanged, this, [this] {
        shell::keepPlainTextWithin(composer_, kMaxComposer);
        emit composerChanged(composerText());
    });
    send_ = new QToolButton(content);
    send_->setObjectName(QStringLiteral("ai-send"));
    send_->setText(QStringLiteral("Send"));
    send_->setIcon(QIcon(shell::TessikIcon::pixmap(QStringLiteral("Send"), 18, theme.scheme.primary,
                                                   send_->devicePixelRatioF())));
    send_->setCursor(Qt::PointingHandCursor);
    sendOpacity_ = new QGraphicsOpacityEffect(send_);
    send_->setGraphicsEffect(sendOpacity_);
    connect(send_, &QToolButton::clicked, this, [this] { emit sendRequested(composerText()); });
    row->addWidget(composer_, 1);
    row->addWidget(send_, 0, Qt::AlignBottom);
    QLabel *footer = shell::plainLabel(kFooter, content);
    footer->setObjectName(QStringLiteral("ai-composer-note"));
    footer->setWordWrap(true);
    footer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shell::applyTextStyle(footer, shell::TextRole::BodySmall, theme);
    column->addWidget(composerLabel_);
    column->addLayout(row);
    column->addWidget(footer);
    return centred(content, QStringLiteral("ai-composer"));
}

QString AiChatWindow::composerText() const
{
    return composer_->toPlainText();
}

void AiChatWindow::setComposerText(const QString &text)
{
    composer_->setPlainText(text);
}

void AiChatWindow::showState(const AiChatState &state)
{
    band_->showState(state);
    const bool answered = [&state] {
        for (const QJsonValue &message : state.shownMessages()) {
            if (message.toObject().value(QLatin1String("role")) == QLatin1String("model"))
                return true;
        }
        return false;
    }();
    composerLabel_->setText(answered ? QStringLiteral("Ask a follow-up")
                                     : QStringLiteral("Ask a question"));
    composer_->setPlaceholderText(state.isPagePassage()
                                      ? QStringLiteral("Ask about ") + state.pageLabel() +
                                            QStringLiteral("…")
                                      : QStringLiteral("Ask about the selected text…"));
    const bool locked = state.locked();
    composer_->setEnabled(!locked);
    composerOpacity_->setOpacity(locked ? 0.5 : 1);
    const bool canSend = state.canSend();
    send_->setEnabled(canSend);
    sendOpacity_->setOpacity(canSend ? 1 : 0.5);
    send_->setAccessibleName(answered ? QStringLiteral("Send follow-up")
                                      : QStringLiteral("Send question"));
}

void AiChatWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitToWidth();
}

void AiChatWindow::fitToWidth()
{
    const bool wide = width() >= kWideWindow;
    backText_->setVisible(wide);
    send_->setToolButtonStyle(wide ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    QFont font = composer_->font();
    font.setPixelSize(width() >= kBandWidth ? 14 : 16);
    composer_->setFont(font);
    // Two to five lines of the current size.
    const int line = QFontMetrics(font).lineSpacing();
    const int frame =
        2 * composer_->frameWidth() + 2 * int(composer_->document()->documentMargin());
    composer_->setMinimumHeight(2 * line + frame);
    composer_->setMaximumHeight(5 * line + frame);
}

} // namespace ai
