#pragma once

#include <QString>
#include <Qt>

#include <utility>
#include <vector>

namespace ai {

// One node of a parsed AI response: a text node when `tag` is empty, else an element. The own
// elements are "aimath" (inline math, attribute "display" "true" or "false", one text child with
// the TeX source) and "aimathdisplay" (a display block, one text child); code is "code" inline
// and "pre" as a block, each with one text child. A literal paragraph (raw HTML, an unclosed
// display block) is a "p" with the attribute "literal" and one text child. Images leave no node.
struct AiNode
{
    QString tag;
    QString text;
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<AiNode> children;

    bool isText() const { return tag.isEmpty(); }
    QString attribute(const QString &name) const;
    bool operator==(const AiNode &) const = default;
};

// The top-level nodes of a response read as GitHub Flavored Markdown with the math syntaxes and
// with raw HTML kept as literal text. Any input gives a tree; nesting deeper than the renderer
// draws is flattened into its deepest drawn element.
std::vector<AiNode> parseAiResponse(const QString &text);

// The layout direction of a response, decided by its prose alone: math and code never count.
Qt::LayoutDirection aiResponseDirection(const QString &text);
// The same for a response already parsed.
Qt::LayoutDirection aiResponseDirection(const std::vector<AiNode> &nodes);

// Whether TeX may go to the renderer: short enough, and free of the commands that could link,
// include, stretch the page or move text outside its box.
bool isRenderableTex(const QString &source);

constexpr int kMaxTexLength = 4096;
constexpr int kMaxTreeDepth = 48;

} // namespace ai
