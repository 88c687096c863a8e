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

// The same markup in pieces for drawing a long answer a piece at a time: first its end, about a
// screenful, then each earlier piece back to its start. Long lists, tables and answers come by
// runs of blocks, items or rows; an element cut by a piece's edge is repeated in each piece with
// the same "data-part", and the page puts each piece's children before those it already shows.
std::vector<QString> aiResponsePieces(const std::vector<AiNode> &nodes);

} // namespace ai
