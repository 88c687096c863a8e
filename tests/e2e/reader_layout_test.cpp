// How books are laid out in the real reader page, measured in what it draws: lines of a readable
// length at every window size, with the last line whole above the host's footer; two pages side
// by side on wide windows; right-to-left books running and turning their way; page numbers that
// are estimated closely at once and agree everywhere once the whole book is laid out. Pictures of
// the pages are written into the build folder's screenshots/ for a person to look at.
#include "await_task.h"
#include "core/reader_bridge.h"
#include "event_loop.h"
#include "reader_page_fixture.h"
#include "sample_books.h"
#include "zip_writer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

constexpr int kFooterHeight = 110;
constexpr int kLayoutMs = 20000;
// Every section of a real-size book laid out in the background, on a loaded machine.
constexpr int kSurveyMs = 240000;

struct Section
{
    std::string title;
    std::string body;
};

constexpr const char *kJustified = "p { margin: 0; text-indent: 1.5em; text-align: justify }\n";

// An EPUB 3 of the given sections with a contents page and the style sheet `css`; `progression`
// sets the spine's page-progression-direction when not empty.
std::string epubOf(const std::vector<Section> &sections, const std::string &language,
                   const std::string &progression = {}, const std::string &css = kJustified)
{
    std::string manifest = R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml"
 properties="nav"/><item id="css" href="style.css" media-type="text/css"/>)";
    std::string spine;
    std::string contents;
    std::vector<ZipEntry> entries = {
        {.name = "mimetype", .content = "application/epub+zip"},
        {.name = "META-INF/container.xml", .content = R"(<?xml version="1.0"?>
<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>
</rootfiles></container>)"},
        {.name = "OEBPS/style.css", .content = css}};
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::string id = std::string("s").append(std::to_string(i + 1));
        manifest += "<item id=\"" + id + "\" href=\"" + id +
                    ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
        contents += "<li><a href=\"" + id + ".xhtml\">" + sections[i].title + "</a></li>";
        entries.push_back({.name = "OEBPS/" + id + ".xhtml",
                           .content = e2e::chapter(sections[i].title, sections[i].body),
                           .method = 8});
    }
    entries.push_back(
        {.name = "OEBPS/content.opf",
         .content = R"(<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">urn:uuid:layout-)" +
                    language + std::to_string(sections.size()) +
                    R"(</dc:identifier><dc:title>Layout</dc:title><dc:language>)" + language +
                    "</dc:language></metadata><manifest>" + manifest + "</manifest><spine" +
                    (progression.empty()
                         ? std::string()
                         : " page-progression-direction=\"" + progression + "\"") +
                    ">" + spine + "</spine></package>"});
    entries.push_back({.name = "OEBPS/nav.xhtml",
                       .content = R"(<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>Contents</title></head><body><nav epub:type="toc"><ol>)" +
                                  contents + "</ol></nav></body></html>"});
    return ZipArchive{entries}.build();
}

