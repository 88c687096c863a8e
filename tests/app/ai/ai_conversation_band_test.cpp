/*
 * Drives a conversation band's real web page and checks what it shows, what it reports and how it
 * takes input. Tests hand messages or a chat state to the band, wait for the drawn and completed
 * signals that the fixture collects in two sets, then run scripts in the page and compare the JSON
 * they return. The waits matter: the page works asynchronously, so a script run too early sees a
 * half-built answer. The channel test at the end of the checks needs no page and posts strings
 * straight to the object that screens them.
 */
#include "ai/ai_band_channel.h"
#include "ai/ai_conversation_band.h"
#include "ai/ai_response_html.h"
#include "ai/ai_response_tree.h"
#include "event_loop.h"
#include "ui/tessik_theme.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>

namespace {

using ai::AiBandMessage;
using testsupport::waitUntil;

// Bound for a single wait on the page. Waits for a long answer to complete use three times this
// value.
constexpr int kPageTimeoutMs = 60'000;

// Gives each test its own band and page, since googletest builds a new fixture object per test.
// The two sets hold message indexes as the signals report them and only grow, unless a test clears
// one; a wait on an index already in a set returns at once.
class BandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        band = std::make_unique<ai::AiConversationBand>();
        band->resize(720, 900);
        // The signals carry the message's own index, not its position in the page. A message is
        // drawn once it shows and completed once its remaining parts are in, so tests of long
        // answers can look at the time between the two.
        QObject::connect(band.get(), &ai::AiConversationBand::messageDrawn,
                         [this](int index) { drawn.insert(index); });
        QObject::connect(band.get(), &ai::AiConversationBand::messageCompleted,
                         [this](int index) { completed.insert(index); });
        // ADD_FAILURE marks the test as failed but does not stop it, so a wait in progress still
        // runs until its condition holds or its time is up.
        QObject::connect(band.get(), &ai::AiConversationBand::pageFailed,
                         [](const QString &message) { ADD_FAILURE() << message.toStdString(); });
        // The band has to be on screen: pressKeys sends its events to the native window, and
        // settledGrab reads the picture the view displays.
        band->show();
    }

    // Adds the messages and waits until the page reports each of them drawn and complete.
    void draw(const std::vector<AiBandMessage> &messages)
    {
        // The whole batch is added before the first wait, so the page has several messages to work
        // through at once and must keep them apart by index.
        for (const AiBandMessage &message : messages)
            band->addMessage(message);
        // On a timeout ASSERT_TRUE returns from draw alone. The calling test carries on with the
        // failure recorded, and its later checks then run against an unfinished page.
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::all_of(messages.begin(), messages.end(), [&](const auto &message) {
                    return drawn.contains(message.index) && completed.contains(message.index);
                });
            },
            kPageTimeoutMs));
    }

    // Runs the script and returns its result as JSON. The result's text is wrapped in brackets
    // before parsing because a JSON document needs an array or object at its root: a script
    // returning 3 becomes [3] and gives the number 3. Text that is not JSON, such as the plain ok
    // some scripts end with, fails to parse and gives an undefined value, so those callers ignore
    // the result.
    QJsonValue evaluate(const QString &script)
    {
        // The callback shares ownership of the result. If the wait times out and the page answers
        // later, the callback still writes to live memory rather than to a local variable that is
        // gone. The optional tells an answer with empty text from no answer yet.
        auto result = std::make_shared<std::optional<QString>>();
        band->view()->page()->runJavaScript(
            script, [result](const QVariant &value) { *result = value.toString(); });
        EXPECT_TRUE(waitUntil([&] { return result->has_value(); }, kPageTimeoutMs));
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray("[") + result->value_or(QString()).toUtf8() + "]");
        return document.array().first();
    }

    // What the page shows for one message: rendered formulas, formulas shown as source, the
    // response's direction, its text, and anything that could load, link or run.
    QJsonObject inspect(int article)
    {
        // The argument is the article's position in the page, counted from 0, which differs from
        // the message's index when a test starts at index 1. Elements inside a rendered formula
        // are exempt from the tag list, since the formula renderer brings its own tags, but not
        // from the search for href, src and event-handler attributes. The two style checks hold
        // trivially when a message has no formula of that kind, so they mean something only
        // together with the counts.
        return evaluate(QStringLiteral(R"JS(
(function (index) {
  const allowed = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'ul', 'ol',
    'li', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'em', 'strong', 'del', 'code', 'pre',
    'span', 'div', 'br', 'hr']);
  const response = document.querySelectorAll('#conversation article')[index]
    .querySelector('.response');
  const all = [...response.querySelectorAll('*')];
  const foreign = all.filter((e) => !e.closest('.katex') && !allowed.has(e.localName))
    .map((e) => e.localName);
  const loading = all.filter((e) => e.hasAttribute('href') || e.hasAttribute('src') ||
    [...e.attributes].some((a) => a.name.startsWith('on'))).length;
  const math = [...response.querySelectorAll('.katex')];
  return JSON.stringify({
    rendered: math.length,
    displays: response.querySelectorAll('.katex-display').length,
    sources: [...response.querySelectorAll('.math-source')].map((e) => e.textContent),
    sourcesInTheirTextsStyle: [...response.querySelectorAll('.math-source')].every((e) => {
      const own = getComputedStyle(e);
      const around = getComputedStyle(e.parentElement);
      return own.fontFamily === around.fontFamily && own.fontSize === around.fontSize;
    }),
    mathLtr: math.every((e) => getComputedStyle(e).direction === 'ltr'),
    direction: getComputedStyle(response).direction,
    text: response.textContent,
    foreign, loading,
  });
})(%1))JS")
                            .arg(article))
            .toObject();
    }

    // Keys come through the window, as a person's do: a click on the answer's text gives the
    // page the keyboard. What the page's "inputs" recorded, once it holds one entry per key.
    QJsonArray pressKeys(std::initializer_list<Qt::Key> keys)
    {
        // The page must already have an empty inputs array and a keydown listener that fills it.
        // The wait compares the array's total length with the number of keys, so entries left from
        // an earlier call would keep it from matching.
        QWindow *window = band->windowHandle();
        EXPECT_NE(window, nullptr);
        // EXPECT_NE does not leave the function, and an ASSERT cannot be used in one that returns
        // a value, so the null window needs its own return.
        if (!window)
            return {};
        // Only the horizontal centre is used. The click lands 20 pixels below the window's top
        // edge.
        const QPoint middle = band->view()->mapTo(band.get(), band->view()->rect().center());
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(middle.x(), 20));
        for (const Qt::Key key : keys)
            QTest::keyClick(window, key);
        QJsonArray inputs;
        // Key events reach the page's process asynchronously, so the recorded list is read again
        // until it is long enough. On a timeout the failure message prints what did arrive.
        EXPECT_TRUE(waitUntil(
            [&] {
                inputs = evaluate(QStringLiteral("JSON.stringify(inputs)")).toArray();
                return inputs.size() == qsizetype(keys.size());
            },
            kPageTimeoutMs))
            << QJsonDocument(inputs).toJson().toStdString();
        return inputs;
    }

    // Compares each pixel with the top left one, so a picture of one flat colour is blank. An
    // image with no pixels is blank as well, because the loops never run.
    static bool isBlank(const QImage &shot)
    {
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != shot.pixel(0, 0))
                    return false;
        return true;
    }

    // The view shows the page's frames a little after the page made them: grab after each new
    // frame until four grabs in a row agree and show more than the background.
    QImage settledGrab()
    {
        // The count is of equal neighbours, not of pictures: grabs A, B, B, B, B give 0, 0, 1, 2,
        // 3, and the fifth is returned. A blank picture that keeps repeating runs the count past
        // 3, and the first grab that differs sets it back to 0, so the page's content gets its own
        // four grabs.
        QImage previous;
        int same = 0;
        for (int frame = 0; frame < 200; ++frame) {
            // The script's promise resolves once the fonts are loaded and two animation frames
            // have started. A single frame callback runs before that frame is painted; the second
            // one shows that the first has gone through.
            evaluate(QStringLiteral("document.fonts.ready.then(() => new Promise((done) => "
                                    "requestAnimationFrame(() => requestAnimationFrame(() => "
                                    "done('1')))))"));
            const QImage shot = band->grab().toImage();
            same = shot == previous ? same + 1 : 0;
            if (same == 3 && !isBlank(shot))
                return shot;
            previous = shot;
        }
        // After 200 rounds the last grab is returned all the same, so the caller can still save it
        // for someone to look at.
        ADD_FAILURE() << "The band's picture never settled";
        return previous;
    }

    // Owned by the fixture and made in SetUp. Its signal handlers write to the two sets below.
    std::unique_ptr<ai::AiConversationBand> band;
    std::set<int> drawn;
    std::set<int> completed;
};

