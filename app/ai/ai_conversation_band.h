#pragma once

#include "ai/ai_band_message.h"
#include "ai/ai_chat_state.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QWebChannel;
class QWebEnginePage;
class QWebEngineView;

namespace shell {
struct ColorScheme;
}

namespace ai {

class AiBandChannel;

// The AI chat's conversation band: its own web view on a fixed shell page of its own scheme,
// to which each message is added as markup built from its parsed text. An answer's markup is
// built off the UI thread and sent its end first, the earlier pieces one per turn of the event
// loop. The page renders math (the formulas in view first, the rest between frames) and reports
// each drawn message and each tap on a control with a "data-key"; it loads nothing but its own
// files and navigates nowhere.
class AiConversationBand : public QWidget
{
    Q_OBJECT

public:
    explicit AiConversationBand(QWidget *parent = nullptr);
    ~AiConversationBand() override;

    // Draws the chat's state: the passage and actions above, the shown messages, the request's
    // state and buttons below. Messages already on the page stay (their action rows change in
    // place); only new ones are added, unless the list changed, when it is drawn again.
    void showState(const AiChatState &state);

    // Messages added before the page is up wait, in order, until it is.
    void addMessage(const AiBandMessage &message);
    void clearMessages();
    void setColorScheme(const shell::ColorScheme &colors);

    QWebEngineView *view() const { return view_; }

signals:
    void pageReady();
    void pageFailed(const QString &message);
    // The message is painted with the formulas in view rendered.
    void messageDrawn(int index);
    // Every formula of the message is rendered (or shows its source).
    void messageCompleted(int index);
    void tapped(const QString &key);

private:
    class Page;

    void send(std::function<void()> step);
    void markupBuilt(quint64 build, AiBandMessageMarkup markup);
    void sendNextPiece();

    // What the page shows of each message, to tell a new message from a changed one.
    struct Shown
    {
        AiBandMessage::Role role;
        QString text;
        QString actions;
    };

    QWebEnginePage *page_ = nullptr;
    QWebEngineView *view_ = nullptr;
    QWebChannel *channel_ = nullptr;
    AiBandChannel *band_ = nullptr;
    bool ready_ = false;
    std::vector<std::function<void()>> waiting_;
    std::vector<Shown> shown_;
    // Messages whose markup is being built, in their order: each goes to the page once it and
    // those before it are built.
    struct Building
    {
        quint64 build;
        int index;
        std::optional<AiBandMessageMarkup> markup;
    };
    std::deque<Building> building_;
    quint64 lastBuild_ = 0;
    // Earlier pieces of answers already on the page, to send in order.
    std::deque<std::pair<int, QString>> pieces_;
    bool sendingPieces_ = false;
    QString head_;
    QString tail_;
    QString scrollKey_;
};

} // namespace ai
