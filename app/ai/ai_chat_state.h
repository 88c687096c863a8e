#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace ai {

// What the chat keeps for itself while it is shown.
struct AiChatPanelState
{
    bool pageTextExpanded = false;
    bool editingQuestion = false;
    QString composer;
    QString copyStatus;
    std::optional<int> copiedIndex;
};

// The settings the chat reads: the translation language and the known languages
// ({code, name} each).
struct AiChatSettings
{
    QString translationLanguage;
    QJsonArray languages;
};

// The values the chat derives from the runtime's "ai" map, the settings and its own state, every
// time it is drawn.
class AiChatState
{
public:
    AiChatState(QJsonObject ai, AiChatSettings settings, AiChatPanelState panel);

    static constexpr qsizetype kMaxPassage = 200'000;
    static constexpr qsizetype kMaxContext = 500'000;
    static constexpr qsizetype kMaxMessages = 200;

    const QJsonObject &ai() const { return ai_; }
    const AiChatPanelState &panel() const { return panel_; }
    QJsonObject selection() const;
    QString passage() const;
    bool isPagePassage() const;

    bool available() const;
    bool busy() const;
    QJsonArray shownMessages() const;
    bool failed() const;
    QString pageLabel() const;
    qsizetype contextPrefix() const;
    bool passageUsable() const;
    bool contextFull() const;
    bool locked() const;
    bool canSend() const;
    QString targetLanguageName() const;
    // The message for `ai.reason` when AI is not available, and for `ai.code` after a failure.
    QString unavailableMessage() const;
    QString failureMessage() const;

private:
    QJsonObject ai_;
    AiChatSettings settings_;
    AiChatPanelState panel_;
};

} // namespace ai