// What the shown page draws, measured in its frame: "lines" (boxes of text lines in view),
// "longest" (characters on the longest line of the first long paragraph in view), "top",
// "bottom", "left", "right" (the extent of the lines in view, in the frame's viewport), "cut"
// (lines only partly in view), "width", "height" (the frame's viewport), "frameTop",
// "frameBottom" (the frame in the window), "windowHeight", "direction" (of the frame's body),
// "scroll" (how far the view lies along the pages: the frame's scroll less the sideways shift of
// its document).
const char *kMeasure = R"((() => {
  const frame = [...document.querySelectorAll('iframe.reader-frame')]
    .find((f) => f.style.visibility !== 'hidden');
  if (!frame) return JSON.stringify({ lines: 0 });
  const doc = frame.contentDocument;
  const win = frame.contentWindow;
  const W = win.innerWidth;
  const H = win.innerHeight;
  const range = doc.createRange();
  const boxes = [];
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.trim()) continue;
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) {
      if (r.width > 0 && r.right > 0 && r.left < W) boxes.push(r);
    }
  }
  const cut = boxes.filter((r) => r.left < -0.5 || r.right > W + 0.5 || r.top < -0.5 ||
    r.bottom > H + 0.5).length;
  let longest = 0;
  const size = parseFloat(getComputedStyle(doc.body).fontSize);
  for (const p of doc.body.querySelectorAll('p')) {
    const box = p.getBoundingClientRect();
    if (box.left < 0 || box.right > W || p.textContent.length < 200) continue;
    const lines = new Map();
    const text = doc.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    for (let node = text.nextNode(); node; node = text.nextNode()) {
      for (let i = 0; i < node.length; i += 1) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getClientRects()[0];
        if (!r) continue;
        const key = Math.round(r.top);
        if (!lines.has(key)) lines.set(key, []);
        lines.get(key).push(r.left);
      }
    }
    // Lines at the same height in two columns are told apart by the gap between them.
    for (const lefts of lines.values()) {
      lefts.sort((a, b) => a - b);
      let count = 1;
      for (let i = 1; i < lefts.length; i += 1) {
        count = lefts[i] - lefts[i - 1] > 3 * size ? 1 : count + 1;
        longest = Math.max(longest, count);
      }
    }
    break;
  }
  const box = frame.getBoundingClientRect();
  return JSON.stringify({
    lines: boxes.length, longest, cut, width: W, height: H,
    top: Math.min(...boxes.map((r) => r.top)), bottom: Math.max(...boxes.map((r) => r.bottom)),
    left: Math.min(...boxes.map((r) => r.left)), right: Math.max(...boxes.map((r) => r.right)),
    frameTop: box.top, frameBottom: box.bottom, windowHeight: window.innerHeight,
    direction: getComputedStyle(doc.body).direction,
    scroll: doc.scrollingElement.scrollLeft -
      new DOMMatrix(getComputedStyle(doc.documentElement).transform).m41,
  });
})())";

class ReaderLayoutTest : public e2e::ReaderPageFixture
{
protected:
    void SetUp() override
    {
        bridge = startPage();
        awaitTask(bridge->ready(), e2e::kPageMs);
    }
    void TearDown() override { awaitTask(bridge->dispose()); }

    QJsonValue command(const QString &type, const QJsonObject &args = {})
    {
        return awaitTask(bridge->command(type, args), e2e::kPageMs);
    }
    QJsonValue evaluate(const QString &expression)
    {
        return awaitTask(bridge->transport().evaluate(expression), e2e::kPageMs);
    }
    QJsonObject state() { return awaitTask(bridge->state(), e2e::kPageMs); }
    QString stage(const char *key)
    {
        return evaluate(QStringLiteral("document.getElementById('reader-stage').dataset.%1 || ''")
                            .arg(QLatin1String(key)))
            .toString();
    }