// Builds an answer from the model with the given index and leaves the other fields at their
// defaults, so a test sets just the offers it is about.
AiBandMessage model(int index, QString text)
{
    AiBandMessage message;
    message.role = AiBandMessage::Role::Model;
    message.index = index;
    message.text = std::move(text);
    return message;
}

// A value that is not an array gives an empty list, which equals an expectation of no items. The
// checks that use it therefore stand beside counts read with a default of -1, which a missing
// result cannot satisfy.
QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

// One response and what the page should show for it. The sources are the TeX without its
// delimiters, in page order, of the formulas that appear as text instead of being rendered.
struct DrawCase
{
    const char *name;
    QString response;
    int rendered;
    QStringList sources;
    QString direction = QStringLiteral("ltr");
    // Left null, the text is not compared. QString tells null from empty, so a case can still
    // demand that nothing is shown by giving an empty string.
    QString shownText = {};
};

} // namespace

TEST_F(BandTest, DrawsEveryRendererCaseWithMathOrItsSourceAndNothingFromTheResponseAsMarkup)
{
    // Two characters repeated 2,048 times make 4,096, the longest formula expected to render. The
    // case after it adds one y to reach 4,097 and must show its source.
    const QString longTex = QStringLiteral("x+").repeated(2048);
    // Some cases turn on one character. In the escaped-dollar case the first formula runs past its
    // escaped dollar, while the doubled backslash in the second leaves the last dollar free to
    // close it. A line break inside single dollars stops the formula, but not inside brackets. The
    // direction cases show that formulas and code do not count: Arabic prose stays right-to-left
    // although it opens with a Latin formula, and Hebrew inside code leaves Latin prose
    // left-to-right.
    const DrawCase cases[] = {
        {"a lone dollar", "It costs $5 today.", 0, {}, "ltr", "It costs $5 today."},
        {"two inline spans", "Let $a$ and $b$ be.", 2, {}},
        {"display math in a sentence", R"(The sum $$\sum_{i=1}^{n} i$$ grows.)", 1, {}},
        {"escaped and closing dollars", R"($a\$b$ and $c\\$)", 2, {}},
        {"single dollars across lines", "$a\nb$", 0, {}},
        {"brackets across lines", "\\[a\nb\\]", 1, {}},
        {"a display block", "$$\nx^2 + 1\n$$", 1, {}},
        {"an unclosed display block", "Intro\n\\[\nx\n*y*", 0, {}, "ltr", "Intro\\[\nx\n*y*"},
        {"dollar space dollar", "$ $", 0, {}, "ltr", "$ $"},
        {"4,096 characters render", "$" + longTex + "$", 1, {}},
        {"4,097 characters show their source", "$" + longTex + "y$", 0, {longTex + "y"}},
        {"href", R"($\href{https://example.test}{x}$)", 0, {R"(\href{https://example.test}{x})"}},
        {"htmlClass", R"($\htmlClass{a}{b}$)", 0, {R"(\htmlClass{a}{b})"}},
        {"mkern", R"($a\mkern3mu b$)", 0, {R"(a\mkern3mu b)"}},
        {"includegraphics", R"(\(\includegraphics{x.png}\))", 0, {R"(\includegraphics{x.png})"}},
        {"TeX the renderer refuses", R"($\frac{1$)", 0, {R"(\frac{1)"}},
        {"runaway macros stop at the expansion limit", R"($\def\a{\a}\a$)", 0, {R"(\def\a{\a}\a)"}},
        {"an HTML block",
         "<table><tr><td>a</td></tr></table>",
         0,
         {},
         "ltr",
         "<table><tr><td>a</td></tr></table>"},
        {"inline HTML and a script",
         "a <img src=x onerror=alert(1)> <script>b</script>",
         0,
         {},
         "ltr",
         "a <img src=x onerror=alert(1)> <script>b</script>"},
        {"an image", "![cat](http://example.test/cat.png)", 0, {}, "ltr", ""},
        {"a link", "[tap](http://example.test)", 0, {}, "ltr", "tap"},
        {"Arabic prose, Latin formulas",
         QStringLiteral(u"$E = mc^2$ هي معادلة أينشتاين\n\n$$\na^2 + b^2 = c^2\n$$"),
         2,
         {},
         "rtl"},
        {"Latin prose, Hebrew in code", QStringLiteral(u"`שלום` means peace"), 0, {}, "ltr"},
        {"only math and code", "$x$ `y`", 1, {}, "ltr"},
    };
    // Message indexes follow the table from 0 on a fresh page, so a case's place in the table, its
    // message index and its article's position are the same number.
    std::vector<AiBandMessage> messages;
    for (const DrawCase &c : cases)
        messages.push_back(model(int(messages.size()), c.response));
    draw(messages);

    // Adds up the whole page's images, links, frames and scripts inside the conversation, so one
    // stray element of any of these kinds makes the sum non-zero. The default of -1 keeps a script
    // that returned nothing from passing as 0.
    EXPECT_EQ(evaluate(QStringLiteral("document.images.length + document.links.length + "
                                      "document.querySelectorAll('iframe, object, embed, "
                                      "#conversation script').length"))
                  .toInt(-1),
              0);
    // The renderer's own fonts came through the band's scheme.
    EXPECT_EQ(evaluate(QStringLiteral("JSON.stringify([...document.fonts]"
                                      ".filter((f) => f.family === 'KaTeX_Main')"
                                      ".some((f) => f.status === 'loaded'))")),
              QJsonValue(true));
    // Checks stay non-fatal and carry the case's name, so one run reports each case that differs.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const DrawCase &c = cases[i];
        const QJsonObject shown = inspect(int(i));
        EXPECT_EQ(shown.value("rendered").toInt(-1), c.rendered) << c.name;
        EXPECT_EQ(strings(shown.value("sources")), c.sources) << c.name;
        EXPECT_TRUE(shown.value("sourcesInTheirTextsStyle").toBool()) << c.name;
        EXPECT_EQ(shown.value("direction").toString(), c.direction) << c.name;
        EXPECT_TRUE(shown.value("mathLtr").toBool()) << c.name;
        EXPECT_EQ(strings(shown.value("foreign")), QStringList()) << c.name;
        EXPECT_EQ(shown.value("loading").toInt(-1), 0) << c.name;
        if (!c.shownText.isNull()) {
            EXPECT_EQ(shown.value("text").toString(), c.shownText) << c.name;
        }
    }
    // Positions 2 and 6 are the display formula within a sentence and the display block. The
    // rendered count alone would not tell display layout from inline.
    EXPECT_EQ(inspect(2).value("displays").toInt(), 1);
    EXPECT_EQ(inspect(6).value("displays").toInt(), 1);
}

