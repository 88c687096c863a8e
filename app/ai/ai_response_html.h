#pragma once

#include "ai/ai_response_tree.h"

#include <QString>

#include <vector>

namespace ai {

// Markup for the conversation band from a response tree. Every text is escaped, so nothing of
// the response is read as markup; the only elements are the fixed ones made here. Math that may
// be rendered becomes an element of class "math" holding its source, which the band's page hands
// to the TeX renderer; other math, and math the renderer refuses, shows its source.
QString aiResponseHtml(const std::vector<AiNode> &nodes);

} // namespace ai