    // Imports the book and opens it; the state of the open book.
    QJsonObject importAndOpen(const QString &name, const std::string &bytes)
    {
        QDir().mkpath(home.path() + "/Books");
        QFile file(home.path() + "/Books/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        file.close();
        panels.choices.push_back(file.fileName());
        const QJsonObject imported = command("import.pick").toObject();
        EXPECT_EQ(imported["status"], "imported") << name.toStdString();
        const QJsonObject item = listed(imported["bookId"].toString());
        if (item.isEmpty()) {
            ADD_FAILURE() << "the library does not list " << name.toStdString();
            return {};
        }
        return awaitTask(bridge->open(item), e2e::kPageMs);
    }

    // The library's record of the book, as its list and the book's information show it.
    QJsonObject listed(const QString &bookId)
    {
        const QJsonArray items = command("app.library", {{"offset", 0},
                                                         {"query", ""},
                                                         {"sort", "most-recent"},
                                                         {"readingStatus", "all"},
                                                         {"withAudio", false}})
                                     .toObject()["items"]
                                     .toArray();
        for (const QJsonValue &item : items) {
            if (item["id"] == bookId)
                return item.toObject();
        }
        return {};
    }

    // The window at this size with the host's toolbar and footer over the page; waits until the
    // page is laid out for it. The header is the host's: 72 on wide windows, else 120.
    int resize(int width, int height)
    {
        const int header = width >= 1024 ? 72 : 120;
        bridge->transport().view()->resize(width, height);
        command("ui.controls",
                {{"visible", true}, {"headerHeight", header}, {"footerHeight", kFooterHeight}});
        const QString size = QStringLiteral("%1x%2x").arg(width).arg(
            height - header - kFooterHeight);
        EXPECT_TRUE(waitUntil([&] { return stage("layout").startsWith(size); }, kLayoutMs))
            << "laid out for " << stage("layout").toStdString() << ", not " << size.toStdString();
        return header;
    }

    QJsonObject measure()
    {
        return QJsonDocument::fromJson(evaluate(QString::fromLatin1(kMeasure)).toString().toUtf8())
            .object();
    }

    // A picture of the view once it shows the page as `page` (a measure()) found it laid out:
    // with dark text at the right end of its lines.
    void picture(const QString &name, const QJsonObject &page)
    {
        const QString shots = QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots";
        QDir().mkpath(shots);
        const int top = qRound(page["frameTop"].toDouble() + page["top"].toDouble());
        const int bottom = qRound(page["frameTop"].toDouble() + page["bottom"].toDouble());
        const int right = qRound(page["right"].toDouble());
        QImage shot;
        // The view paints a moment after the page is laid out.
        EXPECT_TRUE(waitUntil(
            [&] {
                shot = bridge->transport().view()->grab().toImage();
                int ink = 0;
                for (int y = top; y < std::min(bottom, shot.height()); ++y)
                    for (int x = std::max(0, right - 60); x < std::min(right, shot.width()); ++x)
                        ink += qGray(shot.pixel(x, y)) < 96 ? 1 : 0;
                return ink > 100;
            },
            kLayoutMs))
            << name.toStdString();
        EXPECT_TRUE(shot.save(shots + "/" + name)) << name.toStdString();
    }

    std::unique_ptr<app::ReaderBridge> bridge;
};

int pageCountOf(const QJsonObject &state)
{
    return state["book"].toObject()["pageCount"].toInt();
}

QJsonArray contentsOf(const QJsonObject &state)
{
    return state["book"].toObject()["tableOfContents"].toArray();
}

QString entryId(const QJsonObject &state, int index)
{
    return contentsOf(state)[index].toObject()["id"].toString();
}

std::vector<Section> novel(int chapters)
{
    std::vector<Section> sections;
    for (int c = 1; c <= chapters; ++c) {
        const std::string title = "Chapter " + std::to_string(c);
        sections.push_back({title, e2e::prose(title, 40 + (c % 5) * 10)});
    }
    return sections;
}

TEST_F(ReaderLayoutTest, LinesKeepAReadableMeasureAndTheLastLineStaysWholeAboveTheFooter)
{
    importAndOpen("novel.epub", epubOf(novel(12), "en"));
    const struct
    {
        int width;
        int height;
        int perView;
        const char *picture;
    } sizes[] = {
        {800, 600, 1, nullptr},       {1024, 768, 1, nullptr},
        {1280, 800, 2, "reader-epub-1280x800.png"}, {1366, 768, 2, nullptr},
        {1920, 1080, 2, "reader-epub-1920x1080.png"}, {1200, 1900, 1, nullptr},
    };
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const int header = resize(size.width, size.height);
        EXPECT_TRUE(stage("layout").endsWith(QStringLiteral("x%1").arg(size.perView)));
        // A page in the middle of a chapter, then the chapter's last page.
        command("navigation.chapter", {{"targetId", entryId(state(), 3)}});
        command("navigation.page", {{"direction", "next"}});
        const QJsonObject page = measure();
        const QString seen = QJsonDocument(page).toJson(QJsonDocument::Compact);
        ASSERT_GT(page["lines"].toInt(), 5) << seen.toStdString();
        EXPECT_LE(page["longest"].toInt(), 80) << seen.toStdString();
        if (size.width >= 1024) {
            EXPECT_GE(page["longest"].toInt(), 50) << seen.toStdString();
        }
        EXPECT_EQ(page["cut"].toInt(), 0) << seen.toStdString();
        // Inside the page's frame, and the frame between the toolbar and the footer.
        EXPECT_GE(page["top"].toDouble(), 0) << seen.toStdString();
        EXPECT_LE(page["bottom"].toDouble(), page["height"].toDouble()) << seen.toStdString();
        EXPECT_EQ(page["frameTop"].toDouble(), header) << seen.toStdString();
        EXPECT_LE(page["frameTop"].toDouble() + page["bottom"].toDouble(),
                  size.height - kFooterHeight)
            << seen.toStdString();
        if (size.perView == 2) {
            // Text on both halves of the window.
            EXPECT_LT(page["left"].toDouble(), size.width / 2.0) << seen.toStdString();
            EXPECT_GT(page["right"].toDouble(), size.width / 2.0) << seen.toStdString();
        }
        if (size.picture != nullptr)
            picture(QString::fromLatin1(size.picture), page);

        command("navigation.chapter", {{"targetId", entryId(state(), 4)}});
        command("navigation.page", {{"direction", "previous"}});
        const QJsonObject last = measure();
        const QString lastSeen = QJsonDocument(last).toJson(QJsonDocument::Compact);
        EXPECT_EQ(last["cut"].toInt(), 0) << lastSeen.toStdString();
        EXPECT_NEAR(last["left"].toDouble(), page["left"].toDouble(), 1.0)
            << "the chapter's last page starts at the same left edge: " << lastSeen.toStdString();
    }

