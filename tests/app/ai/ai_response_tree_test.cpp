#include "ai/ai_response_html.h"
#include "ai/ai_response_tree.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using ai::AiNode;

// A compact, readable form of a tree: text nodes quoted, elements as tag{attributes}[children].
QString describe(const std::vector<AiNode> &nodes)
{
    QStringList parts;
    for (const AiNode &node : nodes) {
        if (node.isText()) {
            parts.append(QLatin1Char('"') + node.text + QLatin1Char('"'));
            continue;
        }
        QString part = node.tag;
        if (!node.attributes.empty()) {
            QStringList attributes;
            for (const auto &[key, value] : node.attributes)
                attributes.append(key + QLatin1Char('=') + value);
            part += QLatin1Char('{') + attributes.join(QLatin1Char(',')) + QLatin1Char('}');
        }
        if (!node.children.empty())
            part += QLatin1Char('[') + describe(node.children) + QLatin1Char(']');
        parts.append(part);
    }
    return parts.join(QStringLiteral(", "));
}

struct TreeCase
{
    const char *name;
    QString response;
    QString tree;
};

} // namespace

TEST(AiResponseTree, MathCodeAndLiteralHtmlAsTheResponseSyntaxesReadThem)
{
    const TreeCase cases[] = {
        {"a lone dollar before a number stays text", "It costs $5 today.",
         R"(p["It costs $5 today."])"},
        {"two single-dollar spans", "Let $a$ and $b$ be.",
         R"(p["Let ", aimath{display=false}["a"], " and ", aimath{display=false}["b"], " be."])"},
        {"double dollars inside a sentence are display math",
         R"(The sum $$\sum_{i=1}^{n} i$$ grows.)",
         R"(p["The sum ", aimath{display=true}["\sum_{i=1}^{n} i"], " grows."])"},
        {"a dollar after one backslash does not close", R"($a\$b$ c)",
         R"(p[aimath{display=false}["a\$b"], " c"])"},
        {"a dollar after two backslashes closes", R"($a\\$b$)",
         R"(p[aimath{display=false}["a\\"], "b$"])"},
        {"single-dollar math does not cross a line", "$a\nb$", "p[\"$a\nb$\"]"},
        {"bracket display math crosses a line", "\\[a\nb\\]", "p[aimath{display=true}[\"a\nb\"]]"},
        {"parenthesis inline math", R"(Area \(\pi r^2\).)",
         R"(p["Area ", aimath{display=false}["\pi r^2"], "."])"},
        {"a display block between dollar lines", "Before\n$$\nx^2 + 1\n$$\nAfter",
         R"(p["Before"], aimathdisplay["x^2 + 1"], p["After"])"},
        {"a display block between bracket lines, indented and spaced", "  \\[  \n  a\n\\]",
         R"(aimathdisplay["  a"])"},
        {"an unclosed bracket block turns the rest literal", "Intro\n\\[\nx\n*not emphasis*",
         "p[\"Intro\"], p{literal=true}[\"\\[\nx\n*not emphasis*\"]"},
        {"unclosed inline openers keep their backslash", R"(a \(b and \[c [d])",
         R"(p["a \(b and \[c [d]"])"},
        {"a dollar, a space and a dollar stay text", "$ $", R"(p["$ $"])"},
        {"an HTML block shows its tags", "<table>\n<tr><td>*a*</td></tr>\n</table>",
         "p{literal=true}[\"<table>\n<tr><td>*a*</td></tr>\n</table>\"]"},
        {"a comment block shows as written", "<!-- hidden -->\ntext",
         "p{literal=true}[\"<!-- hidden -->\"], p[\"text\"]"},
        {"a lone tag does not interrupt a paragraph", "line\n<span>", "p[\"line\n<span>\"]"},
        {"inline HTML shows as text", "a <b onclick=\"x()\">bold</b>",
         R"~(p["a <b onclick="x()">bold</b>"])~"},
        {"an image leaves no trace", "![a cat](http://example.test/cat.png)after", R"(p["after"])"},
        {"a link keeps its text only", "[tap](javascript:alert(1))", R"(p[a["tap"]])"},
        {"math inside a code span is code", "`$x$` and $y$",
         R"(p[code["$x$"], " and ", aimath{display=false}["y"]])"},
        {"math inside a fenced block is code", "```\n$x$\n$$\n```", "pre[\"$x$\n$$\n\"]"},
        {"math inside indented code is code", "para\n\n    $x$ = 1",
         "p[\"para\"], pre[\"$x$ = 1\n\"]"},
        {"escaped dollars are text", R"(\$5 and \$6)", R"(p["$5 and $6"])"},
        {"math in emphasis and a heading", "# Sum $s$\n*$t$*",
         R"(h1["Sum ", aimath{display=false}["s"]], p[em[aimath{display=false}["t"]]])"},
        {"math in a table cell", "| a |\n|---|\n| $x$ |",
         R"(table[thead[tr[th["a"]]], tbody[tr[td[aimath{display=false}["x"]]]]])"},
        {"placeholder characters of the response stay themselves",
         QStringLiteral(u"a \uE0000\uE001 $x$ `\uE0001\uE001`"),
         QStringLiteral(u"p[\"a \uE0000\uE001 \", aimath{display=false}[\"x\"], \" \", "
                        u"code[\"\uE0001\uE001\"]]")},
        {"entities decode; unknown names stay", "&amp; &pi; &#x3C0; &#0; &bogus;",
         QStringLiteral(u"p[\"& \u03C0 \u03C0 \uFFFD &bogus;\"]")},
        {"lists keep their start and tasks", "3. a\n4. b\n\n- [x] done",
         R"(ol{start=3}[li["a"], li["b"]], ul[li{task=done}["done"]])"},
        {"hard line breaks", "a  \nb", R"(p["a", br, "b"])"},
        {"a display block inside a block quote leaves the markers out of the TeX",
         "> Note\n> $$\n> x^2\n> $$\n> after",
         R"(blockquote[p["Note"], aimathdisplay["x^2"], p["after"]])"},
        {"a display block inside a nested quote", "> > $$\n> > a\n> >b\n> > $$",
         "blockquote[blockquote[aimathdisplay[\"a\nb\"]]]"},
        {"a display block inside a list item keeps the list whole",
         "- first\n  $$\n  x^2\n  $$\n- second",
         R"(ul[li[p["first"], aimathdisplay["  x^2"]], li[p["second"]]])"},
        {"a display block opening a list item", "1. $$\n   y\n   $$\n2. next",
         R"(ol[li[aimathdisplay["   y"]], li[p["next"]]])"},
    };
    for (const TreeCase &c : cases)
        EXPECT_EQ(describe(ai::parseAiResponse(c.response)), c.tree) << c.name;
}

TEST(AiResponseTree, AnyInputGivesABoundedTree)
{
    // Deep nesting is flattened into the deepest drawn level instead of exhausting the stack.
    const QString quotes = QString(100'000, QLatin1Char('>')) + QStringLiteral(" deep $x$");
    const auto nested = ai::parseAiResponse(quotes);
    int depth = 0;
    for (const AiNode *node = nested.empty() ? nullptr : &nested.front(); node;
         node = node->children.empty() ? nullptr : &node->children.front())
        ++depth;
    EXPECT_LE(depth, ai::kMaxTreeDepth + 2);
    EXPECT_TRUE(ai::aiResponseHtml(nested).contains(QStringLiteral("deep")));

    for (const QString &text :
         {QString(), QStringLiteral("$"), QStringLiteral("$$"), QStringLiteral("\\["),
          QStringLiteral("```"), QString(5000, QLatin1Char('$')), QString(5000, QLatin1Char('`')),
          QStringLiteral("<div>\n\n$$\n\n\\(\\)")})
        (void)ai::parseAiResponse(text);
}

TEST(AiResponseTree, DirectionComesFromTheProseAlone)
{
    const struct
    {
        const char *name;
        QString response;
        Qt::LayoutDirection expected;
    } cases[] = {
        {"Arabic prose, Latin formulas",
         QStringLiteral(u"$E = mc^2$ هذه معادلة أينشتاين\n\n$$\na^2 + b^2\n$$"), Qt::RightToLeft},
        {"Latin prose quoting Hebrew in code", QStringLiteral(u"`שלום` means peace"),
         Qt::LeftToRight},
        {"Hebrew only in a code block", QStringLiteral(u"```\nשלום\n```\nok"), Qt::LeftToRight},
        {"no letter outside math and code", QStringLiteral(u"$x$ `y`\n\n$$\nz\n$$"),
         Qt::LeftToRight},
        {"Arabic in a list after a Latin formula", QStringLiteral(u"- $x$ قيمة"), Qt::RightToLeft},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ai::aiResponseDirection(c.response), c.expected) << c.name;
}

TEST(AiResponseTree, TexGoesToTheRendererOnlyWhenShortAndHarmless)
{
    const struct
    {
        const char *name;
        QString source;
        bool renderable;
    } cases[] = {
        {"4,096 characters", QString(4096, QLatin1Char('x')), true},
        {"4,097 characters", QString(4097, QLatin1Char('x')), false},
        {"href", R"(\href{https://example.test}{x})", false},
        {"htmlClass", R"(\htmlClass{a}{b})", false},
        {"mkern", R"(a\mkern3mu b)", false},
        {"Huge and huge", R"({\Huge x})", false},
        {"url after a line break", R"(a\\url{x})", false},
        {"a longer command that only starts alike", R"(\kernel + \urlx)", true},
        {"ordinary TeX", R"(\frac{a}{b} + \sqrt{2})", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ai::isRenderableTex(c.source), c.renderable) << c.name;
}

TEST(AiResponseHtml, EveryTextIsEscapedAndOnlyOwnElementsAppear)
{
    const QString html = ai::aiResponseHtml(ai::parseAiResponse(
        QStringLiteral("<script>alert(1)</script>\n\nSee [x](http://e.test \"t\") and "
                       "<img src=x onerror=alert(1)> $\\href{http://e.test}{y}$ $a<b$\n\n"
                       "| a |\n|:-:|\n| b |\n\n```\n<b>\n```")));
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_FALSE(html.contains(QStringLiteral("href=")));
    EXPECT_FALSE(html.contains(QStringLiteral("<a")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("<p class=\"literal\">&lt;script&gt;alert(1)&lt;/script&gt;</p>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<span class=\"link\">x</span>")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("<span class=\"math-source\" dir=\"ltr\">\\href{http://e.test}{y}</span>")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("<span class=\"math\" dir=\"ltr\" data-display=\"false\">a&lt;b</span>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<th class=\"align-center\">a</th>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<pre dir=\"ltr\"><code>&lt;b&gt;\n</code></pre>")));
}