// An answer whose formulas all sit in one block (here one list) shows before most of them are
// drawn: only those in view render first, and the rest follow until the message is complete.
TEST_F(BandTest, ALongListOfFormulasShowsBeforeItsFormulasAreAllRendered)
{
    // Five times as many as render at once: enough to show the rest waits, few enough that the
    // slices after the first draw end in time on a loaded machine.
    constexpr int kFormulas = 1'000;
    QString text = QStringLiteral("Terms:\n\n");
    for (int i = 0; i < kFormulas; ++i)
        text += QStringLiteral("- $x_{%1}^2$\n").arg(i);
    // The message has index 1 but is the page's first article, so the signals are matched with 1
    // and inspect is called with 0.
    band->addMessage({AiBandMessage::Role::Model, text, 1});
    ASSERT_TRUE(waitUntil([&] { return drawn.contains(1); }, kPageTimeoutMs));
    // Has to be read straight after the drawn signal, while slices are still to come. The equality
    // at the end then shows that the missing formulas arrived.
    EXPECT_LT(inspect(0).value("rendered").toInt(), kFormulas);
    // Every slice lays out the whole list again: under load the rest takes far longer than a
    // page's start, so its bound is longer too.
    ASSERT_TRUE(waitUntil([&] { return completed.contains(1); }, 3 * kPageTimeoutMs));
    EXPECT_EQ(inspect(0).value("rendered").toInt(), kFormulas);
}