    // Justified text (the book justifies its paragraphs, and the reader chooses it) is hyphenated
    // where the engine can hyphenate the book's language, else set ragged.
    command("preferences.set", {{"preferences", QJsonObject{{"textAlignment", "justified"}}}});
    const QString alignments =
        evaluate("[...document.querySelectorAll('iframe.reader-frame')].flatMap((f) => "
                 "[...f.contentDocument.querySelectorAll('p')]).map((p) => { "
                 "const s = getComputedStyle(p); return s.textAlign === 'justify' ? "
                 "'justify/' + s.hyphens : s.textAlign; }).filter((v, i, all) => "
                 "all.indexOf(v) === i).join(',')")
            .toString();
    EXPECT_TRUE(alignments == "start" || alignments == "justify/auto") << alignments.toStdString();
}

TEST_F(ReaderLayoutTest, RightToLeftBooksRunAndTurnTheirWay)
{
    std::string japanese;
    for (int i = 0; i < 80; ++i)
        japanese += "灯台守は毎晩らせん階段を上って灯りをともし、岩の向こうを通る船を数えた。";
    // The text's own direction, and the pages': a Persian text, a Persian book whose pages run
    // right to left by its language, and a Japanese book whose spine says they do.
    const struct
    {
        const char *file;
        std::string bytes;
        const char *text;
        const char *picture;
    } books[] = {
        {"fanus.txt", e2e::persianText(60), "rtl", "reader-rtl-text-1280x800.png"},
        {"fanus.epub",
         epubOf({{"فانوس", "<p>" + e2e::persianText(30) + "</p>"},
                 {"دریا", "<p>" + e2e::persianText(30) + "</p>"}},
                "fa"),
         "rtl", nullptr},
        {"todai.epub",
         epubOf({{"灯台", "<p>" + japanese + "</p>"}, {"海", "<p>" + japanese + "</p>"}}, "ja",
                "rtl"),
         "ltr", nullptr},
    };
    for (const auto &book : books) {
        SCOPED_TRACE(book.file);
        importAndOpen(QString::fromLatin1(book.file), book.bytes);
        resize(1280, 800);
        const QJsonObject first = measure();
        const QString seen = QJsonDocument(first).toJson(QJsonDocument::Compact);
        EXPECT_EQ(first["direction"], "rtl") << seen.toStdString();
        EXPECT_EQ(evaluate("getComputedStyle([...document.querySelectorAll('iframe.reader-frame')]"
                           ".find((f) => f.style.visibility !== 'hidden').contentDocument"
                           ".querySelector('p')).direction")
                      .toString(),
                  QString::fromLatin1(book.text));
        // The first page is the right-hand one, and its lines end at the right margin.
        EXPECT_GT(first["right"].toDouble(), first["width"].toDouble() * 0.8)
            << seen.toStdString();
        EXPECT_EQ(first["cut"].toInt(), 0) << seen.toStdString();
        if (book.picture != nullptr)
            picture(QString::fromLatin1(book.picture), first);
        const int page = state()["page"].toInt();
        // The left arrow goes on in a book whose pages run right to left, the right one back.
        evaluate("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' }))");
        EXPECT_TRUE(waitUntil([&] { return state()["page"].toInt() > page; }, kLayoutMs));
        const QJsonObject next = measure();
        EXPECT_LT(next["scroll"].toDouble(), 0) << "later pages lie to the left";
        EXPECT_EQ(next["cut"].toInt(), 0);
        evaluate("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }))");
        EXPECT_TRUE(waitUntil([&] { return state()["page"].toInt() == page; }, kLayoutMs));
        // So does a tap on the left edge of the page.
        evaluate("[...document.querySelectorAll('iframe.reader-frame')].find((f) => "
                 "f.style.visibility !== 'hidden').contentDocument.body.dispatchEvent("
                 "new MouseEvent('click', { clientX: 10, clientY: 200, bubbles: true }))");
        EXPECT_TRUE(waitUntil([&] { return state()["page"].toInt() > page; }, kLayoutMs));
        awaitTask(bridge->close(), e2e::kPageMs);
    }
    // Text and Markdown paragraphs each take the direction of their own text.
    importAndOpen("mixed.md", "# فانوس\n\n" + e2e::persianText(2) +
                                  "An English paragraph keeps its own direction.\n");
    EXPECT_EQ(evaluate("[...document.querySelectorAll('iframe.reader-frame')].flatMap((f) => "
                       "[...f.contentDocument.querySelectorAll('p')]).map((p) => "
                       "getComputedStyle(p).direction).join(',')")
                  .toString(),
              "rtl,rtl,ltr");
}

