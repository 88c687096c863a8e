#pragma once

#include "ai/ai_chat_state.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class QTimer;

namespace app {
class HalvoController;
}

namespace shell {
struct TessikTheme;
}

namespace ai {

class AiChatWindow;

// The screen of the "ai" overlay: the chat window over the runtime's "ai" map. It keeps only the
// text being typed and a few view flags; every change of the conversation comes from the
// runtime, and every act goes to it through the controller's commands.
class AiChatPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCopiedMarkMs = 1'500;

    AiChatPanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                QWidget *parent = nullptr);

    AiChatWindow *window() const { return window_; }
    // The state the window shows now.
    AiChatState state() const;

    // Sends "ai.ask": the action when one is given, else the question (the composer's text when
    // none is given).
    QCoro::Task<> ask(std::optional<QString> action, std::optional<QString> question = {});
    void copy(const QString &text, int index);

private:
    void refresh();
    void tapped(const QString &key);
    void retry();
    void editQuestion();
    // The message `index` of the conversation, or none.
    std::optional<QJsonObject> message(qsizetype index) const;

    app::HalvoController &controller_;
    AiChatWindow *window_;
    // The failure of the last command, which the reader's own error line cannot show under the
    // chat's full window.
    QLabel *error_;
    AiChatPanelState panel_;
    std::optional<QString> lastQuestion_;
    std::optional<QString> lastAction_;
    QTimer *copyTimer_;
};

} // namespace ai