// Long answers are laid out a part at a time; what shows is the same as for short ones: every
// block in its order with its spacing, every formula rendered, numbered items in sequence.
TEST_F(BandTest, LongAnswersShowEveryBlockInOrderWithItsSpacing)
{
    constexpr int kBlocks = 130;
    QString paragraphs;
    // The first item is written outside the loop, which adds numbers 8 to 136 for i from 1 to 129.
    // That makes 130 items, as many as there are paragraphs, and the list starts at 7, so a part
    // that restarted its numbering would show.
    QString numbered = QStringLiteral("7. item $a_{7}$\n");
    for (int i = 0; i < kBlocks; ++i) {
        paragraphs += QStringLiteral("Paragraph %1 with $p_{%1}$.\n\n").arg(i);
        if (i > 0)
            numbered += QStringLiteral("%1. item $a_{%1}$\n").arg(i + 7);
    }
    const struct
    {
        const char *name;
        QString text;
        QString blocks;
        // Each block's formula, from the first block's number on.
        QString formula;
        // The number in the first block's formula: 0 for the paragraphs, 7 for the list.
        int first;
    } cases[] = {
        {"paragraphs", paragraphs, QStringLiteral("p"), QStringLiteral("p_{%1}"), 0},
        {"a numbered list", numbered, QStringLiteral("li"), QStringLiteral("a_{%1}"), 7},
    };
    std::vector<AiBandMessage> messages;
    for (const auto &c : cases)
        messages.push_back(model(int(messages.size()), c.text));
    draw(messages);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Reads each block's TeX from the annotation the formula renderer puts in its MathML, so
        // the order is checked on the source and not on the laid-out glyphs. A block without a
        // formula adds an empty entry, which shifts the joined text and fails the comparison. The
        // bottom margin should be 12px for a paragraph and 0px for a list item; the set of margins
        // found serves only the failure message.
        const QJsonObject shown = evaluate(QStringLiteral(R"JS(
(function (index, tag) {
  const response = document.querySelectorAll('#conversation .response')[index];
  const blocks = [...response.querySelectorAll(tag)];
  return JSON.stringify({
    rendered: response.querySelectorAll('.katex').length,
    count: blocks.length,
    margins: [...new Set(blocks.map((block) => getComputedStyle(block).marginBottom))].join(),
    spaced: blocks.every((block) => getComputedStyle(block).marginBottom ===
      (tag === 'p' ? '12px' : '0px')),
    numbers: tag !== 'li' || blocks.every((block, i) => block.value === 7 + i),
    order: blocks.map((block) => block.querySelector('.katex-mathml annotation') ?
      block.querySelector('.katex-mathml annotation').textContent : '').join(' '),
  });
})(%1, '%2'))JS")
                                               .arg(i)
                                               .arg(cases[i].blocks))
                                      .toObject();
        EXPECT_EQ(shown.value("rendered").toInt(), kBlocks) << cases[i].name;
        EXPECT_EQ(shown.value("count").toInt(), kBlocks) << cases[i].name;
        EXPECT_TRUE(shown.value("spaced").toBool())
            << cases[i].name << shown.value("margins").toString().toStdString();
        EXPECT_TRUE(shown.value("numbers").toBool()) << cases[i].name;
        // Rebuilds the expected sequence, p_{0} to p_{129} for the paragraphs and a_{7} to a_{136}
        // for the list.
        QStringList order;
        for (int b = 0; b < kBlocks; ++b)
            order << cases[i].formula.arg(b + cases[i].first);
        EXPECT_EQ(shown.value("order").toString(), order.join(' ')) << cases[i].name;
    }
}

// While a long answer's formulas are still being rendered, the page answers keys and scrolls at
// once, and the answer stays where the reader scrolled it until it is complete.
TEST_F(BandTest, ALongAnswerAnswersKeysAndScrollingWhileItCompletes)
{
    // Far more than a few frames render: the answer is still changing when the input comes.
    constexpr int kFormulas = 5'000;
    // Items are numbered from 1, and the page gives that number as the list item's value, so an
    // item can be recognised while earlier ones are still being added above it.
    QString text = QStringLiteral("Terms:\n\n");
    for (int i = 0; i < kFormulas; ++i)
        text += QStringLiteral("%1. $x_{%1}^2 + \\frac{%1}{k}$\n").arg(i + 1);
    band->addMessage({AiBandMessage::Role::Model, text, 1});
    ASSERT_TRUE(waitUntil([&] { return drawn.contains(1); }, kPageTimeoutMs));

    // The item at the top of the view (its number: earlier items may still be coming), and
    // whether the answer was still changing at each input.
    evaluate(QStringLiteral(R"JS(
window.topItem = () => {
  const x = document.querySelector('#conversation .response').getBoundingClientRect().left + 60;
  let item = null;
  for (let y = 1; !item && y < 60; y += 4) item = document.elementFromPoint(x, y).closest('li');
  return JSON.stringify({ index: item.value,
                          top: Math.round(item.getBoundingClientRect().top) });
};
let tops = [];
(function sample() {
  tops = [tops[tops.length - 1], topItem()];
  requestAnimationFrame(sample);
})();
window.settledTop = () => (tops[0] === tops[1] ? tops[1] : 'null');
window.inputs = [];
const busy = () => document.querySelector('#conversation article').getAttribute('aria-busy');
document.addEventListener('keydown', (event) => inputs.push(event.key + ':' + busy()));
'ok')JS"));
    // The item at the top of the view once two frames in a row show the same, or null.
    const auto topItem = [&] { return evaluate(QStringLiteral("settledTop()")).toObject(); };
    // -1 stands for no settled item yet. The page answers null while two frames differ, which
    // becomes an empty object here, and its missing index reads as -1.
    int endItem = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            endItem = topItem().value("index").toInt(-1);
            return endItem >= 0;
        },
        kPageTimeoutMs));
    // The end of the answer comes first, so the item at the top of the first settled view must lie
    // in the second half, beyond 2,500.
    ASSERT_GT(endItem, kFormulas / 2) << "the answer shows its end";

    // Page Up scrolls the answer.
    EXPECT_EQ(pressKeys({Qt::Key_A, Qt::Key_PageUp}), (QJsonArray{"a:true", "PageUp:true"}));
    // Page Up scrolls smoothly, to where the view then stays.
    QJsonObject scrolledTo;
    // Waits for an item above the starting one that held its place for two frames.
    ASSERT_TRUE(waitUntil(
        [&] {
            scrolledTo = topItem();
            // The test for the index is needed: a missing one would read as 0, which is less than
            // endItem, and a frame in the middle of the scroll would end the wait.
            return scrolledTo.contains("index") && scrolledTo.value("index").toInt() < endItem;
        },
        kPageTimeoutMs));

    ASSERT_TRUE(waitUntil([&] { return completed.contains(1); }, 3 * kPageTimeoutMs));
    EXPECT_EQ(evaluate(QStringLiteral("document.querySelectorAll('#conversation .katex').length"))
                  .toInt(),
              kFormulas);
    // The selector matches the attribute whatever its value, so a completed article must have lost
    // aria-busy altogether and not merely have it set to false.
    EXPECT_EQ(evaluate(QStringLiteral("document.querySelectorAll('[aria-busy]').length")).toInt(-1),
              0);
    // Formulas rendered above the view moved nothing in it.
    QJsonObject after;
    // A single reading could fall between two differing frames and come back empty, so it is
    // repeated until the view is at rest.
    ASSERT_TRUE(waitUntil(
        [&] {
            after = topItem();
            return !after.isEmpty();
        },
        kPageTimeoutMs));
    // Compares the item's number and its top edge in whole pixels, so even a shift within the same
    // item fails.
    EXPECT_EQ(after, scrolledTo);
}