// Dark pixels in the left and right half of the view, between these heights of the window.
std::pair<int, int> inkOfHalves(const QImage &shot, int top, int bottom)
{
    std::pair<int, int> ink{0, 0};
    for (int y = std::max(0, top); y < std::min(bottom, shot.height()); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (qGray(shot.pixel(x, y)) < 96)
                ++(x < shot.width() / 2 ? ink.first : ink.second);
        }
    }
    return ink;
}

// Two pages side by side: each spread of a right-to-left book shows text on both its pages,
// turned forwards five spreads and back again, at two widths that make spreads.
TEST_F(ReaderLayoutTest, RightToLeftSpreadsShowTheirTextForwardsAndBack)
{
    const struct
    {
        const char *file;
        std::string bytes;
    } books[] = {
        {"fanus-wide.txt", e2e::persianText(400)},
        {"fanus-wide.md", "# فانوس\n\n" + e2e::persianText(400)},
    };
    const QSize windows[] = {{1920, 1080}, {1400, 900}};
    for (const auto &book : books) {
        SCOPED_TRACE(book.file);
        importAndOpen(QString::fromLatin1(book.file), book.bytes);
        for (const QSize window : windows) {
            SCOPED_TRACE(window.width());
            resize(window.width(), window.height());
            ASSERT_TRUE(stage("layout").endsWith("x2")) << stage("layout").toStdString();
            const auto spreadHasText = [&](int spread, const char *way) {
                const QJsonObject seen = measure();
                EXPECT_GT(seen["lines"].toInt(), 20)
                    << way << " spread " << spread << ": "
                    << QJsonDocument(seen).toJson(QJsonDocument::Compact).toStdString();
                EXPECT_EQ(seen["cut"].toInt(), 0) << way << " spread " << spread;
                const int top = qRound(seen["frameTop"].toDouble());
                const int bottom = qRound(seen["frameBottom"].toDouble());
                std::pair<int, int> ink;
                QImage shot;
                // The view paints a moment after the page is laid out.
                const bool inked = waitUntil(
                    [&] {
                        shot = bridge->transport().view()->grab().toImage();
                        ink = inkOfHalves(shot, top, bottom);
                        return ink.first > 500 && ink.second > 500;
                    },
                    kLayoutMs);
                EXPECT_TRUE(inked) << way << " spread " << spread << ": " << ink.first
                                   << " dark pixels on the left page, " << ink.second
                                   << " on the right";
                if (spread == 2 && std::string(way) == "forwards") {
                    const QString shots = QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots";
                    QDir().mkpath(shots);
                    shot.save(shots + QStringLiteral("/reader-rtl-spread-3-%1x%2-")
                                          .arg(window.width())
                                          .arg(window.height()) +
                              QString::fromLatin1(book.file).section('.', -1) + ".png");
                }
            };
            spreadHasText(0, "forwards");
            for (int spread = 1; spread <= 5; ++spread) {
                const int page = state()["page"].toInt();
                command("navigation.page", {{"direction", "next"}});
                EXPECT_EQ(state()["page"].toInt(), page + 2);
                // Later pages lie to the left of the first.
                EXPECT_LT(measure()["scroll"].toDouble(), 0) << "spread " << spread;
                spreadHasText(spread, "forwards");
            }
            for (int spread = 4; spread >= 0; --spread) {
                command("navigation.page", {{"direction", "previous"}});
                spreadHasText(spread, "back");
            }
            EXPECT_EQ(state()["page"].toInt(), 1);
        }
        awaitTask(bridge->close(), e2e::kPageMs);
    }
}

