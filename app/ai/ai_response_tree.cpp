#include "ai/ai_response_tree.h"

#include "ai/ai_math_prescan.h"
#include "ai/html_entity.h"
#include "core/text_direction.h"

#include <QStringList>

#include <md4c.h>

#include <algorithm>
#include <charconv>

namespace ai {

namespace {

using Kind = AiPlaceholderSpan::Kind;

const QString kLiteral = QStringLiteral("literal");
const QString kDisplay = QStringLiteral("display");

AiNode textNode(QString text)
{
    return AiNode{{}, std::move(text), {}, {}};
}

AiNode element(QString tag, QString text = {}, std::vector<std::pair<QString, QString>> attrs = {})
{
    AiNode node{std::move(tag), {}, std::move(attrs), {}};
    if (!text.isNull())
        node.children.push_back(textNode(std::move(text)));
    return node;
}

AiNode mathNode(const std::string &source, bool display)
{
    return element(QStringLiteral("aimath"), QString::fromStdString(source),
                   {{kDisplay, display ? QStringLiteral("true") : QStringLiteral("false")}});
}

void appendChild(AiNode &parent, AiNode child)
{
    if (child.isText()) {
        if (child.text.isEmpty())
            return;
        if (!parent.children.empty() && parent.children.back().isText()) {
            parent.children.back().text += child.text;
            return;
        }
    }
    parent.children.push_back(std::move(child));
}

bool isLiteralParagraph(const AiNode &node)
{
    return node.tag == QLatin1String("p") && !node.attribute(kLiteral).isNull();
}

// Elements whose children are blocks: a display block among them stays a block.
bool isBlockContainer(const AiNode &node)
{
    return node.tag == QLatin1String("root") || node.tag == QLatin1String("blockquote") ||
           node.tag == QLatin1String("li");
}

QString blockTag(MD_BLOCKTYPE type, void *detail, std::vector<std::pair<QString, QString>> &attrs)
{
    switch (type) {
    case MD_BLOCK_QUOTE:
        return QStringLiteral("blockquote");
    case MD_BLOCK_UL:
        return QStringLiteral("ul");
    case MD_BLOCK_OL: {
        const unsigned start = static_cast<MD_BLOCK_OL_DETAIL *>(detail)->start;
        if (start != 1)
            attrs.emplace_back(QStringLiteral("start"), QString::number(start));
        return QStringLiteral("ol");
    }
    case MD_BLOCK_LI: {
        const auto *item = static_cast<MD_BLOCK_LI_DETAIL *>(detail);
        if (item->is_task)
            attrs.emplace_back(QStringLiteral("task"), item->task_mark == ' '
                                                           ? QStringLiteral("open")
                                                           : QStringLiteral("done"));
        return QStringLiteral("li");
    }
    case MD_BLOCK_HR:
        return QStringLiteral("hr");
    case MD_BLOCK_H:
        return QStringLiteral("h%1").arg(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level);
    case MD_BLOCK_CODE:
        return QStringLiteral("pre");
    case MD_BLOCK_TABLE:
        return QStringLiteral("table");
    case MD_BLOCK_THEAD:
        return QStringLiteral("thead");
    case MD_BLOCK_TBODY:
        return QStringLiteral("tbody");
    case MD_BLOCK_TR:
        return QStringLiteral("tr");
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: {
        static const char *const aligns[] = {nullptr, "left", "center", "right"};
        const MD_ALIGN align = static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align;
        if (align > MD_ALIGN_DEFAULT && align <= MD_ALIGN_RIGHT)
            attrs.emplace_back(QStringLiteral("align"), QString::fromLatin1(aligns[align]));
        return type == MD_BLOCK_TH ? QStringLiteral("th") : QStringLiteral("td");
    }
    default:
        return QStringLiteral("p");
    }
}

QString spanTag(MD_SPANTYPE type)
{
    switch (type) {
    case MD_SPAN_EM:
        return QStringLiteral("em");
    case MD_SPAN_STRONG:
        return QStringLiteral("strong");
    case MD_SPAN_A:
        return QStringLiteral("a");
    case MD_SPAN_CODE:
        return QStringLiteral("code");
    case MD_SPAN_DEL:
        return QStringLiteral("del");
    default:
        return QStringLiteral("span");
    }
}

// Builds the element tree from the parser's events, putting back what each placeholder stands
// for: math and literal blocks in prose, the span as written inside code.
class TreeBuilder
{
public:
    explicit TreeBuilder(AiPrescan prescan)
        : prescan_(std::move(prescan))
    {
        stack_.push_back(element(QStringLiteral("root")));
    }