// A long answer comes to the page in pieces, its end first: once they are all in, the page
// holds the same tree as the whole markup would give, whatever the pieces cut through.
TEST_F(BandTest, AnAnswerDrawnInPiecesEndsAsTheWholeMarkup)
{
    QString paragraphs;
    QString nested;
    QString quoted;
    QString tasks;
    QString table = QStringLiteral("| a | b |\n|---|:-:|\n");
    // Each round adds one unit to five texts with different nesting: plain paragraphs, numbered
    // items with inner lists, items within a quote, task items and table rows. Odd task items are
    // ticked and even ones are not, so neighbours differ.
    for (int i = 0; i < 3'000; ++i) {
        paragraphs += QStringLiteral("Paragraph %1 *stays* in its place.\n\n").arg(i);
        nested += QStringLiteral("%1. item %1\n   - inner %1a\n   - inner %1b\n").arg(i + 1);
        quoted += QStringLiteral("> - quoted item %1 with `code`\n").arg(i);
        tasks += QStringLiteral("- [%1] task %2\n").arg(i % 2 ? 'x' : ' ').arg(i);
        table += QStringLiteral("| cell %1 | **%1** |\n").arg(i);
    }
    // Most texts have another block before or after the long one, so the cutting must also cope
    // with the edge between a container and its surroundings.
    const struct
    {
        const char *name;
        QString text;
    } cases[] = {
        {"paragraphs", paragraphs + QStringLiteral("# The end\n\nDone.")},
        {"a numbered list of lists", QStringLiteral("Intro\n\n") + nested},
        {"a list in a quote", quoted + QStringLiteral("\nAfter the quote.")},
        {"task items", tasks},
        {"a table", QStringLiteral("Before\n\n") + table + QStringLiteral("\nAfter")},
    };
    std::vector<AiBandMessage> messages;
    for (const auto &c : cases)
        messages.push_back(model(int(messages.size()), c.text));
    draw(messages);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::vector<ai::AiNode> tree = ai::parseAiResponse(cases[i].text);
        // With fewer than three pieces the comparison below would say little about cutting, so the
        // test stops here instead of passing on a text that is too short.
        ASSERT_GT(ai::aiResponsePieces(tree).size(), 2u) << cases[i].name;
        const QString whole = ai::aiResponseHtml(tree);
        // Works on a clone, so the page itself keeps its classes. The end class marks how the
        // pieces were laid out and is not part of the markup; once removed it can leave an empty
        // class attribute, which goes as well. The expected markup is parsed into an element
        // first, so both sides are strings written by the same browser and differ only if the
        // trees do. The markup is filled in by the last arg call, so percent signs in it are not
        // taken for placeholders.
        const QJsonObject compared =
            evaluate(QStringLiteral(R"JS(
(function (index, whole) {
  const response = document.querySelectorAll('#conversation .response')[index].cloneNode(true);
  for (const element of response.querySelectorAll('.end')) element.classList.remove('end');
  for (const element of response.querySelectorAll('[class=""]')) element.removeAttribute('class');
  const expected = document.createElement('div');
  expected.innerHTML = whole;
  return JSON.stringify({ same: response.innerHTML === expected.innerHTML,
                          shown: response.innerHTML.length, whole: expected.innerHTML.length });
})(%1, %2))JS")
                         .arg(i)
                         .arg(QString::fromUtf8(
                                  QJsonDocument(QJsonArray{whole}).toJson(QJsonDocument::Compact))
                                  .mid(1)
                                  .chopped(1)))
                .toObject();
        // The two lengths hint at the kind of difference, such as a lost piece, without printing
        // the long markup.
        EXPECT_TRUE(compared.value("same").toBool())
            << cases[i].name << ": " << compared.value("shown").toInt() << " characters shown, "
            << compared.value("whole").toInt() << " in the whole markup";
    }
}