// The contrast of two colours as the web's accessibility guidelines measure it.
double contrastOf(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) +
               0.0722 * channel(qBlue(c));
    };
    const double x = luminance(a);
    const double y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A manual's styles: its own faces for its text and its code, and white boxes with black text
// and borders.
const std::string kManualCss = "body, p { font-family: 'DejaVu Sans', sans-serif }\n"
                               ".box { background: #ffffff; color: #000000; "
                               "border: 2px solid #000000; padding: 1em }\n"
                               "code { font-family: 'DejaVu Sans Mono', monospace }\n";

std::string manualBody()
{
    std::string body;
    for (int i = 0; i < 6; ++i) {
        body += "<div class=\"box\"><p>A boxed note " + std::to_string(i) +
                ": the keeper wrote the name of every ship into the log before the light went "
                "out, and <code>log --ships</code> printed them all.</p></div>\n" +
                e2e::prose("Box " + std::to_string(i), 2);
    }
    return body;
}

const QString kShownDocument =
    QStringLiteral("[...document.querySelectorAll('iframe.reader-frame')].find((f) => "
                   "f.style.visibility !== 'hidden').contentDocument");

// A book that names its own faces keeps them until the reader picks a typeface; a picked one
// sets its text (measured on the page: the same words take another width) but not its code,
// and with the publisher's styles removed it sets everything.
TEST_F(ReaderLayoutTest, APickedTypefaceSetsTheTextOfABookWithFacesOfItsOwn)
{
    importAndOpen("manual-faces.epub", epubOf({{"Styled", manualBody()}}, "en", {}, kManualCss));
    resize(1280, 800);
    const struct
    {
        QJsonObject change;
        const char *text;
        bool codeMono;
    } steps[] = {
        {{}, "\"DejaVu Sans\"", true},
        {{{"fontFamily", "literata"}}, "Literata", true},
        {{{"bookTypeface", true}}, "\"DejaVu Sans\"", true},
        {{{"fontFamily", "vollkorn"}}, "Vollkorn", true},
        {{{"removePublisherStyles", true}}, "Vollkorn", true},
        {{{"bookTypeface", true}}, "Vollkorn", true},
    };
    std::map<QString, double> widths;
    for (const auto &step : steps) {
        const std::string change =
            QJsonDocument(step.change).toJson(QJsonDocument::Compact).toStdString();
        SCOPED_TRACE(change);
        if (!step.change.isEmpty())
            command("preferences.set", {{"preferences", step.change}});
        const QJsonObject seen =
            QJsonDocument::fromJson(
                evaluate(QStringLiteral("(() => { const d = ") + kShownDocument +
                         QStringLiteral(
                             "; const p = d.querySelector('.box p');"
                             " const r = d.createRange(); r.setStart(p.firstChild, 0);"
                             " r.setEnd(p.firstChild, 40);"
                             " const s = (q) => getComputedStyle(d.querySelector(q)).fontFamily;"
                             " return JSON.stringify({ p: s('body > p'), box: s('.box p'),"
                             " code: s('code'), width: r.getBoundingClientRect().width,"
                             " loaded: d.fonts.check('18px ' + s('.box p').split(',')[0]) });"
                             " })()"))
                    .toString()
                    .toUtf8())
                .object();
        const std::string shown = QJsonDocument(seen).toJson(QJsonDocument::Compact).toStdString();
        EXPECT_TRUE(seen["p"].toString().startsWith(QLatin1String(step.text))) << shown;
        EXPECT_TRUE(seen["box"].toString().startsWith(QLatin1String(step.text))) << shown;
        EXPECT_EQ(seen["code"].toString().contains("Mono") ||
                      seen["code"].toString() == "monospace",
                  step.codeMono)
            << shown;
        EXPECT_TRUE(seen["loaded"].toBool()) << shown;
        const QString face = QString::fromLatin1(step.text);
        if (widths.contains(face)) {
            EXPECT_NEAR(seen["width"].toDouble(), widths[face], 0.5) << shown;
        }
        widths[face] = seen["width"].toDouble();
    }
    // Each face sets the same words at a width of its own.
    EXPECT_EQ(widths.size(), 3U);
    for (const auto &[face, width] : widths) {
        for (const auto &[other, otherWidth] : widths) {
            if (face != other) {
                EXPECT_GT(std::abs(width - otherWidth), 2.0)
                    << face.toStdString() << " and " << other.toStdString();
            }
        }
    }
}

