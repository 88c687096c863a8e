#include "ai/ai_response_html.h"

#include <QStringList>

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

void appendNodes(QString &html, const std::vector<AiNode> &nodes);

void appendMath(QString &html, const QString &source, bool display)
{
    const QString escaped = source.toHtmlEscaped();
    if (!isRenderableTex(source)) {
        html += QStringLiteral("<span class=\"math-source\" dir=\"ltr\">") + escaped +
                QStringLiteral("</span>");
        return;
    }
    html += QStringLiteral("<span class=\"math\" dir=\"ltr\" data-display=\"") +
            (display ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("\">") +
            escaped + QStringLiteral("</span>");
}

void appendElement(QString &html, const AiNode &node)
{
    const QString &tag = node.tag;
    if (tag == QLatin1String("aimath")) {
        const bool display = node.attribute(QStringLiteral("display")) == QLatin1String("true");
        // Display math inside a sentence takes a line of its own that scrolls sideways.
        html += display ? QStringLiteral("<span class=\"math-display\" dir=\"ltr\">") : QString();
        appendMath(html, childrenText(node), display);
        html += display ? QStringLiteral("</span>") : QString();
    } else if (tag == QLatin1String("aimathdisplay")) {
        html += QStringLiteral("<div class=\"math-display\" dir=\"ltr\">");
        appendMath(html, childrenText(node), true);
        html += QStringLiteral("</div>");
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
        appendNodes(html, node.children);
        html += QStringLiteral("</span>");
    } else if (tag == QLatin1String("br") || tag == QLatin1String("hr")) {
        html += QLatin1Char('<') + tag + QLatin1Char('>');
    } else if (tag == QLatin1String("ol")) {
        const QString start = node.attribute(QStringLiteral("start"));
        bool number = false;
        start.toUInt(&number);
        html += number ? QStringLiteral("<ol start=\"%1\">").arg(start) : QStringLiteral("<ol>");
        appendNodes(html, node.children);
        html += QStringLiteral("</ol>");
    } else if (tag == QLatin1String("th") || tag == QLatin1String("td")) {
        const QString align = node.attribute(QStringLiteral("align"));
        html += QLatin1Char('<') + tag;
        if (align == QLatin1String("left") || align == QLatin1String("center") ||
            align == QLatin1String("right"))
            html += QStringLiteral(" class=\"align-%1\"").arg(align);
        html += QLatin1Char('>');
        appendNodes(html, node.children);
        html += QStringLiteral("</") + tag + QLatin1Char('>');
    } else {
        const bool plain = isPlainTag(tag);
        const QString name = plain ? tag : QStringLiteral("span");
        html += QLatin1Char('<') + name + QLatin1Char('>');
        if (tag == QLatin1String("li") && !node.attribute(QStringLiteral("task")).isNull())
            html += node.attribute(QStringLiteral("task")) == QLatin1String("done")
                        ? QStringLiteral("<span class=\"task\">\u2611</span> ")
                        : QStringLiteral("<span class=\"task\">\u2610</span> ");
        appendNodes(html, node.children);
        html += QStringLiteral("</") + name + QLatin1Char('>');
    }
}

void appendNodes(QString &html, const std::vector<AiNode> &nodes)
{
    for (const AiNode &node : nodes) {
        if (node.isText())
            html += node.text.toHtmlEscaped();
        else
            appendElement(html, node);
    }
}

} // namespace

QString aiResponseHtml(const std::vector<AiNode> &nodes)
{
    QString html;
    appendNodes(html, nodes);
    return html;
}

} // namespace ai
