// EPUB 3 books as publishers make them, each drawn in the real reader page and checked by what
// the page shows: a pixel where a picture or colour must be, a computed style, the contents'
// labels, the page a turn or a link leads to. The books are built here, one or more per kind.
#include "await_task.h"
#include "core/reader_bridge.h"
#include "event_loop.h"
#include "reader_page_fixture.h"
#include "sample_books.h"
#include "zip_writer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

constexpr QRgb kGreen = qRgb(0, 160, 0);
constexpr QRgb kBlue = qRgb(0, 0, 200);
constexpr QRgb kRed = qRgb(210, 0, 0);
constexpr QRgb kMagenta = qRgb(200, 0, 200);

std::string pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string solidPng(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return pngOf(image);
}

// A comic page as scanners make them: noise that no compression shrinks (about 3 MB of PNG)
// around a block of `colour` in the middle.
std::string scannedPagePng(QRgb colour)
{
    QImage image(1200, 1700, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = noise.generate() | 0xff000000u;
    }
    for (int y = 550; y < 1150; ++y) {
        for (int x = 300; x < 900; ++x)
            image.setPixel(x, y, colour);
    }
    return pngOf(image);
}

class ReaderEpub3Test : public e2e::ReaderPageFixture
{
protected:
    void SetUp() override
    {
        bridge = startPage();
        awaitTask(bridge->ready(), e2e::kPageMs);
    }
    void TearDown() override { awaitTask(bridge->dispose()); }