// A book that draws white boxes with black text and borders, as manuals do: the dark theme
// keeps the boxes readable, and the book's faces stay its own.
TEST_F(ReaderLayoutTest, ADarkThemeKeepsABookWithItsOwnStylesReadable)
{
    importAndOpen("manual-styled.epub", epubOf({{"Styled", manualBody()}}, "en", {}, kManualCss));
    resize(1280, 800);
    command("preferences.set", {{"preferences", QJsonObject{{"theme", "black"}}}});
    const QString shown = kShownDocument;
    const QJsonObject styles =
        QJsonDocument::fromJson(
            evaluate(QStringLiteral("(() => { const d = ") + shown +
                     QStringLiteral("; const s = (q) => getComputedStyle(d.querySelector(q));"
                                    " return JSON.stringify({ p: s('p').fontFamily,"
                                    " box: s('.box p').fontFamily, code: s('code').fontFamily,"
                                    " boxBackground: s('.box').backgroundColor,"
                                    " boxText: s('.box p').color,"
                                    " border: s('.box').borderTopColor }); })()"))
                .toString()
                .toUtf8())
            .object();
    const std::string seen = QJsonDocument(styles).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_TRUE(styles["p"].toString().startsWith("\"DejaVu Sans\"")) << seen;
    EXPECT_TRUE(styles["box"].toString().startsWith("\"DejaVu Sans\"")) << seen;
    EXPECT_TRUE(styles["code"].toString().contains("Mono")) << seen;
    EXPECT_NE(styles["boxBackground"], "rgb(255, 255, 255)") << seen;
    EXPECT_NE(styles["border"], "rgb(0, 0, 0)") << seen;

    // On the picture: inside the first box, its text stands out from its background.
    const QJsonObject box =
        QJsonDocument::fromJson(
            evaluate(QStringLiteral("(() => { const f = [...document.querySelectorAll("
                                    "'iframe.reader-frame')].find((x) => x.style.visibility "
                                    "!== 'hidden'); const r = f.contentDocument.querySelector("
                                    "'.box').getBoundingClientRect(); const o = "
                                    "f.getBoundingClientRect(); return JSON.stringify({ left: "
                                    "r.left + o.left, top: r.top + o.top, right: r.right + "
                                    "o.left, bottom: r.bottom + o.top }); })()"))
                .toString()
                .toUtf8())
            .object();
    double contrast = 0;
    QImage shot;
    EXPECT_TRUE(waitUntil(
        [&] {
            shot = bridge->transport().view()->grab().toImage();
            const QRect inner = QRect(QPoint(qRound(box["left"].toDouble()) + 6,
                                             qRound(box["top"].toDouble()) + 6),
                                      QPoint(qRound(box["right"].toDouble()) - 6,
                                             qRound(box["bottom"].toDouble()) - 6))
                                    .intersected(shot.rect());
            if (inner.isEmpty())
                return false;
            // The box's own colour is the commonest in it; its text the farthest from it.
            std::map<QRgb, int> counts;
            for (int y = inner.top(); y <= inner.bottom(); ++y)
                for (int x = inner.left(); x <= inner.right(); ++x)
                    ++counts[shot.pixel(x, y) | 0xff000000u];
            const QRgb background =
                std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                    return a.second < b.second;
                })->first;
            contrast = 0;
            for (const auto &[colour, count] : counts)
                contrast = std::max(contrast, contrastOf(colour, background));
            return contrast >= 4.5 && qGray(background) < 96;
        },
        kLayoutMs))
        << "text contrast in the box " << contrast << ": " << seen;
    const QString shots = QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots";
    QDir().mkpath(shots);
    shot.save(shots + "/reader-black-theme-styled-book-1280x800.png");
}

