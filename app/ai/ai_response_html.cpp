#include "ai/ai_response_html.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace ai {

namespace {

// Tags the tree may hold that are drawn with an element of the same name.
bool isPlainTag(const QString &tag)
{
    static const QStringList tags{
        QStringLiteral("p"),      QStringLiteral("h1"),         QStringLiteral("h2"),
        QStringLiteral("h3"),     QStringLiteral("h4"),         QStringLiteral("h5"),
        QStringLiteral("h6"),     QStringLiteral("blockquote"), QStringLiteral("ul"),
        QStringLiteral("li"),     QStringLiteral("table"),      QStringLiteral("thead"),
        QStringLiteral("tbody"),  QStringLiteral("tr"),         QStringLiteral("em"),
        QStringLiteral("strong"), QStringLiteral("del")};
    return tags.contains(tag);
}

QString childrenText(const AiNode &node)
{
    QString text;
    for (const AiNode &child : node.children)
        if (child.isText())
            text += child.text;
    return text;
}

// Blocks and items are laid out by runs of this many: a run away from the view skips its layout.
constexpr std::size_t kRun = 50;
// A subtree of more nodes than this is written in parts that may go to the page separately.
constexpr int kPartNodes = 400;
// The answer's end that is drawn first: about a screenful of text.
constexpr qsizetype kEndCharacters = 4000;
// The markup of each later piece, at most (a single part may be longer).
constexpr qsizetype kPieceCharacters = 32 * 1024;

// Writes the markup as parts in document order. An element written "open" may have its
// children in several parts: each part names the open elements it lies in, and a piece that
// starts or ends inside one repeats its start tag with the same "data-part", so that the page
// joins the pieces back into one element.
class MarkupWriter
{
public:
    QString html;

    void countText(qsizetype characters) { text_ += characters; }

    void open(const QString &start, const QString &end)
    {
        endPart();
        const int id = int(elements_.size());
        elements_.push_back({start + QStringLiteral(" data-part=\"%1\">").arg(id), end});
        chain_.push_back(id);
    }

    void close()
    {
        endPart();
        chain_.pop_back();
    }

    void endPart()
    {
        if (!html.isEmpty())
            parts_.push_back({chain_, std::exchange(html, {}), std::exchange(text_, 0)});
    }

    QString whole()
    {
        endPart();
        return write(0, parts_.size());
    }

    // The end first, then each earlier piece going back to the start.
    std::vector<QString> pieces()
    {
        endPart();
        std::vector<QString> pieces;
        std::size_t end = parts_.size();
        std::size_t from = end;
        for (qsizetype text = 0; from > 0 && (from == end || text < kEndCharacters);)
            text += parts_[--from].text;
        pieces.push_back(write(from, end));
        while (from > 0) {
            end = from;
            for (qsizetype size = 0; from > 0 && (from == end || size < kPieceCharacters);)
                size += parts_[--from].html.size();
            pieces.push_back(write(from, end));
        }
        return pieces;
    }

private:
    struct Element
    {
        QString start;
        QString end;
    };

    struct Part
    {
        std::vector<int> chain;
        QString html;
        qsizetype text = 0;
    };

    QString write(std::size_t from, std::size_t to) const
    {
        QString out;
        std::vector<int> open;
        for (std::size_t i = from; i < to; ++i) {
            const Part &part = parts_[i];
            std::size_t common = 0;
            while (common < open.size() && common < part.chain.size() &&
                   open[common] == part.chain[common])
                ++common;
            for (; open.size() > common; open.pop_back())
                out += elements_[std::size_t(open.back())].end;
            for (std::size_t k = common; k < part.chain.size(); ++k) {
                out += elements_[std::size_t(part.chain[k])].start;
                open.push_back(part.chain[k]);
            }
            out += part.html;
        }
        for (; !open.empty(); open.pop_back())
            out += elements_[std::size_t(open.back())].end;
        return out;
    }