    QJsonObject command(const QString &type, const QJsonObject &args = {})
    {
        const QJsonValue result = awaitTask(bridge->command(type, args), e2e::kPageMs);
        EXPECT_EQ(contract.replyFaults(type, result).join("; ").toStdString(), "")
            << type.toStdString();
        return result.toObject();
    }
    QJsonValue evaluate(const QString &expression)
    {
        return awaitTask(bridge->transport().evaluate(expression), e2e::kPageMs);
    }
    // Imports the book and opens it: the state of the open book, and its library entry.
    QJsonObject importAndOpen(const std::string &name, const std::string &bytes)
    {
        QDir().mkpath(home.path() + "/Books");
        const QString path = home.path() + "/Books/" + QString::fromStdString(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        file.close();
        panels.choices.push_back(path);
        const QJsonObject imported = command("import.pick");
        EXPECT_EQ(imported["status"], "imported") << name;
        const QJsonObject listed = command("app.library", {{"offset", 0},
                                                           {"query", ""},
                                                           {"sort", "most-recent"},
                                                           {"readingStatus", "all"},
                                                           {"withAudio", false}});
        for (const QJsonValue &item : listed["items"].toArray()) {
            if (item["id"] == imported["bookId"]) {
                libraryItem = item.toObject();
                const QJsonObject state = awaitTask(bridge->open(libraryItem), e2e::kPageMs);
                EXPECT_EQ(contract.replyFaults("open", state).join("; ").toStdString(), "");
                return state;
            }
        }
        ADD_FAILURE() << "the library does not list " << name;
        return {};
    }
    // An expression over the shown section's document `d` (the visible frame's).
    QJsonValue inShown(const QString &expression)
    {
        return evaluate("(() => { const f = [...document.querySelectorAll('iframe')].find("
                        "(x) => x.style.visibility !== 'hidden'); const d = f.contentDocument; "
                        "const frame = f.getBoundingClientRect(); return (" +
                        expression + "); })()");
    }
    QString shownText() { return inShown("d.body.innerText").toString(); }
    // The colour the window shows at the middle of the `fraction` of the element's height, once
    // the element is decoded and painted.
    QRgb colourIn(const QString &selector, double fraction)
    {
        const QString box =
            "(() => { const e = d.querySelector('" + selector +
            "'); if (!e || (e.localName === 'img' && !(e.complete && e.naturalWidth))) "
            "return null; const r = e.getBoundingClientRect(); return [frame.left + r.left + "
            "r.width / 2, frame.top + r.top + r.height * " +
            QString::number(fraction) + "]; })()";
        QJsonArray point;
        EXPECT_TRUE(waitUntil(
            [&] {
                point = inShown(box).toArray();
                return point.size() == 2;
            },
            10000))
            << selector.toStdString() << " is not drawn";
        if (point.size() != 2)
            return 0;
        const QPoint at(qRound(point[0].toDouble()), qRound(point[1].toDouble()));
        return bridge->transport().view()->grab().toImage().pixel(at);
    }
    // Waits until the window shows `colour` (within a small tolerance) there.
    void expectColour(const QString &selector, double fraction, QRgb colour)
    {
        QRgb seen = 0;
        const auto near = [&] {
            seen = colourIn(selector, fraction);
            return std::abs(qRed(seen) - qRed(colour)) < 24 &&
                   std::abs(qGreen(seen) - qGreen(colour)) < 24 &&
                   std::abs(qBlue(seen) - qBlue(colour)) < 24;
        };
        EXPECT_TRUE(waitUntil(near, 10000))
            << selector.toStdString() << " at " << fraction << " shows "
            << QColor(seen).name().toStdString() << ", not " << QColor(colour).name().toStdString();
    }
    int page() { return awaitTask(bridge->state(), e2e::kPageMs)["page"].toInt(-1); }
    void turn(const char *direction) { command("navigation.page", {{"direction", direction}}); }
    // Turns on until the shown text holds `text`; false after `turns` turns without it.
    bool turnUntil(const QString &text, int turns = 12)
    {
        for (int i = 0; i < turns && !shownText().contains(text); ++i)
            turn("next");
        return shownText().contains(text);
    }

    // A picture of the window for a person to look at, in the build folder's screenshots/.
    void saveScreenshot(const QString &name)
    {
        const QString shots = QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots";
        QDir().mkpath(shots);
        EXPECT_TRUE(bridge->transport().view()->grab().toImage().save(shots + "/" + name));
    }

    std::unique_ptr<app::ReaderBridge> bridge;
    QJsonObject libraryItem;
};

// An SVG page larger than the view, coloured by its internal style through a gradient it
// references by fragment, and by a linked style sheet at its bottom: drawn whole, scaled down.
TEST_F(ReaderEpub3Test, SvgDocumentsInTheSpineAreDrawnWholeWithTheirStyles)
{
    const std::string svg = R"svg(<?xml version="1.0" encoding="utf-8"?>
<?xml-stylesheet type="text/css" href="styles/page.css"?>
<svg xmlns="http://www.w3.org/2000/svg" width="2000" height="3000">
<style>.sky { fill: url(#sky); }</style>
<script>window.parent.__tessikSvgScriptRan = true;</script>
<defs><linearGradient id="sky"><stop offset="0" stop-color="rgb(0,160,0)"/>
<stop offset="1" stop-color="rgb(0,160,0)"/></linearGradient></defs>
<rect class="sky" x="0" y="0" width="2000" height="2700"/>
<rect class="ground" x="0" y="2700" width="2000" height="300"/>
</svg>)svg";
    // A drawing in a chapter, sized beyond the page by its width and height alone.
    const std::string inlineSvg =
        R"svg(<svg id="inline" xmlns="http://www.w3.org/2000/svg" width="1500" height="2500">
<rect width="1500" height="2300" fill="rgb(0,160,0)"/>
<rect y="2300" width="1500" height="200" fill="rgb(0,0,200)"/></svg>)svg";
    importAndOpen("svg.epub",
                  e2e::packagedEpub(
                      {{"p1", "page.svg", "image/svg+xml", svg},
                       {"css", "styles/page.css", "text/css", ".ground { fill: rgb(0,0,200); }"},
                       {"c1", "after.xhtml", "application/xhtml+xml",
                        e2e::xhtmlPage(inlineSvg + "<p>After the picture.</p>")}},
                      {"p1", "c1"}, "<li><a href=\"page.svg\">Picture</a></li>"));
    const QString picture = "[data-reader-page-picture]";
    expectColour(picture, 0.5, kGreen);
    // The bottom tenth of the drawing is on the page, not cut off below it.
    expectColour(picture, 0.97, kBlue);
    saveScreenshot("epub3-svg-page.png");
    const QJsonObject box = inShown("(() => { const r = d.querySelector('" + picture +
                                    "').getBoundingClientRect(); return {bottom: r.bottom, "
                                    "height: innerHeight}; })()")
                                .toObject();
    EXPECT_LE(box["bottom"].toDouble(), box["height"].toDouble());
    EXPECT_TRUE(evaluate("window.__tessikSvgScriptRan === undefined").toBool());
    turn("next");
    expectColour("#inline", 0.5, kGreen);
    expectColour("#inline", 0.97, kBlue);
    EXPECT_TRUE(turnUntil("After the picture.")) << shownText().toStdString();
}

// Scanned pages of 3 MB in the spine open at once, are drawn as pictures scaled to the page, and
// turn like other pages; a page in a type the engine cannot show is replaced by its fallback.
TEST_F(ReaderEpub3Test, PicturesInTheSpineArePagesScaledToFit)
{
    const std::string red = scannedPagePng(kRed);
    ASSERT_GT(red.size(), 2'500'000u);
    const std::string magenta = scannedPagePng(kMagenta);
    const QJsonObject opened = importAndOpen(
        "comic.epub",
        e2e::packagedEpub(
            {{"i1", "images/p1.png", "image/png", red},
             {"i2", "images/p2.png", "image/png", red},
             {"t3", "images/p3.tiff", "image/tiff", "II*not a real tiff", "fallback=\"i3\""},
             {"i3", "images/p3.png", "image/png", magenta},
             {"c1", "end.xhtml", "application/xhtml+xml", e2e::xhtmlPage("<p>The end.</p>")}},
            {"i1", "i2", "t3", "c1"}, "<li><a href=\"images/p1.png\">Cover</a></li>"));
    EXPECT_EQ(opened["page"].toInt(), 1);
    const QString picture = "img[data-reader-page-picture]";
    expectColour(picture, 0.5, kRed);
    saveScreenshot("epub3-picture-page.png");
    const QJsonObject fit = inShown("(() => { const r = d.querySelector('" + picture +
                                    "').getBoundingClientRect(); return {top: r.top, bottom: "
                                    "r.bottom, height: innerHeight, fit: getComputedStyle("
                                    "d.querySelector('" +
                                    picture + "')).objectFit}; })()")
                                .toObject();
    EXPECT_GE(fit["top"].toDouble(), 0);
    EXPECT_LE(fit["bottom"].toDouble(), fit["height"].toDouble());
    EXPECT_EQ(fit["fit"], "contain");
    EXPECT_EQ(shownText().trimmed(), "");
    // A tap at the page's edge turns it, though the picture covers the whole page.
    inShown("d.querySelector('" + picture +
            "').dispatchEvent(new MouseEvent('click', {bubbles: true, clientX: innerWidth - 4, "
            "clientY: innerHeight / 2}))");
    ASSERT_TRUE(waitUntil([&] { return page() == 2; }, 10000)) << page();
    turn("next");
    EXPECT_EQ(page(), 3);
    expectColour(picture, 0.5, kMagenta);
    turn("next");
    EXPECT_TRUE(shownText().contains("The end.")) << shownText().toStdString();
}

// Items of types the reader cannot show are replaced by the first of their fallbacks it can;
// one with none is left out, never shown as its text.
TEST_F(ReaderEpub3Test, FallbackChainsReplaceWhatCannotBeShown)
{
    importAndOpen(
        "fallbacks.epub",
        e2e::packagedEpub(
            {{"c1", "one.xhtml", "application/xhtml+xml",
              e2e::xhtmlPage("<p>Chapter one.</p><p><img id=\"pic\" src=\"images/pic.heic\" "
                             "alt=\"picture\"/></p><object data=\"images/pic.heic\" "
                             "type=\"image/heic\"><param name=\"p\" value=\"1\"/><img "
                             "id=\"held\" src=\"images/held.png\" alt=\"held\"/></object>")},
             {"j", "data.json", "application/json", "{\"raw\": \"JSON BYTES\"}", "fallback=\"x\""},
             {"x", "data.xml", "application/vnd.example+xml", "<raw>XML BYTES</raw>",
              "fallback=\"c2\""},
             {"c2", "two.xhtml", "application/xhtml+xml", e2e::xhtmlPage("<p>Chapter two.</p>")},
             {"n", "orphan.json", "application/json", "{\"raw\": \"ORPHAN BYTES\"}"},
             {"c3", "three.xhtml", "application/xhtml+xml",
              e2e::xhtmlPage("<p>Chapter three.</p>")},
             {"heic", "images/pic.heic", "image/heic", "not a picture", "fallback=\"png\""},
             {"png", "images/pic.png", "image/png", solidPng(300, 200, kBlue)},
             {"held", "images/held.png", "image/png", solidPng(300, 200, kGreen)}},
            {"c1", "j", "n", "c3"}, "<li><a href=\"one.xhtml\">One</a></li>"));
    expectColour("#pic", 0.5, kBlue);
    // An object is never loaded; what it holds for readers that cannot show it is shown.
    expectColour("#held", 0.5, kGreen);
    QStringList seen{shownText()};
    for (int i = 0; i < 3; ++i) {
        turn("next");
        seen << shownText();
    }
    const QString all = seen.join('\n');
    EXPECT_TRUE(all.contains("Chapter two.")) << all.toStdString();
    EXPECT_TRUE(all.contains("Chapter three.")) << all.toStdString();
    EXPECT_FALSE(all.contains("BYTES")) << all.toStdString();
}

// Pictures named by data: addresses, by paths from the container's root and by paths that climb
// past it are all shown (a climb never leaves the book), and so is a sprite sheet's symbol.
TEST_F(ReaderEpub3Test, DataAndContainerAddressesShowTheirPictures)
{
    const QByteArray data = QByteArray::fromStdString(solidPng(200, 80, kMagenta)).toBase64();
    importAndOpen(
        "addresses.epub",
        e2e::packagedEpub(
            {{"c1", "text/one.xhtml", "application/xhtml+xml",
              e2e::xhtmlPage(
                  "<p><img id=\"data\" src=\"data:image/png;base64," + data.toStdString() +
                  "\" alt=\"a\"/></p><p><img id=\"root\" src=\"/OEBPS/images/green.png\" "
                  "alt=\"b\"/></p><p><img id=\"climb\" "
                  "src=\"../../../../OEBPS/images/blue.png\" alt=\"c\"/></p>"
                  "<p><svg id=\"sprite\" xmlns=\"http://www.w3.org/2000/svg\" "
                  "width=\"200\" height=\"80\"><use href=\"../images/sprites.svg#block\" "
                  "width=\"200\" height=\"80\"/></svg></p>")},
             {"sprites", "images/sprites.svg", "image/svg+xml",
              "<svg xmlns=\"http://www.w3.org/2000/svg\"><symbol id=\"block\" "
              "viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" "
              "fill=\"rgb(210,0,0)\"/></symbol></svg>"},
             {"g", "images/green.png", "image/png", solidPng(200, 80, kGreen)},
             {"b", "images/blue.png", "image/png", solidPng(200, 80, kBlue)}},
            {"c1"}, "<li><a href=\"text/one.xhtml\">One</a></li>"));
    expectColour("#data", 0.5, kMagenta);
    expectColour("#root", 0.5, kGreen);
    expectColour("#climb", 0.5, kBlue);
    // A symbol of a sprite sheet, named by its fragment.
    expectColour("#sprite", 0.5, kRed);
}

// Notes outside the reading order are passed over by page turns, open from a link, and turning
// out of them comes back; a link to a document the spine holds twice goes to the first.
TEST_F(ReaderEpub3Test, NonLinearItemsOpenFromLinksAndLeadBack)
{
    const QJsonObject opened = importAndOpen(
        "notes.epub",
        e2e::packagedEpub(
            {{"c1", "one.xhtml", "application/xhtml+xml",
              e2e::xhtmlPage(
                  "<p>Chapter one <a id=\"note\" href=\"notes.xhtml#n1\">note</a>.</p>")},
             {"n", "notes.xhtml", "application/xhtml+xml",
              e2e::xhtmlPage("<p id=\"n1\">The note itself.</p>")},
             {"c2", "two.xhtml", "application/xhtml+xml",
              e2e::xhtmlPage("<p>Chapter two <a id=\"back\" href=\"one.xhtml\">again</a>.</p>")}},
            {"c1", "n:no", "c2", "c1"}, "<li><a href=\"one.xhtml\">One</a></li>"));
    const int first = opened["page"].toInt();
    turn("next");
    EXPECT_TRUE(shownText().contains("Chapter two")) << shownText().toStdString();
    const int second = page();
    turn("next");
    EXPECT_TRUE(shownText().contains("Chapter one")) << shownText().toStdString();
    EXPECT_GT(page(), second);
    turn("previous");
    ASSERT_EQ(page(), second);

    inShown("(d.getElementById('back').click(), true)");
    ASSERT_TRUE(waitUntil([&] { return page() == first; }, 10000)) << page();
    inShown("(d.getElementById('note').click(), true)");
    ASSERT_TRUE(waitUntil([&] { return shownText().contains("The note itself."); }, 10000))
        << shownText().toStdString();
    turn("next");
    EXPECT_TRUE(shownText().contains("Chapter one")) << shownText().toStdString();
    EXPECT_EQ(page(), first);
}

// The prefixed properties of EPUB 3 styles act as their standard forms.
TEST_F(ReaderEpub3Test, PrefixedEpubPropertiesActAsTheirStandardForms)
{
    const std::string css = R"(@import url("more.css");
@import "print.css" print;
.hy { -epub-hyphens: none; }
.lb { -epub-line-break: anywhere; }
.wb { -epub-word-break: break-all; }
.tal { -epub-text-align-last: center; }
.wm { -epub-writing-mode: vertical-rl; -epub-text-orientation: upright; }
.tcy { -epub-text-combine: horizontal; }
.em { -epub-text-emphasis-style: open sesame; -epub-text-emphasis-position: under left;
      -epub-text-emphasis-color: rgb(200, 0, 0); }
.ul { -epub-text-underline-position: under; }
.fw { -epub-text-transform: -epub-fullwidth; }
.fw .no { -epub-text-transform: none; })";
    importAndOpen(
        "prefixed.epub",
        e2e::packagedEpub(
            {{"css", "book.css", "text/css", css},
             {"more", "more.css", "text/css",
              "@import 'deeper/most.css'; .imp { -epub-word-break: keep-all; }"},
             {"most", "deeper/most.css", "text/css", ".imp { text-align-last: right; }"},
             {"print", "print.css", "text/css", ".imp { text-underline-position: under; }"},
             {"c1", "one.xhtml", "application/xhtml+xml",
              e2e::xhtmlPage("<p class=\"hy\">Hyphens</p><p class=\"lb\">Break</p><p class=\"wb\">"
                             "Words</p><p class=\"tal\">Last</p><div class=\"wm\">\u7e26<span "
                             "class=\"tcy\">12</span></div><p class=\"em\">Mark</p><p class=\"ul\">"
                             "Under</p><p class=\"fw\">Wide 42<span class=\"no\"> kept</span></p>"
                             "<p style=\"-epub-word-break: keep-all\" id=\"inline\">Inline</p>"
                             "<p class=\"imp\">Imported</p>",
                             "<link rel=\"stylesheet\" href=\"book.css\"/>")}},
            {"c1"}, "<li><a href=\"one.xhtml\">One</a></li>"));
    const struct
    {
        const char *selector;
        const char *property;
        const char *expected;
    } cases[] = {
        {".hy", "hyphens", "none"},
        {".lb", "line-break", "anywhere"},
        {".wb", "word-break", "break-all"},
        {".tal", "text-align-last", "center"},
        {".wm", "writing-mode", "vertical-rl"},
        {".wm", "text-orientation", "upright"},
        {".tcy", "text-combine-upright", "all"},
        {".em", "-webkit-text-emphasis-style", "open sesame"},
        {".em", "-webkit-text-emphasis-position", "under left"},
        {".em", "-webkit-text-emphasis-color", "rgb(200, 0, 0)"},
        {".ul", "text-underline-position", "under"},
        {"#inline", "word-break", "keep-all"},
        // From sheets the book's sheet imports, and theirs; not from one for print only.
        {".imp", "word-break", "keep-all"},
        {".imp", "text-align-last", "right"},
        {".imp", "text-underline-position", "auto"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(inShown(QString("getComputedStyle(d.querySelector('%1')).getPropertyValue('%2')")
                              .arg(c.selector, c.property))
                      .toString()
                      .toStdString(),
                  c.expected)
            << c.selector << " " << c.property;
    }
    // The engine has no full-width transform of its own: the page turns the text itself.
    EXPECT_EQ(inShown("d.querySelector('.fw').textContent").toString(),
              QString::fromUtf8("\uff37\uff49\uff44\uff45\u3000\uff14\uff12 kept"));
}

// Formulas are drawn by the page's renderer as pictures named by their alternative text.
TEST_F(ReaderEpub3Test, MathMlIsDrawnAndKeepsItsAlternativeText)
{
    importAndOpen("math.epub",
                  e2e::packagedEpub(
                      {{"c1", "one.xhtml", "application/xhtml+xml",
                        e2e::xhtmlPage(
                            "<p>Area: <math xmlns=\"http://www.w3.org/1998/Math/MathML\" "
                            "alttext=\"pi r squared\"><mi>\u03c0</mi><msup><mi>r</mi><mn>2</mn>"
                            "</msup></math>.</p><math xmlns=\"http://www.w3.org/1998/Math/MathML\" "
                            "display=\"block\"><mfrac><mn>1</mn><mi>x</mi></mfrac></math>")}},
                      {"c1"}, "<li><a href=\"one.xhtml\">One</a></li>"));
    const QJsonArray formulas =
        inShown("[...d.querySelectorAll('.tessik-formula')].map((f) => { const r = "
                "f.querySelector('svg').getBoundingClientRect(); return {label: "
                "f.getAttribute('aria-label'), width: r.width, height: r.height, paths: "
                "f.querySelectorAll('path, use').length}; })")
            .toArray();
    ASSERT_EQ(formulas.size(), 2) << QJsonDocument(formulas).toJson().toStdString();
    EXPECT_EQ(formulas[0]["label"], "pi r squared");
    EXPECT_EQ(formulas[1]["label"], "1 x");
    for (const QJsonValue &formula : formulas) {
        EXPECT_GT(formula["width"].toDouble(), 4);
        EXPECT_GT(formula["height"].toDouble(), 4);
        EXPECT_GT(formula["paths"].toInt(), 1);
    }
    saveScreenshot("epub3-formulas.png");
    EXPECT_EQ(inShown("d.getElementsByTagNameNS('http://www.w3.org/1998/Math/MathML', "
                      "'math').length")
                  .toInt(),
              0);
    EXPECT_TRUE(evaluate("document.querySelectorAll('iframe[sandbox=\"allow-same-origin\"]')"
                         ".length === document.querySelectorAll('iframe').length")
                    .toBool());
}

// A document that is not well-formed shows the parser's complaint instead of a guess at its
// content; the rest of the book reads on.
TEST_F(ReaderEpub3Test, MalformedXhtmlShowsItsErrorAndTheBookReadsOn)
{
    // Named entities of XHTML are well-formed where the document declares XHTML's doctype.
    const std::string xhtml11Chapter = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Two</title></head>
<body><p>Sound&nbsp;chapter&mdash;with entities.</p></body></html>)";
    importAndOpen("malformed.epub",
                  e2e::packagedEpub({{"c1", "one.xhtml", "application/xhtml+xml",
                                      e2e::xhtmlPage("<p>Broken <b>markup</p><p>Hidden text.</p>")},
                                     {"c2", "two.xhtml", "application/xhtml+xml", xhtml11Chapter}},
                                    {"c1", "c2"}, "<li><a href=\"one.xhtml\">One</a></li>"));
    const QString text = shownText();
    EXPECT_TRUE(text.contains("This page could not be shown")) << text.toStdString();
    EXPECT_TRUE(text.contains("one.xhtml is not well-formed XML")) << text.toStdString();
    EXPECT_TRUE(text.contains("line")) << text.toStdString();
    EXPECT_FALSE(text.contains("Hidden text.")) << text.toStdString();
    EXPECT_TRUE(turnUntil(QString::fromUtf8("Sound\u00a0chapter\u2014with entities.")))
        << shownText().toStdString();
}