// A title page, then long chapters: the title page says little of how much a page holds.
TEST_F(ReaderLayoutTest, PageNumbersAreCloseOnceEstimatedAndAgreeEverywhereOnceLaidOut)
{
    std::vector<Section> sections = {{"Title", "<p>by Ada Marlow</p>"}};
    for (int c = 1; c < 200; ++c) {
        const std::string title = "Chapter " + std::to_string(c);
        sections.push_back({title, e2e::prose(title, 6 + (c % 9) * 4)});
    }
    const QJsonObject opened = importAndOpen("manual.epub", epubOf(sections, "en"));
    resize(1280, 800);
    // The estimate from a measured sample follows the first page.
    ASSERT_TRUE(waitUntil(
        [&] { return stage("pages") == "estimated" || stage("pages") == "final"; }, kSurveyMs))
        << "the page numbers were estimated";
    const int estimated = pageCountOf(state());
    EXPECT_GT(pageCountOf(opened), 0);
    ASSERT_TRUE(waitUntil([&] { return stage("pages") == "final"; }, kSurveyMs))
        << "the whole book was laid out";
    const QJsonObject laidOut = state();
    const int final = pageCountOf(laidOut);
    EXPECT_LT(std::abs(estimated - final), final / 10)
        << estimated << " pages estimated, " << final << " laid out";

    // The host's copies, as the last events left them, say the same as the state.
    const auto lastEvent = [&](const char *name) {
        for (auto event = events.crbegin(); event != events.crend(); ++event) {
            if ((*event)["event"] == QLatin1String(name))
                return (*event)["value"];
        }
        return QJsonValue();
    };
    EXPECT_EQ(lastEvent("status.changed").toObject()["book"].toObject()["pageCount"].toInt(),
              final);
    EXPECT_EQ(lastEvent("toc.changed"), contentsOf(laidOut));

    const QJsonObject entry = contentsOf(laidOut)[150].toObject();
    command("navigation.chapter", {{"targetId", entry["id"]}});
    EXPECT_EQ(state()["page"], entry["page"]);
    command("navigation.page", {{"direction", "next"}});
    command("bookmark.toggle");
    const QJsonObject marked = state();
    EXPECT_EQ(marked["bookmarks"].toArray()[0].toObject()["page"], marked["page"]);
    EXPECT_EQ(pageCountOf(marked), final);
    EXPECT_LE(marked["page"].toInt(), final);
    EXPECT_EQ(lastEvent("bookmarks.changed"), marked["bookmarks"]);

    // Closed and opened again in the same window: the library's list and the book's information
    // say the same count, and the book takes its numbers up again as soon as they are read (its
    // first page does not wait for them), the same as before; the host hears them.
    const QString bookId = opened["book"].toObject()["id"].toString();
    awaitTask(bridge->close(), e2e::kPageMs);
    const QJsonObject record = listed(bookId);
    EXPECT_EQ(record["pageCount"].toInt(), final);
    awaitTask(bridge->open(record), e2e::kPageMs);
    ASSERT_TRUE(waitUntil([&] { return stage("pages") == "final"; }, kSurveyMs))
        << "the saved numbers were taken up";
    const QJsonObject reopened = state();
    EXPECT_EQ(reopened["pagesFinal"], true);
    EXPECT_EQ(pageCountOf(reopened), final);
    EXPECT_EQ(contentsOf(reopened), contentsOf(laidOut));
    EXPECT_EQ(reopened["page"], marked["page"]);
    EXPECT_EQ(reopened["bookmarks"], marked["bookmarks"]);
    EXPECT_EQ(lastEvent("toc.changed"), contentsOf(laidOut));
    EXPECT_EQ(lastEvent("bookmarks.changed"), marked["bookmarks"]);
}

} // namespace
