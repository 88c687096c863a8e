#pragma once

#include <QString>

#include <vector>

namespace ai {

// One message of the conversation as the band shows it, with the actions its row offers.
struct AiBandMessage
{
    enum class Role { User, Model };

    Role role = Role::User;
    QString text;
    // The message's index in the conversation; it names the row's actions.
    int index = 0;
    bool copied = false;
    bool offerHighlights = false;
    bool highlightsEnabled = true;
    bool offerNote = false;
    bool noteEnabled = true;
};

// The markup of one message: a user message as plain text, a model message rendered from its
// Markdown in its own direction, followed by its actions, each naming its tap in "data-key".
// A long answer comes in pieces: `html` holds the message with the answer's end, and `earlier`
// the rest of the answer, each piece before the one ahead of it.
struct AiBandMessageMarkup
{
    QString html;
    std::vector<QString> earlier;
};
AiBandMessageMarkup aiBandMessageMarkup(const AiBandMessage &message);

// A control of the band: a button naming its tap in "data-key", its label escaped.
QString aiBandButtonHtml(const QString &key, const QString &label, bool enabled,
                         const QString &className = QStringLiteral("action"));

// The row of actions under a model message (empty for a user message).
QString aiBandActionsHtml(const AiBandMessage &message);

} // namespace ai