    std::vector<AiNode> build()
    {
        MD_PARSER parser{};
        parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
        parser.enter_block = &TreeBuilder::enterBlock;
        parser.leave_block = &TreeBuilder::leaveBlock;
        parser.enter_span = &TreeBuilder::enterSpan;
        parser.leave_span = &TreeBuilder::leaveSpan;
        parser.text = &TreeBuilder::onText;
        const std::string &markdown = prescan_.markdown;
        md_parse(markdown.data(), MD_SIZE(markdown.size()), &parser, this);
        flush();
        // The parser closes every block it opened; a tree is returned whatever happened.
        while (stack_.size() > 1)
            close();
        return std::move(stack_.front().children);
    }

private:
    static int enterBlock(MD_BLOCKTYPE type, void *detail, void *self)
    {
        if (type == MD_BLOCK_DOC)
            return 0;
        std::vector<std::pair<QString, QString>> attrs;
        QString tag = blockTag(type, detail, attrs);
        static_cast<TreeBuilder *>(self)->open(std::move(tag), std::move(attrs));
        return 0;
    }

    static int leaveBlock(MD_BLOCKTYPE type, void *, void *self)
    {
        if (type != MD_BLOCK_DOC)
            static_cast<TreeBuilder *>(self)->close();
        return 0;
    }

    static int enterSpan(MD_SPANTYPE type, void *, void *self)
    {
        auto *builder = static_cast<TreeBuilder *>(self);
        if (type == MD_SPAN_IMG || builder->imageDepth_ > 0) {
            builder->flush();
            ++builder->imageDepth_;
            return 0;
        }
        builder->open(spanTag(type), {});
        return 0;
    }

    static int leaveSpan(MD_SPANTYPE, void *, void *self)
    {
        auto *builder = static_cast<TreeBuilder *>(self);
        if (builder->imageDepth_ > 0)
            --builder->imageDepth_;
        else
            builder->close();
        return 0;
    }

    static int onText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self)
    {
        static_cast<TreeBuilder *>(self)->addText(type, std::string_view(text, size));
        return 0;
    }

    void addText(MD_TEXTTYPE type, std::string_view text)
    {
        if (imageDepth_ > 0)
            return;
        switch (type) {
        case MD_TEXT_NULLCHAR:
            pending_.append("\xEF\xBF\xBD");
            break;
        case MD_TEXT_BR:
            flush();
            appendChild(stack_.back(), element(QStringLiteral("br")));
            break;
        case MD_TEXT_SOFTBR:
            pending_.push_back(stack_.back().tag == QLatin1String("code") ? ' ' : '\n');
            break;
        case MD_TEXT_ENTITY:
            pending_.append(decodeHtmlEntity(text));
            break;
        default:
            pending_.append(text);
            break;
        }
    }

    void open(QString tag, std::vector<std::pair<QString, QString>> attrs)
    {
        flush();
        if (stack_.size() > std::size_t(kMaxTreeDepth)) {
            ++flattened_;
            return;
        }
        stack_.push_back(AiNode{std::move(tag), {}, std::move(attrs), {}});
    }

    void close()
    {
        flush();
        if (flattened_ > 0) {
            --flattened_;
            return;
        }
        AiNode node = std::move(stack_.back());
        stack_.pop_back();
        if (node.tag == QLatin1String("p"))
            node = settleParagraph(std::move(node));
        else if (node.tag == QLatin1String("pre") || node.tag == QLatin1String("code"))
            node = element(node.tag,
                           node.children.empty() ? QStringLiteral("") : node.children.front().text);
        else if (!isBlockContainer(node))
            node.children = inlineChildren(std::move(node.children));
        appendChild(stack_.back(), std::move(node));
    }

    // A paragraph made of one block placeholder is that block; a block placeholder among other
    // text (where the parser read lines differently) stays inline.
    static AiNode settleParagraph(AiNode paragraph)
    {
        if (paragraph.children.size() == 1) {
            const AiNode &only = paragraph.children.front();
            if (only.tag == QLatin1String("aimathdisplay") || isLiteralParagraph(only))
                return only;
        }
        paragraph.children = inlineChildren(std::move(paragraph.children));
        return paragraph;
    }

    static std::vector<AiNode> inlineChildren(std::vector<AiNode> children)
    {
        AiNode holder;
        for (AiNode &child : children) {
            if (child.tag == QLatin1String("aimathdisplay"))
                appendChild(holder, element(QStringLiteral("aimath"), child.children.front().text,
                                            {{kDisplay, QStringLiteral("true")}}));
            else if (isLiteralParagraph(child))
                appendChild(holder, textNode(child.children.front().text));
            else
                appendChild(holder, std::move(child));
        }
        return std::move(holder.children);
    }