// What the package says of its title's direction and what the contents' pictures say.
TEST_F(ReaderEpub3Test, MetadataDirectionsAndPictureLabelsReachTheScreens)
{
    const QJsonObject opened = importAndOpen(
        "labels.epub",
        e2e::packagedEpub(
            {{"c1", "one.xhtml", "application/xhtml+xml", e2e::xhtmlPage("<p>One.</p>")},
             {"c2", "two.xhtml", "application/xhtml+xml", e2e::xhtmlPage("<p>Two.</p>")},
             {"i", "one.png", "image/png", solidPng(20, 20, kGreen)}},
            {"c1", "c2"},
            "<li><a href=\"one.xhtml\"><img src=\"one.png\" alt=\"The first picture\"/>"
            "</a></li><li><a href=\"two.xhtml\"><img src=\"one.png\" alt=\"\" "
            "title=\"The second picture\"/></a></li>",
            "<dc:title dir=\"rtl\">Sefer 2</dc:title><dc:creator dir=\"ltr\">"
            "\u05d0\u05d1\u05d2</dc:creator>"));
    QStringList labels;
    for (const QJsonValue &entry : opened["book"].toObject()["tableOfContents"].toArray())
        labels << entry["title"].toString();
    EXPECT_EQ(labels, QStringList({"The first picture", "The second picture"}));
    EXPECT_EQ(libraryItem["title"].toString(), QString::fromUtf8("\u200fSefer 2"));
    EXPECT_EQ(libraryItem["author"].toString(), QString::fromUtf8("\u200e\u05d0\u05d1\u05d2"));
    EXPECT_TRUE(libraryItem["title"].toString().isRightToLeft());
    EXPECT_FALSE(libraryItem["author"].toString().isRightToLeft());
    EXPECT_EQ(opened["book"].toObject()["title"], libraryItem["title"]);
}

} // namespace