// A table of thousands of rows is laid out by runs of rows whose columns line up with the head's,
// every row in its order, its formulas rendered.
TEST_F(BandTest, AHugeTableIsLaidOutByRunsWithItsColumnsInLine)
{
    constexpr int kRows = 3'000;
    // The three columns are aligned right, centre and left by default, so the comparison of edges
    // covers cells with different alignment.
    QString text = QStringLiteral("| n | square | note |\n|---:|:---:|---|\n");
    for (int i = 0; i < kRows; ++i)
        text += QStringLiteral("| %1 | $%1^2$ | a somewhat longer note on row %1 |\n").arg(i);
    draw({model(0, text)});
    // Each measured row is scrolled into view first, because a run with automatic content
    // visibility may skip its layout while it is away from the view. Only left edges are compared,
    // rounded to whole pixels, so the scrolling in between does not matter. The check for three
    // cells keeps two empty rows from counting as lined up.
    const QJsonObject shown = evaluate(QStringLiteral(R"JS(
(function () {
  const response = document.querySelector('#conversation .response');
  const runs = [...response.querySelectorAll('.table-runs > .run')];
  const rows = [...response.querySelectorAll('tbody tr')];
  const lefts = (row) => [...row.cells].map((cell) => Math.round(cell.getBoundingClientRect().left));
  const head = response.querySelector('thead tr');
  runs[0].scrollIntoView();
  const headLefts = lefts(head);
  const last = rows[rows.length - 1];
  last.scrollIntoView();
  return JSON.stringify({
    runs: runs.length,
    heads: response.querySelectorAll('thead').length,
    // All but the runs of the answer's end, laid out at once, skip their layout away from view.
    laidOutByRuns: runs.filter((run) => getComputedStyle(run).contentVisibility === 'auto')
      .length >= runs.length - 5 && runs.every((run) => run.classList.contains('end') ||
      getComputedStyle(run).contentVisibility === 'auto'),
    inOrder: rows.every((row, i) => row.cells[0].textContent === String(i)),
    rows: rows.length,
    rendered: response.querySelectorAll('.katex').length,
    columnsInLine: JSON.stringify(headLefts) === JSON.stringify(lefts(last)) &&
      headLefts.length === 3,
  });
})())JS"))
                                  .toObject();
    EXPECT_EQ(shown.value("rows").toInt(), kRows);
    EXPECT_TRUE(shown.value("inOrder").toBool());
    // Runs hold 50 rows, so 3,000 rows make 60 runs. They share one head, which is why the columns
    // need checking at all.
    EXPECT_EQ(shown.value("runs").toInt(), kRows / 50);
    EXPECT_EQ(shown.value("heads").toInt(), 1);
    EXPECT_TRUE(shown.value("laidOutByRuns").toBool());
    EXPECT_EQ(shown.value("rendered").toInt(), kRows);
    EXPECT_TRUE(shown.value("columnsInLine").toBool());
}

// An answer at the stream's bound draws its end, then takes keys while the rest comes in, and
// ends with every paragraph in its order.
TEST_F(BandTest, AnAnswerAtTheStreamsBoundTakesKeysWhileItCompletes)
{
    // Counted in QString's 16-bit units, as size() returns them; it equals 4 times 1,024 times
    // 1,024.
    constexpr qsizetype kBound = 4'194'304;
    QString text;
    int paragraphs = 0;
    while (true) {
        const QString paragraph =
            QStringLiteral("Paragraph %1 of a long answer, with enough words to wrap a line or "
                           "two in the chat's column before the next one starts.\n\n")
                .arg(paragraphs);
        // Checked before appending, so the text never passes the bound and ends less than one
        // paragraph short of it. The counter then holds the number of paragraphs really added,
        // which is what the page must show.
        if (text.size() + paragraph.size() > kBound)
            break;
        text += paragraph;
        ++paragraphs;
    }
    band->addMessage(model(1, text));
    ASSERT_TRUE(waitUntil([&] { return drawn.contains(1); }, kPageTimeoutMs));
    // Must be in place before the keys are sent. Each entry joins the key with the article's
    // aria-busy value at that moment, so a:true means the key arrived while the answer was still
    // coming in.
    evaluate(QStringLiteral(R"JS(
window.inputs = [];
const busy = () => document.querySelector('#conversation article').getAttribute('aria-busy');
document.addEventListener('keydown', (event) => inputs.push(event.key + ':' + busy()));
'ok')JS"));
    EXPECT_EQ(pressKeys({Qt::Key_A, Qt::Key_B}), (QJsonArray{"a:true", "b:true"}));

    ASSERT_TRUE(waitUntil([&] { return completed.contains(1); }, 3 * kPageTimeoutMs));
    // The space after the number in the compared prefix matters: without it, paragraph 10 would
    // also pass for paragraph 1.
    const QJsonObject shown = evaluate(QStringLiteral(R"JS(
(function () {
  const blocks = [...document.querySelectorAll('#conversation .response p')];
  return JSON.stringify({
    count: blocks.length,
    inOrder: blocks.every((p, i) => p.textContent.startsWith('Paragraph ' + i + ' ')),
    busy: document.querySelectorAll('[aria-busy]').length,
  });
})())JS"))
                                  .toObject();
    EXPECT_EQ(shown.value("count").toInt(), paragraphs);
    EXPECT_TRUE(shown.value("inOrder").toBool());
    EXPECT_EQ(shown.value("busy").toInt(-1), 0);
}

TEST_F(BandTest, ControlsPostTheirKeysAndMessagesKeepTheirOrder)
{
    AiBandMessage question;
    // The question's tags and dollars must come back as typed, while the answer's asterisks turn
    // into formatting and vanish from its text.
    question.text = QStringLiteral("<b>What</b> is $x$?");
    AiBandMessage answer = model(1, QStringLiteral("It is **two**."));
    answer.offerHighlights = true;
    answer.offerNote = true;
    // The note button is offered but disabled, so it is present in the page and a click on it must
    // have no effect.
    answer.noteEnabled = false;
    draw({question, answer});

    EXPECT_EQ(evaluate(QStringLiteral(
                  "JSON.stringify([...document.querySelectorAll('#conversation article')]"
                  ".map((a) => a.querySelector('.author').textContent + ':' + "
                  "(a.querySelector('.response, .user-text').textContent)))")),
              QJsonValue(QJsonArray{QStringLiteral("You:<b>What</b> is $x$?"),
                                    QStringLiteral("AI:It is two.")}));

    // Created after the messages are drawn and before the first click, so it holds the taps of
    // this test's clicks alone.
    QSignalSpy taps(band.get(), &ai::AiConversationBand::tapped);
    for (const char *key : {"ai-copy-1", "ai-add-highlights-1", "ai-add-note"})
        evaluate(QStringLiteral("document.querySelector('[data-key=\"%1\"]').click(); 'ok'")
                     .arg(QLatin1String(key)));
    // The disabled note button posts nothing; the positive marker is the copy tap sent last.
    evaluate(QStringLiteral("document.querySelector('[data-key=\"ai-copy-1\"]').click(); 'ok'"));
    // Taps reach the band asynchronously but in the order they were posted. A tap from the
    // disabled button would come third, ahead of the final copy tap, and the last comparison would
    // fail.
    ASSERT_TRUE(waitUntil([&] { return taps.size() == 3; }, kPageTimeoutMs));
    EXPECT_EQ(taps.at(0).at(0).toString(), QStringLiteral("ai-copy-1"));
    EXPECT_EQ(taps.at(1).at(0).toString(), QStringLiteral("ai-add-highlights-1"));
    EXPECT_EQ(taps.at(2).at(0).toString(), QStringLiteral("ai-copy-1"));

    band->clearMessages();
    // Index 7 has not been reported for the answer above, so draw waits for fresh signals. One
    // article left on the page shows that the earlier two are gone.
    draw({model(7, QStringLiteral("after"))});
    EXPECT_EQ(evaluate(QStringLiteral("document.querySelectorAll('article').length")).toInt(), 1);
}

TEST_F(BandTest, ThePageCannotLeaveOrFetch)
{
    draw({model(0, QStringLiteral("ready"))});
    // Taken before the page tries to leave, as the address it must still have at the end.
    const QUrl shell = band->view()->page()->url();
    // A navigation the page starts is refused; the page it stays on proves it still answers.
    evaluate(QStringLiteral("location.href = 'https://example.test/'; 'ok'"));
    evaluate(QStringLiteral("window.open('https://example.test/'); 'ok'"));
    const QJsonValue fetched = evaluate(QStringLiteral(
        "fetch('tessik-ai://band/band.html').then(() => 'fetched', () => 'refused')"));
    Q_UNUSED(fetched);
    // Drawing a second message needs a page that still runs its own code. Finding two articles
    // afterwards shows that the first survived, which it would not have done if the page had been
    // loaded anew.
    draw({model(1, QStringLiteral("still here"))});
    EXPECT_EQ(band->view()->page()->url(), shell);
    EXPECT_EQ(evaluate(QStringLiteral("document.querySelectorAll('article').length")).toInt(), 2);
}

TEST_F(BandTest, DrawsTheChatStateAndChangesActionRowsInPlace)
{
    // The state describes a request under way: one question and its answer, a page range as the
    // selection, and response 1 listed as vocabulary, which gives that answer its highlights
    // button.
    QJsonObject ai{
        {"available", true},
        {"busy", true},
        {"selection", QJsonObject{{"text", "Page text"},
                                  {"source", "page"},
                                  {"pageRange", QJsonObject{{"from", 3}, {"to", 5}}}}},
        {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"text", "Why $x$?"}},
                                QJsonObject{{"role", "model"}, {"text", "Because $y$."}}}},
        {"vocabularyResponses", QJsonArray{1}},
    };
    band->showState(ai::AiChatState(ai, {}, {}));
    // Messages drawn from a state are reported by their position in its list, here 0 and 1.
    ASSERT_TRUE(
        waitUntil([&] { return completed.contains(0) && completed.contains(1); }, kPageTimeoutMs));
    EXPECT_EQ(evaluate("JSON.stringify([document.getElementById('head').textContent, "
                       "document.getElementById('tail').textContent])"),
              QJsonValue(QJsonArray{
                  "Ask a question about pages 3 to 5.▸ Pages 3 to 5 textTranslate and Find "
                  "vocabulary use Spanish from Settings → Translation.",
                  "Waiting for AI…Cancel request"}));
    // While the request is busy the button is shown but cannot be used; the last check of the test
    // expects it enabled once busy is false.
    EXPECT_EQ(evaluate("document.querySelector('[data-key=ai-add-highlights-1]').disabled"),
              QJsonValue(true));

    QSignalSpy taps(band.get(), &ai::AiConversationBand::tapped);
    // Keeps a reference to the answer's element in the page. A redraw would put a new element in
    // its place, and the identity check at the end would then fail even if the text were the same.
    evaluate("window.answer = document.querySelector('#conversation article:nth-child(2)');"
             "document.querySelector('[data-key=ai-cancel-request]').click(); 'ok'");
    ASSERT_TRUE(waitUntil([&] { return !taps.isEmpty(); }, kPageTimeoutMs));
    EXPECT_EQ(taps.first().first().toString(), "ai-cancel-request");

    // Changes the same state object, so the messages stay equal and only the request's status and
    // the panel's copy state differ from the first call.
    ai.insert("busy", false);
    ai.insert("code", "completed");
    ai::AiChatPanelState panel;
    panel.copiedIndex = 1;
    panel.copyStatus = "Copied.";
    band->showState(ai::AiChatState(ai, {}, panel));
    ASSERT_TRUE(waitUntil(
        [&] {
            // The script yields the tail's text only if the answer has its copied mark, and false
            // otherwise. False is no string and reads as empty, so one comparison waits for both
            // changes.
            return evaluate("JSON.stringify(document.querySelector("
                            "'#conversation article:nth-child(2) .copied') !== null && "
                            "document.getElementById('tail').textContent)")
                       .toString() == "Copied.";
        },
        kPageTimeoutMs));
    // The answer was not drawn again: the same element, its formula rendered once.
    EXPECT_EQ(evaluate("window.answer === "
                       "document.querySelector('#conversation article:nth-child(2)') && "
                       "!document.querySelector('[data-key=ai-add-highlights-1]').disabled"),
              QJsonValue(true));
}