    void flush()
    {
        if (pending_.empty())
            return;
        AiNode &parent = stack_.back();
        const bool inCode =
            parent.tag == QLatin1String("code") || parent.tag == QLatin1String("pre");
        std::string_view rest = pending_;
        while (!rest.empty()) {
            const std::size_t open = rest.find(kPlaceholderOpen);
            appendChild(parent, textNode(QString::fromUtf8(
                                    rest.data(), qsizetype(std::min(open, rest.size())))));
            if (open == std::string_view::npos)
                break;
            rest.remove_prefix(open);
            rest = resolvePlaceholder(rest, parent, inCode);
        }
        pending_.clear();
    }

    // Appends what the placeholder at the start of `text` stands for; answers the text after it.
    std::string_view resolvePlaceholder(std::string_view text, AiNode &parent, bool inCode)
    {
        const std::string_view digits = text.substr(kPlaceholderOpen.size());
        std::size_t index = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), index);
        const std::size_t used = std::size_t(end - digits.data());
        if (error != std::errc() || index >= prescan_.spans.size() ||
            !digits.substr(used).starts_with(kPlaceholderClose)) {
            appendChild(parent, textNode(QString::fromUtf8(kPlaceholderOpen.data(),
                                                           qsizetype(kPlaceholderOpen.size()))));
            return text.substr(kPlaceholderOpen.size());
        }
        const AiPlaceholderSpan &span = prescan_.spans[index];
        appendChild(parent,
                    inCode ? textNode(QString::fromStdString(span.source)) : spanNode(span));
        return digits.substr(used + kPlaceholderClose.size());
    }

    static AiNode spanNode(const AiPlaceholderSpan &span)
    {
        const QString content = QString::fromStdString(span.content);
        switch (span.kind) {
        case Kind::InlineMath:
            return mathNode(span.content, false);
        case Kind::InlineDisplayMath:
            return mathNode(span.content, true);
        case Kind::DisplayBlock:
            return element(QStringLiteral("aimathdisplay"), content);
        case Kind::LiteralBlock:
            return element(QStringLiteral("p"), content, {{kLiteral, QStringLiteral("true")}});
        case Kind::LiteralText:
            break;
        }
        return textNode(content);
    }

    AiPrescan prescan_;
    std::vector<AiNode> stack_;
    std::string pending_;
    int imageDepth_ = 0;
    int flattened_ = 0;
};

bool isMathOrCode(const AiNode &node)
{
    return node.tag == QLatin1String("code") || node.tag == QLatin1String("pre") ||
           node.tag == QLatin1String("aimath") || node.tag == QLatin1String("aimathdisplay");
}

QString prose(const AiNode &node)
{
    if (node.isText())
        return node.text;
    if (isMathOrCode(node))
        return {};
    QStringList parts;
    for (const AiNode &child : node.children)
        parts.append(prose(child));
    return parts.join(QLatin1Char(' '));
}

bool isTexLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isRefusedCommand(QStringView name)
{
    static const QStringList refused{
        QStringLiteral("href"),      QStringLiteral("url"),      QStringLiteral("includegraphics"),
        QStringLiteral("rule"),      QStringLiteral("hspace"),   QStringLiteral("vspace"),
        QStringLiteral("kern"),      QStringLiteral("mkern"),    QStringLiteral("raisebox"),
        QStringLiteral("resizebox"), QStringLiteral("scalebox"), QStringLiteral("Huge"),
        QStringLiteral("huge")};
    return name.startsWith(QLatin1String("html")) || refused.contains(name);
}

} // namespace

QString AiNode::attribute(const QString &name) const
{
    for (const auto &[key, value] : attributes)
        if (key == name)
            return value;
    return {};
}

std::vector<AiNode> parseAiResponse(const QString &text)
{
    return TreeBuilder(prescanAiResponse(text.toStdString())).build();
}

Qt::LayoutDirection aiResponseDirection(const QString &text)
{
    return aiResponseDirection(parseAiResponse(text));
}

Qt::LayoutDirection aiResponseDirection(const std::vector<AiNode> &nodes)
{
    // The first letter of the prose decides: the prose after the first block that has one is
    // never needed, which spares joining megabytes of it.
    QStringList parts;
    for (const AiNode &node : nodes) {
        parts.append(prose(node));
        const QList<uint> codePoints = parts.back().toUcs4();
        if (std::any_of(codePoints.begin(), codePoints.end(),
                        [](uint codePoint) { return QChar::isLetter(char32_t(codePoint)); }))
            break;
    }
    return app::detectTextDirection(parts.join(QLatin1Char(' ')));
}

bool isRenderableTex(const QString &source)
{
    if (source.size() > kMaxTexLength)
        return false;
    for (qsizetype at = source.indexOf(QLatin1Char('\\')); at >= 0;
         at = source.indexOf(QLatin1Char('\\'), at + 1)) {
        qsizetype end = at + 1;
        while (end < source.size() && isTexLetter(source[end]))
            ++end;
        if (end > at + 1 && isRefusedCommand(QStringView(source).sliced(at + 1, end - at - 1)))
            return false;
    }
    return true;
}

} // namespace ai