    std::vector<Element> elements_;
    std::vector<int> chain_;
    std::vector<Part> parts_;
    qsizetype text_ = 0;
};

// Counts the subtree's nodes against a budget; true once the budget is spent.
bool exceeds(const AiNode &node, int &budget)
{
    if (--budget < 0)
        return true;
    for (const AiNode &child : node.children)
        if (exceeds(child, budget))
            return true;
    return false;
}

bool isLarge(const AiNode &node)
{
    int budget = kPartNodes;
    return exceeds(node, budget);
}

void appendNodes(MarkupWriter &out, const std::vector<AiNode> &nodes);
void appendNode(MarkupWriter &out, const AiNode &node, int number = 0);

// Starts an element whose children may be written as parts of their own.
bool openElement(MarkupWriter &out, const AiNode &node, const QString &start, const QString &end)
{
    if (isLarge(node)) {
        out.open(start, end);
        return true;
    }
    out.html += start + QLatin1Char('>');
    return false;
}

void closeElement(MarkupWriter &out, bool parted, const QString &end)
{
    if (parted)
        out.close();
    else
        out.html += end;
}

// Children by runs when there are many; a list's items numbered from `first` (0: unnumbered),
// since a run keeps its counters to itself.
void appendBlocks(MarkupWriter &out, const std::vector<AiNode> &children, bool parted, bool inRuns,
                  int first = 0)
{
    const bool runs = inRuns && children.size() > kRun;
    for (std::size_t i = 0; i < children.size(); i += kRun) {
        const std::size_t end = std::min(children.size(), i + kRun);
        const QString runStart = QStringLiteral("<div class=\"run\"");
        const QString runEnd = QStringLiteral("</div>");
        if (runs && parted)
            out.open(runStart, runEnd);
        else if (runs)
            out.html += runStart + QLatin1Char('>');
        for (std::size_t k = i; k < end; ++k) {
            appendNode(out, children[k], runs && first ? first + int(k) : 0);
            if (parted)
                out.endPart();
        }
        if (runs && parted)
            out.close();
        else if (runs)
            out.html += runEnd;
    }
}

void appendMath(MarkupWriter &out, const QString &source, bool display)
{
    out.countText(source.size());
    const QString escaped = source.toHtmlEscaped();
    if (!isRenderableTex(source)) {
        out.html += QStringLiteral("<span class=\"math-source\" dir=\"ltr\">") + escaped +
                    QStringLiteral("</span>");
        return;
    }
    out.html += QStringLiteral("<span class=\"math\" dir=\"ltr\" data-display=\"") +
                (display ? QStringLiteral("true") : QStringLiteral("false")) +
                QStringLiteral("\">") + escaped + QStringLiteral("</span>");
}

void appendList(MarkupWriter &out, const AiNode &node)
{
    int first = 0;
    QString start = QLatin1Char('<') + node.tag;
    if (node.tag == QLatin1String("ol")) {
        bool number = false;
        const QString attribute = node.attribute(QStringLiteral("start"));
        first = int(attribute.toUInt(&number));
        if (number)
            start += QStringLiteral(" start=\"%1\"").arg(attribute);
        else
            first = 1;
    }
    const QString end = QStringLiteral("</") + node.tag + QLatin1Char('>');
    const bool parted = openElement(out, node, start, end);
    appendBlocks(out, node.children, parted, true, first);
    closeElement(out, parted, end);
}

void appendItem(MarkupWriter &out, const AiNode &node, int number)
{
    QString start = QStringLiteral("<li");
    if (number > 0)
        start += QStringLiteral(" value=\"%1\"").arg(number);
    const bool parted = openElement(out, node, start, QStringLiteral("</li>"));
    if (!node.attribute(QStringLiteral("task")).isNull())
        out.html += node.attribute(QStringLiteral("task")) == QLatin1String("done")
                        ? QStringLiteral("<span class=\"task\">\u2611</span> ")
                        : QStringLiteral("<span class=\"task\">\u2610</span> ");
    // An item's children may be inline: they are never gathered into runs.
    appendBlocks(out, node.children, parted, false);
    closeElement(out, parted, QStringLiteral("</li>"));
}

// A table of many rows is laid out by runs of rows, each a table of its own with the same fixed
// columns, the head in the first.
void appendTable(MarkupWriter &out, const AiNode &node)
{
    const AiNode *head = nullptr;
    std::vector<const AiNode *> rows;
    for (const AiNode &part : node.children) {
        if (part.tag == QLatin1String("thead"))
            head = &part;
        else
            for (const AiNode &row : part.children)
                rows.push_back(&row);
    }
    if (rows.size() <= kRun) {
        out.html += QStringLiteral("<table>");
        appendNodes(out, node.children);
        out.html += QStringLiteral("</table>");
        return;
    }
    const QString end = QStringLiteral("</div>");
    const bool parted = openElement(out, node, QStringLiteral("<div class=\"table-runs\""), end);
    for (std::size_t i = 0; i < rows.size(); i += kRun) {
        out.html += QStringLiteral("<div class=\"run\"><table>");
        if (i == 0 && head)
            appendNode(out, *head);
        out.html += QStringLiteral("<tbody>");
        for (std::size_t k = i; k < std::min(rows.size(), i + kRun); ++k)
            appendNode(out, *rows[k]);
        out.html += QStringLiteral("</tbody></table></div>");
        if (parted)
            out.endPart();
    }
    closeElement(out, parted, end);
}

void appendElement(MarkupWriter &out, const AiNode &node, int number)
{
    const QString &tag = node.tag;
    QString &html = out.html;
    if (tag == QLatin1String("aimath")) {
        const bool display = node.attribute(QStringLiteral("display")) == QLatin1String("true");
        // Display math inside a sentence takes a line of its own that scrolls sideways.
        html += display ? QStringLiteral("<span class=\"math-display\" dir=\"ltr\">") : QString();
        appendMath(out, childrenText(node), display);
        out.html += display ? QStringLiteral("</span>") : QString();
    } else if (tag == QLatin1String("aimathdisplay")) {
        html += QStringLiteral("<div class=\"math-display\" dir=\"ltr\">");
        appendMath(out, childrenText(node), true);
        out.html += QStringLiteral("</div>");
    } else if (tag == QLatin1String("code")) {
        html += QStringLiteral("<code dir=\"ltr\">") + childrenText(node).toHtmlEscaped() +
                QStringLiteral("</code>");
    } else if (tag == QLatin1String("pre")) {
        html += QStringLiteral("<pre dir=\"ltr\"><code>") + childrenText(node).toHtmlEscaped() +
                QStringLiteral("</code></pre>");
    } else if (tag == QLatin1String("p") && !node.attribute(QStringLiteral("literal")).isNull()) {
        html += QStringLiteral("<p class=\"literal\">") + childrenText(node).toHtmlEscaped() +
                QStringLiteral("</p>");
    } else if (tag == QLatin1String("a")) {
        // Links are shown and lead nowhere: no address reaches the page.
        html += QStringLiteral("<span class=\"link\">");
        appendNodes(out, node.children);
        out.html += QStringLiteral("</span>");
    } else if (tag == QLatin1String("br") || tag == QLatin1String("hr")) {
        html += QLatin1Char('<') + tag + QLatin1Char('>');
    } else if (tag == QLatin1String("ul") || tag == QLatin1String("ol")) {
        appendList(out, node);
    } else if (tag == QLatin1String("li")) {
        appendItem(out, node, number);
    } else if (tag == QLatin1String("blockquote")) {
        const QString end = QStringLiteral("</blockquote>");
        const bool parted = openElement(out, node, QStringLiteral("<blockquote"), end);
        appendBlocks(out, node.children, parted, false);
        closeElement(out, parted, end);
    } else if (tag == QLatin1String("table")) {
        appendTable(out, node);
    } else if (tag == QLatin1String("th") || tag == QLatin1String("td")) {
        const QString align = node.attribute(QStringLiteral("align"));
        html += QLatin1Char('<') + tag;
        if (align == QLatin1String("left") || align == QLatin1String("center") ||
            align == QLatin1String("right"))
            html += QStringLiteral(" class=\"align-%1\"").arg(align);
        html += QLatin1Char('>');
        appendNodes(out, node.children);
        out.html += QStringLiteral("</") + tag + QLatin1Char('>');
    } else {
        const bool plain = isPlainTag(tag);
        const QString name = plain ? tag : QStringLiteral("span");
        html += QLatin1Char('<') + name + QLatin1Char('>');
        appendNodes(out, node.children);
        out.html += QStringLiteral("</") + name + QLatin1Char('>');
    }
}

void appendNode(MarkupWriter &out, const AiNode &node, int number)
{
    if (node.isText()) {
        out.countText(node.text.size());
        out.html += node.text.toHtmlEscaped();
    } else {
        appendElement(out, node, number);
    }
}

void appendNodes(MarkupWriter &out, const std::vector<AiNode> &nodes)
{
    for (const AiNode &node : nodes)
        appendNode(out, node);
}

} // namespace

QString aiResponseHtml(const std::vector<AiNode> &nodes)
{
    MarkupWriter out;
    appendBlocks(out, nodes, true, true);
    return out.whole();
}

std::vector<QString> aiResponsePieces(const std::vector<AiNode> &nodes)
{
    MarkupWriter out;
    appendBlocks(out, nodes, true, true);
    return out.pieces();
}

} // namespace ai
