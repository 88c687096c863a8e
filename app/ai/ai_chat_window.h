#pragma once

#include "ai/ai_chat_state.h"

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace shell {
struct TessikTheme;
}

namespace ai {

class AiConversationBand;

// The AI chat's window: the header with the way back, the conversation band, and the composer
// where the question is typed and sent. It shows the chat's state and reports what the user
// does; the conversation itself belongs to the reader runtime.
class AiChatWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxComposer = 4'000;

    explicit AiChatWindow(const shell::TessikTheme &theme, QWidget *parent = nullptr);

    AiConversationBand *band() const { return band_; }
    QString composerText() const;
    void setComposerText(const QString &text);
    // Shows `state`; the composer's text is the window's own and is not taken from it.
    void showState(const AiChatState &state);

signals:
    void backRequested();
    void composerChanged(const QString &text);
    void sendRequested(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildHeader(const shell::TessikTheme &theme);
    QWidget *buildComposer(const shell::TessikTheme &theme);
    // The parts that depend on the window's width.
    void fitToWidth();

    AiConversationBand *band_ = nullptr;
    QToolButton *backText_ = nullptr;
    QLabel *composerLabel_ = nullptr;
    QPlainTextEdit *composer_ = nullptr;
    QGraphicsOpacityEffect *composerOpacity_ = nullptr;
    QToolButton *send_ = nullptr;
    QGraphicsOpacityEffect *sendOpacity_ = nullptr;
};

} // namespace ai