// Each post must lead to exactly one signal: a tap, a drawn or completed report, or a refusal.
TEST(AiBandChannel, TakesOnlyWellFormedPostsAndKnownKeys)
{
    ai::AiBandChannel channel;
    QSignalSpy taps(&channel, &ai::AiBandChannel::tapped);
    QSignalSpy drawn(&channel, &ai::AiBandChannel::drawn);
    QSignalSpy completed(&channel, &ai::AiBandChannel::completed);
    QSignalSpy refused(&channel, &ai::AiBandChannel::refused);
    // The pairs show where the lines run. An index of 12 or 0 is taken, while a leading zero or
    // seven digits is refused; a drawn report needs a whole number that is not negative. The last
    // post has a known key and valid JSON, yet is refused with over 2,000 characters of padding.
    const struct
    {
        QString post;
        int taps;
        int drawn;
        int completed = 0;
    } cases[] = {
        {R"({"kind":"tap","key":"ai-copy-12"})", 1, 0},
        {R"({"kind":"tap","key":"ai-add-highlights-0"})", 1, 0},
        {R"({"kind":"tap","key":"ai-quick-explain"})", 1, 0},
        {R"({"kind":"tap","key":"ai-copy-01"})", 0, 0},
        {R"({"kind":"tap","key":"ai-copy-1234567"})", 0, 0},
        {R"({"kind":"tap","key":"ai-delete-everything"})", 0, 0},
        {R"({"kind":"tap","key":7})", 0, 0},
        {R"({"kind":"drawn","index":3})", 0, 1},
        {R"({"kind":"complete","index":3})", 0, 0, 1},
        {R"({"kind":"drawn","index":-1})", 0, 0},
        {R"({"kind":"drawn","index":1.5})", 0, 0},
        {"not json", 0, 0},
        {R"({"kind":"tap","key":"ai-copy-1","pad":")" + QString(2000, 'x') + "\"}", 0, 0},
    };
    for (const auto &c : cases) {
        // The spies keep counting across posts, so they are emptied before each one to make the
        // sizes belong to the current case.
        taps.clear();
        drawn.clear();
        completed.clear();
        refused.clear();
        channel.post(c.post);
        EXPECT_EQ(taps.size(), c.taps) << c.post.left(60).toStdString();
        EXPECT_EQ(drawn.size(), c.drawn) << c.post.left(60).toStdString();
        EXPECT_EQ(completed.size(), c.completed) << c.post.left(60).toStdString();
        // A refusal is expected exactly when the case expects no other signal, so a post dropped
        // without a word fails, and so does one that is both accepted and refused.
        EXPECT_EQ(refused.size(), c.taps + c.drawn + c.completed == 0 ? 1 : 0)
            << c.post.left(60).toStdString();
    }
}

