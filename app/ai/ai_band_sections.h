#pragma once

#include "ai/ai_band_message.h"
#include "ai/ai_chat_state.h"

#include <QString>

#include <vector>

namespace ai {

// The band above the messages: the passage, the quick actions, the language note and the
// passage's or the service's state. Every text is escaped; every control names its tap in
// "data-key".
QString aiBandHeadHtml(const AiChatState &state);

// The shown messages with the actions each offers.
std::vector<AiBandMessage> aiBandMessages(const AiChatState &state);

// The band below the messages: the request's state, the status lines, the context limit and
// the row of buttons.
QString aiBandTailHtml(const AiChatState &state);

} // namespace ai