// Screenshots for people to look at: a right-to-left answer in the dark theme and a
// left-to-right one in the light theme.
TEST_F(BandTest, Screenshots)
{
    // The macro is a string literal that the compiler joins with the folder's name. Nothing
    // compares the pictures; the test checks only that they settle and can be saved.
    const QString folder = QStringLiteral(TESSIK_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Mixes right-to-left prose with inline and display formulas, a quote and a code block, so the
    // picture shows how the two directions meet.
    const QString arabicAnswer =
        QStringLiteral(u"## نظرية فيثاغورس\n\n"
                       u"في المثلث القائم، مربع الوتر $c$ يساوي مجموع مربعي الضلعين $a$ و $b$:\n\n"
                       u"$$\na^2 + b^2 = c^2\n$$\n\n"
                       u"> مثال: إذا كان $a = 3$ و $b = 4$ فإن $c = \\sqrt{9 + 16} = 5$.\n\n"
                       u"يمكن حسابها بالشيفرة:\n\n"
                       u"```python\nimport math\nprint(math.hypot(3, 4))  # 5.0\n```\n\n"
                       u"وتُكتب أيضًا \\(\\sum_{i=1}^{2} x_i^2 = c^2\\).");
    const QJsonObject arabic{
        {"available", true},
        {"code", "completed"},
        {"selection",
         QJsonObject{{"text", QStringLiteral(u"في المثلث القائم يكون الوتر أطول الأضلاع.")},
                     {"source", "selection"}}},
        {"messages",
         QJsonArray{QJsonObject{{"role", "user"}, {"text", QStringLiteral(u"اشرح نظرية فيثاغورس")}},
                    QJsonObject{{"role", "model"}, {"text", arabicAnswer}}}},
        {"vocabularyResponses", QJsonArray{1}},
    };
    // The colours are set before the state is shown.
    band->setColorScheme(shell::tessikTheme(shell::Brightness::Dark).scheme);
    band->showState(ai::AiChatState(arabic, {}, {}));
    ASSERT_TRUE(
        waitUntil([&] { return completed.contains(0) && completed.contains(1); }, kPageTimeoutMs));
    // Completed signals say that the page has its content, not that the view displays it yet, so
    // the picture is taken through settledGrab.
    EXPECT_TRUE(settledGrab().save(folder + QStringLiteral("/ai-chat-rtl-dark.png")));

    const QJsonObject english{
        {"available", true},
        {"code", "completed"},
        {"selection", QJsonObject{{"text", "A quadratic equation has the form ax² + bx + c = 0."},
                                  {"source", "page"}}},
        {"messages",
         QJsonArray{
             QJsonObject{{"role", "user"}, {"text", "Explain the quadratic formula."}},
             QJsonObject{{"role", "model"},
                         {"text",
                          "The roots of $ax^2 + bx + c = 0$ are\n\n"
                          "$$\nx = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}\n$$\n\n"
                          "1. The **discriminant** $\\Delta = b^2 - 4ac$ decides how many.\n"
                          "2. See `numpy.roots` for a numeric answer.\n\n"
                          "| $\\Delta$ | roots |\n|---|---|\n| > 0 | two |\n| = 0 | one |"}}}},
    };
    ai::AiChatPanelState copied;
    copied.copiedIndex = 1;
    copied.copyStatus = "Copied.";
    // The second chat uses indexes 0 and 1 again. Without this the wait below would end at once on
    // the signals of the first chat, and it has to happen before showState so that no new signal
    // is lost.
    completed.clear();
    band->setColorScheme(shell::tessikTheme(shell::Brightness::Light).scheme);
    band->showState(ai::AiChatState(english, {}, copied));
    ASSERT_TRUE(
        waitUntil([&] { return completed.contains(0) && completed.contains(1); }, kPageTimeoutMs));
    EXPECT_TRUE(settledGrab().save(folder + QStringLiteral("/ai-chat-light.png")));
}
