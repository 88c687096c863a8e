// EPUB 3 books as publishers make them, each drawn in the real reader page and checked by what
// the page shows: a pixel where a picture or colour must be, a computed style, the contents'
// labels, the page a turn or a link leads to. The books are built here, one or more per kind.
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
#include <QRandomGenerator>
#include <QSet>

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
    return e2e::pngOf(image).toStdString();
}

std::string solidPng(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return pngOf(image);
}

std::string solidJpeg(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return e2e::pictureFile(image, "JPG", 95).toStdString();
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
            "return []; const r = e.getBoundingClientRect(); return [frame.left + r.left + "
            "r.width / 2, frame.top + r.top + r.height * " +
            QString::number(fraction) + "]; })()";
        QJsonArray point;
        EXPECT_TRUE(waitUntil(
            [&] {
                point = inShown(box).toArray();
                return point.size() == 2;
            },
            e2e::kPageMs))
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
        EXPECT_TRUE(waitUntil(near, e2e::kPageMs))
            << selector.toStdString() << " at " << fraction << " shows "
            << QColor(seen).name().toStdString() << ", not " << QColor(colour).name().toStdString();
    }
    int page() { return awaitTask(bridge->state(), e2e::kPageMs)["page"].toInt(-1); }
    // The shown frame's box in the window, and the stage's.
    QJsonObject frameBox()
    {
        return inShown("(() => { const s = document.querySelector('.reader-stage')"
                       ".getBoundingClientRect(); return {left: frame.left, top: frame.top, "
                       "right: frame.right, bottom: frame.bottom, width: frame.width, height: "
                       "frame.height, stageLeft: s.left, stageTop: s.top, stageRight: s.right, "
                       "stageBottom: s.bottom}; })()")
            .toObject();
    }
    // Dark pixels (text) the window shows inside the shown frame's box, on a grid.
    int darkPixelsInFrame()
    {
        const QJsonObject box = frameBox();
        const QImage window = bridge->transport().view()->grab().toImage();
        int dark = 0;
        for (int y = qRound(box["top"].toDouble()); y < qRound(box["bottom"].toDouble()); y += 2) {
            for (int x = qRound(box["left"].toDouble()); x < qRound(box["right"].toDouble());
                 x += 2) {
                if (window.rect().contains(x, y) && qGray(window.pixel(x, y)) < 100)
                    ++dark;
            }
        }
        return dark;
    }
    // The colour the window shows at a fraction of the shown frame's box.
    QRgb colourAtFrame(double fx, double fy)
    {
        const QJsonObject box = frameBox();
        const QPoint at(qRound(box["left"].toDouble() + box["width"].toDouble() * fx),
                        qRound(box["top"].toDouble() + box["height"].toDouble() * fy));
        return bridge->transport().view()->grab().toImage().pixel(at);
    }
    static bool near(QRgb seen, QRgb colour)
    {
        return std::abs(qRed(seen) - qRed(colour)) < 24 &&
               std::abs(qGreen(seen) - qGreen(colour)) < 24 &&
               std::abs(qBlue(seen) - qBlue(colour)) < 24;
    }
    // Waits until the shown frame is laid out as a fixed page of this shape (width / height).
    bool fixedPageShown(double ratio)
    {
        return waitUntil(
            [&] {
                const QJsonObject box = frameBox();
                return box["height"].toDouble() > 0 &&
                       std::abs(box["width"].toDouble() / box["height"].toDouble() - ratio) < 0.02;
            },
            e2e::kPageMs);
    }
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
    ASSERT_TRUE(waitUntil([&] { return page() == 2; }, e2e::kPageMs)) << page();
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
    ASSERT_TRUE(waitUntil([&] { return page() == first; }, e2e::kPageMs)) << page();
    inShown("(d.getElementById('note').click(), true)");
    ASSERT_TRUE(waitUntil([&] { return shownText().contains("The note itself."); }, e2e::kPageMs))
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
.fw .no { -epub-text-transform: none; }
.fw2 { -epub-text-transform: fullwidth; })";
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
                             "<p class=\"imp\">Imported</p><p><span class=\"fw2\">"
                             "123456abcdef</span></p>",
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
    // The older value's text is drawn in cells of one width: a 1 as wide as an m would be.
    const QJsonObject widths =
        inShown("(() => { const t = d.querySelector('.fw2').firstChild; const w = (i) => { "
                "const r = d.createRange(); r.setStart(t, i); r.setEnd(t, i + 1); return "
                "r.getBoundingClientRect().width; }; return {text: t.data, one: w(0), f: w(11), "
                "em: parseFloat(getComputedStyle(t.parentElement).fontSize)}; })()")
            .toObject();
    EXPECT_EQ(widths["text"].toString(),
              QString::fromUtf8("\uff11\uff12\uff13\uff14\uff15\uff16\uff41\uff42\uff43"
                                "\uff44\uff45\uff46"));
    EXPECT_NEAR(widths["one"].toDouble(), widths["f"].toDouble(), 0.5);
    EXPECT_GT(widths["one"].toDouble(), widths["em"].toDouble() * 0.8);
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

// Pictures kept outside the package's folder, at the container's root, named from a chapter by
// a path from that root and by one that climbs past it, in markup, in a style sheet and in SVG
// (a page of its own and a drawing in a chapter).
TEST_F(ReaderEpub3Test, PicturesAtTheContainerRootAreShownFromEveryKindOfAddress)
{
    const std::string chapter = e2e::xhtmlPage(
        "<p><img id=\"root\" src=\"/media/imgs/green.jpg\" alt=\"a\"/></p>"
        "<p><img id=\"climb\" src=\"../../../../media/imgs/blue.jpg\" alt=\"b\"/></p>"
        "<div id=\"styled\" class=\"backed\"></div>"
        "<p><svg id=\"drawing\" xmlns=\"http://www.w3.org/2000/svg\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"200\" height=\"80\">"
        "<image xlink:href=\"../../../media/imgs/red.jpg\" width=\"200\" height=\"80\"/>"
        "</svg></p>",
        "<link rel=\"stylesheet\" href=\"../../styles/page.css\"/>");
    const std::string css =
        ".backed { width: 200px; height: 80px; background: url(/media/imgs/magenta.jpg); }";
    const std::string svgPage =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 300" width="200" height="300">
<image href="/media/imgs/green.jpg" width="200" height="300"/></svg>)";
    importAndOpen(
        "root-media.epub",
        e2e::packagedEpub(
            {{"c1", "text/one.xhtml", "application/xhtml+xml", chapter},
             {"css", "../styles/page.css", "text/css", css},
             {"s1", "two.svg", "image/svg+xml", svgPage},
             {"g", "../media/imgs/green.jpg", "image/jpeg", solidJpeg(200, 80, kGreen)},
             {"b", "../media/imgs/blue.jpg", "image/jpeg", solidJpeg(200, 80, kBlue)},
             {"r", "../media/imgs/red.jpg", "image/jpeg", solidJpeg(200, 80, kRed)},
             {"m", "../media/imgs/magenta.jpg", "image/jpeg", solidJpeg(200, 80, kMagenta)}},
            {"c1", "s1"}, "<li><a href=\"text/one.xhtml\">One</a></li>"));
    expectColour("#root", 0.5, kGreen);
    expectColour("#climb", 0.5, kBlue);
    expectColour("#styled", 0.5, kMagenta);
    expectColour("#drawing", 0.5, kRed);
    turn("next");
    expectColour("[data-reader-page-picture]", 0.5, kGreen);
}

// Pictures named from a chapter deep in the package in every form a publisher writes them:
// SVG images with and without xlink, candidate lists of a picture or of an image alone, a style
// sheet linked, imported or written in the element, a video's poster, names percent-encoded or
// not in ASCII, from the container's root or climbing past it. Each shows its own picture.
TEST_F(ReaderEpub3Test, PicturesNamedInEveryFormFromADeepChapterAreShown)
{
    struct Picture
    {
        const char *id;
        const char *entry; // in the container, below media/
        const char *href;  // in the package, from OEBPS/
        QRgb colour;
    };
    const Picture pictures[] = {
        {"xlink", "a.jpg", "../media/a.jpg", qRgb(0, 160, 0)},
        {"plain-href", "b.jpg", "../media/b.jpg", qRgb(0, 0, 200)},
        {"srcset", "c.jpg", "../media/c.jpg", qRgb(210, 0, 0)},
        {"sourced", "d.jpg", "../media/d.jpg", qRgb(200, 0, 200)},
        {"linked", "e.jpg", "../media/e.jpg", qRgb(0, 150, 150)},
        {"inline", "f.jpg", "../media/f.jpg", qRgb(220, 130, 0)},
        {"imported", "g.jpg", "../media/g.jpg", qRgb(110, 0, 170)},
        {"spaced", "my pic.jpg", "../media/my%20pic.jpg", qRgb(0, 90, 40)},
        {"accented", "été.jpg", "../media/%C3%A9t%C3%A9.jpg", qRgb(240, 90, 150)},
        {"written", "ünï.jpg", "../media/ünï.jpg", qRgb(60, 60, 230)},
    };
    const char *const box = "width=\"60\" height=\"30\"";
    const std::string chapter = e2e::xhtmlPage(
        std::string("<p>") +
            "<svg id=\"xlink\" xmlns=\"http://www.w3.org/2000/svg\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" " +
            box + "><image xlink:href=\"/media/a.jpg\" " + box +
            "/></svg> "
            "<svg id=\"plain-href\" xmlns=\"http://www.w3.org/2000/svg\" " +
            box + "><image href=\"../../../../../../media/b.jpg\" " + box +
            "/></svg> "
            "<img id=\"srcset\" srcset=\"../../../../media/c.jpg 1x\" alt=\"c\"/> "
            "<picture><source srcset=\"/media/d.jpg 1x, /media/d.jpg 2x\" type=\"image/jpeg\"/>"
            "<img id=\"sourced\" src=\"missing.jpg\" alt=\"d\" " +
            box +
            "/></picture> "
            "<span id=\"linked\" class=\"tile\"></span> "
            "<span id=\"inline\" class=\"tile\" style=\"background: "
            "url('../../../../../media/f.jpg')\"></span> "
            "<span id=\"imported\" class=\"tile\"></span> "
            "<video id=\"poster\" poster=\"/media/h.jpg\" " +
            box +
            "></video> "
            "<img id=\"spaced\" src=\"../../../../media/my%20pic.jpg\" alt=\"s\"/> "
            "<img id=\"accented\" src=\"/media/%C3%A9t%C3%A9.jpg\" alt=\"a\"/> "
            "<img id=\"written\" src=\"/media/ünï.jpg\" alt=\"w\"/></p>",
        "<link rel=\"stylesheet\" href=\"../../../styles/deep.css\"/>");
    const std::string linked = "@import url(\"more/imported.css\");\n"
                               ".tile { display: inline-block; width: 60px; height: 30px; }\n"
                               "#linked { background: url(/media/e.jpg); }";
    const std::string imported = "#imported { background: url(\"../../../media/g.jpg\"); }";
    std::vector<e2e::ManifestItem> items = {
        {"c1", "text/a/b/deep.xhtml", "application/xhtml+xml", chapter},
        {"css", "styles/deep.css", "text/css", linked},
        {"more", "styles/more/imported.css", "text/css", imported}};
    for (const Picture &picture : pictures) {
        items.push_back({picture.id, std::string("../media/") + picture.entry, "image/jpeg",
                         solidJpeg(60, 30, picture.colour), "", picture.href});
    }
    items.push_back({"h", "../media/h.jpg", "image/jpeg", solidJpeg(60, 30, kGreen)});
    importAndOpen(
        "deep-media.epub",
        e2e::packagedEpub(items, {"c1"}, "<li><a href=\"text/a/b/deep.xhtml\">Deep</a></li>"));
    for (const Picture &picture : pictures)
        expectColour(QString("#") + picture.id, 0.5, picture.colour);
    saveScreenshot("epub3-deep-pictures.png");
    // A video with no source of its own is drawn by the engine with its poster under a shade:
    // the poster is checked as the picture its address loads.
    EXPECT_TRUE(waitUntil(
        [&] {
            return inShown("(d.defaultView.posterPicture ?"
                           "?= Object.assign(new "
                           "d.defaultView.Image(), {src: d.getElementById('poster').poster}))"
                           ".naturalWidth")
                       .toInt() == 60;
        },
        10000));
}

// The package's language and direction are those of its metadata: a chapter that names neither
// runs left to right in no language, one that names its own keeps it, and a title's own "auto"
// is left to its text.
TEST_F(ReaderEpub3Test, ThePackagesLanguageAndDirectionStayOutOfTheContent)
{
    const std::string plain =
        e2e::xhtmlPage("<p id=\"para\">A plain paragraph.</p><ul><li id=\"item\">An item</li></ul>"
                       "<p><q id=\"quote\">Quoted</q></p>");
    const std::string hebrew = R"(<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="he"><head><title>He</title></head>
<body><p id="para">)" + std::string("\u05e9\u05dc\u05d5\u05dd") +
                               "</p></body></html>";
    const struct
    {
        const char *package;
        const char *language;
    } books[] = {{"dir=\"rtl\" xml:lang=\"ar\"", "ar"}, {"xml:lang=\"fr\"", "fr"}};
    for (const auto &book : books) {
        SCOPED_TRACE(book.language);
        const std::string name = std::string("package-") + book.language + ".epub";
        importAndOpen(name, e2e::packagedEpub(
                                {{"c1", "one.xhtml", "application/xhtml+xml", plain},
                                 {"c2", "two.xhtml", "application/xhtml+xml", hebrew}},
                                {"c1", "c2"}, "<li><a href=\"one.xhtml\">One</a></li>",
                                std::string("<dc:language>") + book.language +
                                    "</dc:language><dc:title dir=\"auto\">Plain title</dc:title>",
                                book.package));
        EXPECT_EQ(libraryItem["title"].toString(), "Plain title");
        for (const char *selector : {"#para", "#item"}) {
            EXPECT_EQ(
                inShown(QString("getComputedStyle(d.querySelector('%1')).direction").arg(selector))
                    .toString(),
                "ltr")
                << selector;
        }
        // The list's bullet and the paragraph's full stop are on the left, where ltr puts them.
        const QJsonObject edges =
            inShown("(() => { const p = d.getElementById('para').getBoundingClientRect(); "
                    "const r = d.createRange(); r.selectNodeContents(d.getElementById('para')); "
                    "const t = r.getBoundingClientRect(); return {start: t.left - p.left, "
                    "lang: d.documentElement.lang, fr: d.getElementById('quote').matches("
                    "':lang(fr)'), ar: d.getElementById('quote').matches(':lang(ar)')}; })()")
                .toObject();
        EXPECT_LT(edges["start"].toDouble(), 2) << "the paragraph starts at its left edge";
        EXPECT_EQ(edges["lang"].toString(), "");
        EXPECT_FALSE(edges["fr"].toBool());
        EXPECT_FALSE(edges["ar"].toBool());
        turn("next");
        EXPECT_EQ(inShown("[d.documentElement.lang, getComputedStyle(d.getElementById('para'))"
                          ".direction].join()")
                      .toString(),
                  "he,rtl");
        awaitTask(bridge->close(), e2e::kPageMs);
    }
}

// Words break with hyphens at the syllables of their own language where the book asks for it,
// in whichever form, and nowhere else; the text, as selected, stays as the book wrote it.
TEST_F(ReaderEpub3Test, HyphensAutoBreaksWordsByTheirLanguagesPatterns)
{
    const std::string css = ".narrow { width: 6em; font-size: 24px; text-align: left; }\n"
                            ".epub { -epub-hyphens: auto; }\n.std { hyphens: auto; }\n"
                            ".none { hyphens: none; }";
    const std::string chapter = R"(<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en"><head><title>Words</title>
<link rel="stylesheet" href="words.css"/></head><body>
<p id="en" class="narrow epub">incomprehensibilities representations</p>
<p id="de" class="narrow std" xml:lang="de">Donaudampfschifffahrtsgesellschaft</p>
<p id="none" class="narrow none">incomprehensibilities representations</p>
</body></html>)";
    // A chapter that names no language is broken by the book's.
    const std::string unnamed =
        e2e::xhtmlPage("<p id=\"book\" class=\"narrow std\">incomprehensibilities</p>",
                       "<link rel=\"stylesheet\" href=\"words.css\"/>");
    importAndOpen("hyphens.epub",
                  e2e::packagedEpub({{"css", "words.css", "text/css", css},
                                     {"c1", "one.xhtml", "application/xhtml+xml", chapter},
                                     {"c2", "two.xhtml", "application/xhtml+xml", unnamed}},
                                    {"c1", "c2"}, "<li><a href=\"one.xhtml\">One</a></li>"));
    // Per element: its text as selected, its lines, and whether every line but the last ends
    // between words or where a break was put (a syllable's end).
    const QString lines =
        "(() => { const e = d.getElementById('%1'); const s = d.defaultView.getSelection(); "
        "s.selectAllChildren(e); const selected = s.toString(); s.removeAllRanges(); "
        "let prev; const tops = []; const ends = []; for (const t of [...e.childNodes].filter((n) "
        "=> "
        "n.nodeType === 3)) { for (let i = 0; i < t.length; i += 1) { const r = d.createRange(); "
        "r.setStart(t, i); r.setEnd(t, i + 1); const top = Math.round(r.getBoundingClientRect()"
        ".top); if (!tops.length || top > tops.at(-1) + 4) { if (tops.length) ends.push(prev); "
        "tops.push(top); } prev = {t, i, right: r.getBoundingClientRect().right}; } } "
        "const atBreak = ends.every((end) => /\\s/.test(end.t.data[end.i]) || (end.i === "
        "end.t.length - 1 && end.t.nextSibling?.localName === 'tessik-shy')); "
        "return {selected, lines: tops.length, atBreak, ends: ends.map((e) => e.right)}; })()";
    const struct
    {
        const char *id;
        const char *text;
        bool hyphenated;
    } cases[] = {{"en", "incomprehensibilities representations", true},
                 {"de", "Donaudampfschifffahrtsgesellschaft", true},
                 {"none", "incomprehensibilities representations", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const QJsonObject seen = inShown(lines.arg(c.id)).toObject();
        EXPECT_EQ(seen["selected"].toString().trimmed(), c.text);
        EXPECT_GE(seen["lines"].toInt(), 3) << QJsonDocument(seen).toJson().toStdString();
        EXPECT_EQ(seen["atBreak"].toBool(), c.hyphenated)
            << QJsonDocument(seen).toJson().toStdString();
        EXPECT_EQ(inShown(QString("d.getElementById('%1').querySelectorAll('tessik-shy').length "
                                  "> 0")
                              .arg(c.id))
                      .toBool(),
                  c.hyphenated);
    }
    saveScreenshot("epub3-hyphens.png");
    // The hyphen itself is drawn just after the first line of the English paragraph.
    const QJsonObject end =
        inShown("(() => { const e = d.getElementById('en'); const t = e.firstChild; const b = "
                "e.getBoundingClientRect(); const r = d.createRange(); r.setStart(t, 0); "
                "r.setEnd(t, 1); const first = r.getBoundingClientRect(); let last = first; for "
                "(let n = e.firstChild; n && n.nodeType === 3; n = n.nextSibling?.nextSibling) { "
                "r.selectNodeContents(n); const box = r.getBoundingClientRect(); if (box.top > "
                "first.top + 4) break; last = box; } return {x: frame.left + last.right, y: "
                "frame.top + (last.top + last.bottom) / 2, h: last.height}; })()")
            .toObject();
    const QImage window = bridge->transport().view()->grab().toImage();
    int dark = 0;
    for (int dx = 1; dx < qRound(end["h"].toDouble() * 0.5); ++dx) {
        const QRgb pixel =
            window.pixel(qRound(end["x"].toDouble()) + dx, qRound(end["y"].toDouble()));
        if (qGray(pixel) < 128)
            ++dark;
    }
    EXPECT_GT(dark, 0) << "no hyphen is drawn after the first line";
    turn("next");
    ASSERT_TRUE(waitUntil([&] { return inShown("!!d.getElementById('book')").toBool(); }, e2e::kPageMs));
    const QJsonObject unnamedSeen = inShown(lines.arg("book")).toObject();
    EXPECT_TRUE(unnamedSeen["atBreak"].toBool())
        << QJsonDocument(unnamedSeen).toJson().toStdString();
    EXPECT_EQ(inShown("d.documentElement.lang").toString(), "");
}

// CJK line breaking as the book's styles ask, each in a column the book makes five ems wide:
// strict never starts a line with a small kana, loose does; "anywhere" and "break-all" break a
// long word where normal rules leave it whole; keep-all breaks Korean only between words.
TEST_F(ReaderEpub3Test, CjkLineAndWordBreakRulesApplyInNarrowColumns)
{
    const std::string css =
        "p.n { width: 5em; font-size: 20px; overflow-wrap: normal; text-align: left; "
        "font-family: 'Noto Sans CJK JP'; margin: 0 0 1em; text-indent: 0; }\n"
        ".strict { -epub-line-break: strict; }\n.loose { line-break: loose; }\n"
        ".anywhere { -epub-line-break: anywhere; }\n.all { -epub-word-break: break-all; }\n"
        ".keep { word-break: keep-all; }";
    const std::string kana = "\u3042\u3044\u3046\u3048\u304a\u3063\u304b\u304d\u304f\u3051"
                             "\u3053\u3063\u3055\u3057\u3059\u305b\u305d\u3063\u305f";
    const std::string korean = "\ud55c\uad6d\uc5b4 \ubb38\uc7a5\uc785\ub2c8\ub2e4 "
                               "\uc9e7\uc740 \ub9d0";
    const std::string chapter = R"(<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="ja"><head><title>Breaks</title>
<link rel="stylesheet" href="breaks.css"/></head><body>
<p id="strict" class="n strict">)" +
                                kana + R"(</p>
<p id="loose" class="n loose">)" +
                                kana + R"(</p>
<p id="normal-word" class="n" xml:lang="en">abcdefghijklmnopqrstuvwxyz</p>
<p id="anywhere" class="n anywhere" xml:lang="en">abcdefghijklmnopqrstuvwxyz</p>
<p id="all" class="n all" xml:lang="en">abcdefghijklmnopqrstuvwxyz</p>
<p id="keep" class="n keep" xml:lang="ko">)" +
                                korean + R"(</p>
</body></html>)";
    importAndOpen("breaks.epub",
                  e2e::packagedEpub({{"css", "breaks.css", "text/css", css},
                                     {"c1", "one.xhtml", "application/xhtml+xml", chapter}},
                                    {"c1"}, "<li><a href=\"one.xhtml\">One</a></li>",
                                    "<dc:language>ja</dc:language>"));
    // The characters that open each line of an element, as drawn.
    const auto lineStarts = [&](const char *id) {
        return inShown(QString("(() => { const t = d.getElementById('%1').firstChild; const "
                               "starts = []; let top = null; for (let i = 0; i < t.length; i += 1) "
                               "{ const r = d.createRange(); r.setStart(t, i); r.setEnd(t, i + 1); "
                               "const box = r.getBoundingClientRect(); if (!box.width) continue; "
                               "if (top === null || box.top > top + 4) { starts.push(t.data[i]); "
                               "top = box.top; } } return starts.join(''); })()")
                           .arg(id))
            .toString();
    };
    saveScreenshot("epub3-cjk-breaks.png");
    const QString smallTsu = QString::fromUtf8("\u3063");
    EXPECT_GE(lineStarts("strict").size(), 3);
    EXPECT_FALSE(lineStarts("strict").contains(smallTsu)) << lineStarts("strict").toStdString();
    EXPECT_TRUE(lineStarts("loose").contains(smallTsu)) << lineStarts("loose").toStdString();
    EXPECT_EQ(lineStarts("normal-word").size(), 1);
    EXPECT_GE(lineStarts("anywhere").size(), 3);
    EXPECT_GE(lineStarts("all").size(), 2);
    // Korean under keep-all: every line opens a word.
    const QString keep = lineStarts("keep");
    EXPECT_GE(keep.size(), 2);
    for (const QChar start : keep) {
        EXPECT_TRUE(QString::fromUtf8("\ud55c\ubb38\uc9e7\ub9d0").contains(start))
            << keep.toStdString();
    }
}

// A Japanese book set in vertical lines is paged in its own direction: each page a column of
// right-to-left lines the height of the view, every paragraph reached by turning, with its
// upright Latin letters and its numbers set across the line kept.
TEST_F(ReaderEpub3Test, VerticalJapaneseIsPagedAndEveryBlockIsReached)
{
    const std::string line = "\u706f\u53f0\u5b88\u306f\u6bce\u6669\u3089\u305b\u3093\u968e"
                             "\u6bb5\u3092\u4e0a\u3063\u3066\u706f\u308a\u3092\u3068\u3082"
                             "\u3057\u3001\u8239\u3092\u6570\u3048\u305f\u3002";
    std::string body;
    constexpr int kParagraphs = 24;
    for (int i = 0; i < kParagraphs; ++i) {
        body += "<p id=\"v" + std::to_string(i) + "\">" + line + line + line +
                "<span class=\"tcy\">12</span>" + line + "</p>";
    }
    body += "<p id=\"upright\"><span class=\"up\">ABC</span>" + line + "</p>";
    const std::string css =
        "html { -epub-writing-mode: vertical-rl; }\n.tcy { -epub-text-combine-horizontal: all; }"
        "\n.up { -epub-text-orientation: upright; }";
    const std::string chapter = R"(<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="ja"><head><title>Tate</title>
<link rel="stylesheet" href="tate.css"/></head><body>)" +
                                body + "</body></html>";
    importAndOpen("tate.epub",
                  e2e::packagedEpub({{"css", "tate.css", "text/css", css},
                                     {"c1", "one.xhtml", "application/xhtml+xml", chapter}},
                                    {"c1"}, "<li><a href=\"one.xhtml\">One</a></li>",
                                    "<dc:language>ja</dc:language>", {},
                                    "page-progression-direction=\"rtl\""));
    const QJsonObject styles =
        inShown("(() => { const b = getComputedStyle(d.body); return {mode: b.writingMode, "
                "combine: getComputedStyle(d.querySelector('.tcy')).textCombineUpright, "
                "orientation: getComputedStyle(d.querySelector('.up')).textOrientation}; })()")
            .toObject();
    EXPECT_EQ(styles["mode"], "vertical-rl");
    EXPECT_EQ(styles["combine"], "all");
    EXPECT_EQ(styles["orientation"], "upright");
    saveScreenshot("epub3-vertical-japanese.png");
    // Paragraphs whose text is drawn inside the view on each page, turning until the last one.
    const QString shownParagraphs =
        "[...d.querySelectorAll('p[id]')].filter((p) => [...p.getClientRects()].some((r) => "
        "r.width > 0 && r.right > 0 && r.left < innerWidth && r.bottom > 0 && r.top < "
        "innerHeight)).map((p) => p.id)";
    QSet<QString> reached;
    int pages = 0;
    for (int turns = 0; turns < 60 && !reached.contains("upright"); ++turns) {
        const QJsonArray shown = inShown(shownParagraphs).toArray();
        EXPECT_FALSE(shown.isEmpty()) << "page " << page() << " shows nothing";
        for (const QJsonValue &id : shown)
            reached.insert(id.toString());
        ++pages;
        if (!reached.contains("upright"))
            turn("next");
    }
    EXPECT_GT(pages, 2);
    for (int i = 0; i < kParagraphs; ++i)
        EXPECT_TRUE(reached.contains(QString("v%1").arg(i))) << i;
    EXPECT_TRUE(reached.contains("upright"));
    // No line is cut by a page's edge: every line box lies wholly inside or wholly outside.
    EXPECT_EQ(inShown("[...d.querySelectorAll('p')].flatMap((p) => [...p.getClientRects()])"
                      ".filter((r) => r.top < 0 && r.bottom > 1 || r.top < innerHeight - 1 && "
                      "r.bottom > innerHeight + 1).length")
                  .toInt(),
              0);
    // Turning back returns to the page before.
    const int last = page();
    turn("previous");
    EXPECT_EQ(page(), last - 1);
}

// A block set in vertical lines inside a chapter of horizontal ones: each of its characters is
// drawn inside the view on some page, from the first turn to the last, as is the text around it.
TEST_F(ReaderEpub3Test, AVerticalBlockInAHorizontalChapterIsPagedWithAllItsText)
{
    const std::string line = "\u706f\u53f0\u5b88\u306f\u6bce\u6669\u3089\u305b\u3093\u968e"
                             "\u6bb5\u3092\u4e0a\u3063\u3066\u706f\u308a\u3092\u3068\u3082"
                             "\u3057\u3001\u8239\u3092\u6570\u3048\u305f\u3002";
    const struct
    {
        const char *name;
        int lines; // of `line`, in the vertical block
    } blocks[] = {{"short", 2}, {"long", 60}};
    for (const auto &block : blocks) {
        SCOPED_TRACE(block.name);
        std::string vertical;
        for (int i = 0; i < block.lines; ++i)
            vertical += "<p>" + line + "</p>";
        const std::string chapter =
            e2e::xhtmlPage(e2e::prose("Before the block", 3) + "<div id=\"tate\" lang=\"ja\" " +
                           "style=\"writing-mode: vertical-rl\">" + vertical + "</div>" +
                           "<p id=\"after\">The text after the block.</p>");
        importAndOpen(std::string(block.name) + "-tate.epub",
                      e2e::packagedEpub({{"c1", "one.xhtml", "application/xhtml+xml", chapter}},
                                        {"c1"}, "<li><a href=\"one.xhtml\">One</a></li>"));
        // Every 7th character of the block, by its index, where it is drawn inside the view.
        const QString drawnCharacters =
            "(() => { const walker = d.createTreeWalker(d.getElementById('tate'), "
            "NodeFilter.SHOW_TEXT); const seen = []; let index = 0; const range = "
            "d.createRange(); for (let n = walker.nextNode(); n; n = walker.nextNode()) { for "
            "(let i = 0; i < n.length; i += 1, index += 1) { if (index % 7) continue; "
            "range.setStart(n, i); range.setEnd(n, i + 1); const r = range.getBoundingClientRect();"
            " if (r.width > 0 && r.left >= 0 && r.right <= innerWidth && r.top >= 0 && "
            "r.bottom <= innerHeight) seen.push(index); } } return {seen, total: index}; })()";
        QSet<int> reached;
        int total = 0;
        bool after = false;
        for (int turns = 0; turns < 40 && !after; ++turns) {
            const QJsonObject drawn = inShown(drawnCharacters).toObject();
            total = drawn["total"].toInt();
            for (const QJsonValue &index : drawn["seen"].toArray())
                reached.insert(index.toInt());
            after = inShown("(() => { const r = d.getElementById('after')"
                            ".getBoundingClientRect(); return r.left >= 0 && r.right <= "
                            "innerWidth; })()")
                        .toBool();
            if (!after)
                turn("next");
        }
        EXPECT_TRUE(after) << "the text after the block is never shown";
        ASSERT_GT(total, 0);
        QStringList missing;
        for (int index = 0; index < total; index += 7) {
            if (!reached.contains(index))
                missing << QString::number(index);
        }
        EXPECT_TRUE(missing.isEmpty()) << missing.size() << " of " << (total + 6) / 7
                                       << " characters never drawn in the view, e.g. "
                                       << missing.mid(0, 8).join(", ").toStdString();
        saveScreenshot(QString("epub3-vertical-block-%1.png").arg(block.name));
        awaitTask(bridge->close(), e2e::kPageMs);
    }
}

const char *const kPrePaginated = "<meta property=\"rendition:layout\">pre-paginated</meta>";
// One page at a time, whatever the view's shape.
const char *const kSinglePages = "<meta property=\"rendition:layout\">pre-paginated</meta>"
                                 "<meta property=\"rendition:spread\">none</meta>";

std::string fixedPage(const std::string &viewport, const std::string &body)
{
    return e2e::xhtmlPage(body, viewport.empty()
                                    ? std::string()
                                    : "<meta name=\"viewport\" content=\"" + viewport + "\"/>");
}

// Pre-paginated pages are each laid out at their designed size (an XHTML viewport, an SVG view
// box, a picture's own size), scaled whole into the view and cut at their edges; a reflowable
// chapter among them, styled for fixed pages, still shows every one of its pages.
TEST_F(ReaderEpub3Test, FixedLayoutPagesAreDrawnAtTheirDesignedSizeScaledAndCut)
{
    const std::string designed = fixedPage(
        "width=900, height=600",
        "<div style=\"position: absolute; left: 0; top: 0; width: 900px; height: 600px; "
        "background: rgb(0,160,0)\"></div><div style=\"position: absolute; left: 900px; top: 0; "
        "width: 900px; height: 600px; background: rgb(210,0,0)\"></div>"
        "<div style=\"position: absolute; left: 0; top: 600px; width: 900px; height: 600px; "
        "background: rgb(210,0,0)\"></div>");
    const std::string svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 600">
<rect width="300" height="600" fill="rgb(0,0,200)"/><rect x="300" width="600" height="600"
fill="rgb(210,0,0)"/></svg>)svg";
    std::string prose;
    for (int i = 0; i < 40; ++i)
        prose += "<p>The keeper climbed the stair each evening and lit the lamp before the "
                 "light was gone, and counted the boats that came home along the bay.</p>";
    const std::string reflowed =
        e2e::xhtmlPage(prose + "<p id=\"end\">The reflowed end.</p>",
                       "<link rel=\"stylesheet\" href=\"fixed.css\"/><meta name=\"viewport\" "
                       "content=\"width=900, height=600\"/>");
    const QJsonObject opened = importAndOpen(
        "fixed.epub",
        e2e::packagedEpub(
            {{"p1", "p1.xhtml", "application/xhtml+xml", designed},
             {"p2", "p2.svg", "image/svg+xml", svg},
             {"p3", "p3.png", "image/png", solidPng(400, 200, kMagenta)},
             {"r", "reflowed.xhtml", "application/xhtml+xml", reflowed},
             {"css", "fixed.css", "text/css",
              "html, body { width: 900px; height: 600px; overflow: hidden; margin: 0; }"},
             {"p4", "p4.xhtml", "application/xhtml+xml",
              fixedPage("width=0, height=0", "<p id=\"zero\">Zero</p>")}},
            {"p1", "p2", "p3", "r rendition:layout-reflowable", "p4"},
            "<li><a href=\"p1.xhtml\">One</a></li>", kSinglePages));
    const auto inStage = [&](const QJsonObject &box) {
        EXPECT_GE(box["left"].toDouble(), box["stageLeft"].toDouble() - 1);
        EXPECT_GE(box["top"].toDouble(), box["stageTop"].toDouble() - 1);
        EXPECT_LE(box["right"].toDouble(), box["stageRight"].toDouble() + 1);
        EXPECT_LE(box["bottom"].toDouble(), box["stageBottom"].toDouble() + 1);
    };
    ASSERT_TRUE(fixedPageShown(1.5)) << QJsonDocument(frameBox()).toJson().toStdString();
    inStage(frameBox());
    EXPECT_TRUE(waitUntil([&] { return near(colourAtFrame(0.5, 0.5), kGreen); }, e2e::kPageMs));
    saveScreenshot("epub3-fixed-page.png");
    // What lies beyond the viewport, right of it and below it, is cut off.
    const QJsonObject box = frameBox();
    const QImage window = bridge->transport().view()->grab().toImage();
    for (const QPoint at : {QPoint(qRound(box["right"].toDouble()) + 3,
                                   qRound((box["top"].toDouble() + box["bottom"].toDouble()) / 2)),
                            QPoint(qRound((box["left"].toDouble() + box["right"].toDouble()) / 2),
                                   qRound(box["bottom"].toDouble()) + 3)}) {
        if (window.rect().contains(at)) {
            EXPECT_FALSE(near(window.pixel(at), kRed)) << at.x() << "," << at.y();
        }
    }
    turn("next");
    ASSERT_TRUE(fixedPageShown(0.5)) << QJsonDocument(frameBox()).toJson().toStdString();
    inStage(frameBox());
    EXPECT_TRUE(waitUntil([&] { return near(colourAtFrame(0.5, 0.5), kBlue); }, e2e::kPageMs))
        << QColor(colourAtFrame(0.5, 0.5)).name().toStdString();
    turn("next");
    ASSERT_TRUE(fixedPageShown(2.0)) << QJsonDocument(frameBox()).toJson().toStdString();
    inStage(frameBox());
    EXPECT_TRUE(waitUntil([&] { return near(colourAtFrame(0.5, 0.5), kMagenta); }, e2e::kPageMs))
        << QColor(colourAtFrame(0.5, 0.5)).name().toStdString();
    saveScreenshot("epub3-fixed-picture.png");
    // The reflowable chapter: each of its pages shows text, up to the one with its last line.
    turn("next");
    bool end = false;
    for (int turns = 0; turns < 30 && !end; ++turns) {
        ASSERT_TRUE(waitUntil([&] { return darkPixelsInFrame() > 50; }, e2e::kPageMs))
            << "page " << page() << " of the reflowable chapter is blank";
        end = inShown("(() => { const r = d.getElementById('end').getBoundingClientRect(); "
                      "return r.left >= 0 && r.right <= innerWidth; })()")
                  .toBool();
        if (!end)
            turn("next");
    }
    EXPECT_TRUE(end) << "the chapter's last line is never shown";
    EXPECT_GT(page(), 4);
    // A page whose viewport is 0 by 0 is laid out at the view's size.
    turn("next");
    ASSERT_TRUE(waitUntil([&] { return inShown("!!d.getElementById('zero')").toBool(); }, e2e::kPageMs));
    const QJsonObject zero = frameBox();
    inStage(zero);
    EXPECT_GT(zero["width"].toDouble(), 100);
    EXPECT_GT(zero["height"].toDouble(), 100);
    EXPECT_EQ(awaitTask(bridge->state(), e2e::kPageMs)["book"].toObject()["pageCount"].toInt(),
              page());
}

// The text size zooms a pre-paginated page about its middle (past the view, the stage scrolls to
// show the rest of it), and the page shown stays the one the reader is on.
TEST_F(ReaderEpub3Test, FixedPagesZoomWithTheTextSizeAndKeepThePlace)
{
    std::vector<e2e::ManifestItem> items;
    for (int i = 1; i <= 3; ++i) {
        items.push_back(
            {std::string("p").append(std::to_string(i)),
             std::string("p").append(std::to_string(i)) + ".xhtml", "application/xhtml+xml",
             fixedPage("width=600, height=800", "<p id=\"n\">Page " + std::to_string(i) + "</p>")});
    }
    importAndOpen("zoom.epub",
                  e2e::packagedEpub(items, {"p1", "p2", "p3"},
                                    "<li><a href=\"p1.xhtml\">One</a></li>", kSinglePages));
    ASSERT_TRUE(fixedPageShown(0.75));
    turn("next");
    ASSERT_TRUE(waitUntil([&] { return shownText().trimmed() == "Page 2"; }, e2e::kPageMs));
    const double fit = frameBox()["width"].toDouble();
    const struct
    {
        int fontSize;
        bool scrolls;
    } zooms[] = {{36, true}, {12, false}, {18, false}};
    for (const auto &zoom : zooms) {
        SCOPED_TRACE(zoom.fontSize);
        command("preferences.set", {{"preferences", QJsonObject{{"fontSize", zoom.fontSize}}}});
        const double expected = fit * zoom.fontSize / 18.0;
        EXPECT_TRUE(waitUntil(
            [&] { return std::abs(frameBox()["width"].toDouble() - expected) < 2; }, e2e::kPageMs))
            << frameBox()["width"].toDouble() << " for " << expected;
        EXPECT_EQ(shownText().trimmed(), "Page 2");
        EXPECT_EQ(page(), 2);
        EXPECT_EQ(evaluate("(() => { const s = document.querySelector('.reader-stage'); return "
                           "s.scrollWidth > s.clientWidth + 1; })()")
                      .toBool(),
                  zoom.scrolls);
    }
    // The scrollbars a zoomed page brings make no smaller view: laid out again after the window
    // changed and came back, with the scrollbars there, the page is twice its fit again.
    command("preferences.set", {{"preferences", QJsonObject{{"fontSize", 36}}}});
    const auto zoomedWidth = [&] { return frameBox()["width"].toDouble(); };
    ASSERT_TRUE(waitUntil([&] { return std::abs(zoomedWidth() - fit * 2) < 2; }, e2e::kPageMs));
    bridge->transport().view()->resize(800, 500);
    EXPECT_TRUE(waitUntil([&] { return zoomedWidth() < fit * 2 - 2; }, e2e::kPageMs))
        << zoomedWidth();
    bridge->transport().view()->resize(800, 600);
    EXPECT_TRUE(waitUntil([&] { return std::abs(zoomedWidth() - fit * 2) < 2; }, e2e::kPageMs))
        << zoomedWidth() << " for " << fit * 2;
    EXPECT_EQ(shownText().trimmed(), "Page 2");
}

// In a landscape view, pre-paginated pages are shown in pairs as the book asks: its first page
// alone on the right, then left and right pages side by side, a centred page alone; a portrait
// view, or a book whose spreads are "none", shows one page at a time.
TEST_F(ReaderEpub3Test, FixedPagesPairInSpreadsAsTheBookAsks)
{
    const QRgb colours[] = {kRed, kGreen, kBlue, kMagenta, kGreen};
    const auto book = [&](const std::string &spread) {
        std::vector<e2e::ManifestItem> items;
        for (int i = 0; i < 5; ++i) {
            const QColor colour(colours[i]);
            items.push_back({std::string("p").append(std::to_string(i)),
                             std::string("p").append(std::to_string(i)).append(".xhtml"),
                             "application/xhtml+xml",
                             fixedPage("width=600, height=800",
                                       "<div style=\"position: absolute; inset: 0; background: " +
                                           colour.name().toStdString() + "\"></div>")});
        }
        return e2e::packagedEpub(items,
                                 {"p0", "p1 page-spread-left", "p2", "p3 page-spread-center", "p4"},
                                 "<li><a href=\"p0.xhtml\">One</a></li>",
                                 std::string(kPrePaginated) +
                                     "<meta property=\"rendition:spread\">" + spread + "</meta>");
    };
    // The visible frames' boxes, left to right.
    const auto shownFrames = [&] {
        return evaluate("[...document.querySelectorAll('iframe.reader-frame')].filter((f) => "
                        "f.style.visibility !== 'hidden').map((f) => { const r = "
                        "f.getBoundingClientRect(); return {left: r.left, right: r.right, top: "
                        "r.top, bottom: r.bottom}; }).sort((a, b) => a.left - b.left)")
            .toArray();
    };
    const auto colourIn = [&](const QJsonValue &box) {
        const QPoint at(qRound((box["left"].toDouble() + box["right"].toDouble()) / 2),
                        qRound((box["top"].toDouble() + box["bottom"].toDouble()) / 2));
        return bridge->transport().view()->grab().toImage().pixel(at);
    };
    // Waits until the view shows these pages' colours, left to right.
    const auto shows = [&](std::vector<QRgb> expected) {
        return waitUntil(
            [&] {
                const QJsonArray frames = shownFrames();
                if (frames.size() != static_cast<qsizetype>(expected.size()))
                    return false;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    if (!near(colourIn(frames[static_cast<qsizetype>(i)]), expected[i]))
                        return false;
                }
                return true;
            },
            e2e::kPageMs);
    };
    importAndOpen("spreads.epub", book("auto"));
    EXPECT_TRUE(shows({kRed})) << QJsonDocument(shownFrames()).toJson().toStdString();
    turn("next");
    EXPECT_TRUE(shows({kGreen, kBlue})) << QJsonDocument(shownFrames()).toJson().toStdString();
    saveScreenshot("epub3-fixed-spread.png");
    const QJsonArray pair = shownFrames();
    ASSERT_EQ(pair.size(), 2);
    // The two pages touch, and together fit the view.
    EXPECT_NEAR(pair[0]["right"].toDouble(), pair[1]["left"].toDouble(), 1);
    EXPECT_EQ(page(), 2);
    turn("next");
    EXPECT_TRUE(shows({kMagenta})) << QJsonDocument(shownFrames()).toJson().toStdString();
    EXPECT_EQ(page(), 4);
    turn("previous");
    EXPECT_TRUE(shows({kGreen, kBlue})) << QJsonDocument(shownFrames()).toJson().toStdString();
    // A portrait window shows one page at a time, and the spread's first stays in view.
    bridge->transport().view()->resize(600, 800);
    EXPECT_TRUE(shows({kGreen})) << QJsonDocument(shownFrames()).toJson().toStdString();
    bridge->transport().view()->resize(800, 600);
    EXPECT_TRUE(shows({kGreen, kBlue})) << QJsonDocument(shownFrames()).toJson().toStdString();
    awaitTask(bridge->close(), e2e::kPageMs);

    importAndOpen("no-spreads.epub", book("none"));
    EXPECT_TRUE(shows({kRed}));
    turn("next");
    EXPECT_TRUE(shows({kGreen})) << QJsonDocument(shownFrames()).toJson().toStdString();
    turn("next");
    EXPECT_TRUE(shows({kBlue})) << QJsonDocument(shownFrames()).toJson().toStdString();
}

// A window cannot be turned as a device is: pages locked to an orientation are shown as that
// orientation shows them whatever the window's shape (portrait: one page at a time; landscape:
// in pairs where the book allows spreads), a spine item's own orientation wins over the
// package's, and pages left to "auto" follow the window.
TEST_F(ReaderEpub3Test, FixedPagesLockedToAnOrientationPairAsThatOrientationShowsThem)
{
    const auto book = [](const std::string &orientation, const std::string &own) {
        std::vector<e2e::ManifestItem> items;
        std::vector<std::string> spine;
        for (int i = 0; i < 4; ++i) {
            const std::string id = std::string("o").append(std::to_string(i));
            items.push_back({id, id + ".xhtml", "application/xhtml+xml",
                             fixedPage("width=600, height=800", "<p>Page</p>")});
            spine.push_back(i == 0 ? id : id + " " + own);
        }
        return e2e::packagedEpub(
            items, spine, "<li><a href=\"o0.xhtml\">One</a></li>",
            std::string(kPrePaginated) + "<meta property=\"rendition:spread\">auto</meta>" +
                (orientation.empty()
                     ? std::string()
                     : "<meta property=\"rendition:orientation\">" + orientation + "</meta>"));
    };
    const auto shownFrames = [&] {
        return evaluate("[...document.querySelectorAll('iframe.reader-frame')].filter((f) => "
                        "f.style.visibility !== 'hidden').length")
            .toInt();
    };
    const struct
    {
        const char *name;
        std::string orientation; // the package's
        std::string own;         // the properties of the second and later spine items
        QSize window;
        int pagesShown; // on the second view
    } cases[] = {
        {"portrait in a landscape window", "portrait", "", QSize(800, 600), 1},
        {"landscape in a portrait window", "landscape", "", QSize(600, 800), 2},
        {"own portrait over a landscape package", "landscape", "rendition:orientation-portrait",
         QSize(800, 600), 1},
        {"own auto over a portrait package", "portrait", "rendition:orientation-auto",
         QSize(800, 600), 2},
        {"auto in a portrait window", "", "", QSize(600, 800), 1},
    };
    int n = 0;
    for (const auto &shape : cases) {
        SCOPED_TRACE(shape.name);
        bridge->transport().view()->resize(shape.window);
        importAndOpen("oriented-" + std::to_string(n++) + ".epub",
                      book(shape.orientation, shape.own));
        turn("next");
        EXPECT_EQ(page(), 2);
        EXPECT_TRUE(waitUntil([&] { return shownFrames() == shape.pagesShown; }, 10000))
            << shownFrames() << " pages shown";
        awaitTask(bridge->close(), e2e::kPageMs);
    }
}

// A fixed-layout book made the way publishers make them (a picture page, an SVG page, pages
// with viewports paired by page-spread-*, a centred page, a reflowable chapter among them, a
// page list in its navigation): every place it is read at, by turning each page or by the
// contents, is kept by the library, and the book opens there again.
TEST_F(ReaderEpub3Test, FixedLayoutPlacesAreKeptOnEveryPageAndTakenUpAtReopening)
{
    const auto coloured = [](const std::string &id, QRgb colour) {
        return fixedPage("width=600, height=800",
                         "<div id=\"" + id + "\" style=\"position: absolute; inset: 0; " +
                             "background: " + QColor(colour).name().toStdString() + "\">" + id +
                             "</div>");
    };
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
        R"(viewBox="0 0 600 800"><image xlink:href="plate.png" width="600" height="800"/>)"
        R"(<text x="20" y="60">Plate</text></svg>)";
    std::string prose;
    for (int i = 0; i < 30; ++i)
        prose += "<p>The keeper climbed the stair each evening and lit the lamp before the "
                 "light was gone, and counted the boats that came home along the bay.</p>";
    const std::string reflowed = e2e::xhtmlPage(prose + "<p id=\"later\">Later on.</p>" + prose);
    // The contents, then the printed book's page list beside them.
    const std::string nav =
        "<li><a href=\"cover.xhtml\">Cover</a></li><li><a href=\"plate.svg\">Plate</a></li>"
        "<li><a href=\"left.xhtml\">Left</a></li><li><a href=\"right.xhtml#right\">Right</a></li>"
        "<li><a href=\"centre.xhtml\">Centre</a></li>"
        "<li><a href=\"essay.xhtml#later\">Essay</a></li><li><a href=\"end.xhtml\">End</a></li>"
        "</ol></nav><nav epub:type=\"page-list\"><ol><li><a href=\"cover.xhtml\">i</a></li>"
        "<li><a href=\"left.xhtml\">1</a></li><li><a href=\"right.xhtml#right\">2</a></li>"
        "<li><a href=\"end.xhtml\">3</a></li>";
    importAndOpen(
        "fixed-places.epub",
        e2e::packagedEpub(
            {{"cover", "cover.xhtml", "application/xhtml+xml",
              fixedPage("width=600, height=800",
                        "<img src=\"plate.png\" alt=\"Cover\" style=\"width: 600px; "
                        "height: 800px\"/>")},
             {"png", "plate.png", "image/png", solidPng(600, 800, kMagenta)},
             {"plate", "plate.svg", "image/svg+xml", svg},
             {"picture", "picture.png", "image/png", solidPng(300, 400, kBlue)},
             {"left", "left.xhtml", "application/xhtml+xml", coloured("left", kGreen)},
             {"right", "right.xhtml", "application/xhtml+xml", coloured("right", kRed)},
             {"centre", "centre.xhtml", "application/xhtml+xml", coloured("centre", kBlue)},
             {"essay", "essay.xhtml", "application/xhtml+xml", reflowed},
             {"end", "end.xhtml", "application/xhtml+xml", coloured("end", kGreen)}},
            {"cover page-spread-right", "plate", "picture", "left page-spread-left",
             "right page-spread-right", "centre page-spread-center",
             "essay rendition:layout-reflowable", "end"},
            nav, std::string(kPrePaginated) + "<meta property=\"rendition:spread\">auto</meta>"));
    const auto stageLayout = [&] {
        return evaluate("document.querySelector('.reader-stage').dataset.layout ?? ''").toString();
    };
    const auto eventsNamed = [&](const char *name) {
        QStringList values;
        for (const QJsonObject &event : events) {
            if (event["event"] == name)
                values << event["value"].toString();
        }
        return values.join("\n").toStdString();
    };
    const auto storageErrors = [&] { return eventsNamed("storage.error"); };
    const auto pageErrors = [&] { return eventsNamed("context.error"); };
    // Every page, turned one after another to the end.
    int last = 0;
    for (int turns = 0; turns < 40 && page() != last; ++turns) {
        last = page();
        turn("next");
    }
    EXPECT_GT(last, 7);
    const QJsonObject state = awaitTask(bridge->state(), e2e::kPageMs);
    EXPECT_EQ(last, state["book"].toObject()["pageCount"].toInt());
    // Each entry of the contents, kept when the book closes and shown again when it opens.
    const QJsonArray contents = state["book"].toObject()["tableOfContents"].toArray();
    ASSERT_EQ(contents.size(), 7) << QJsonDocument(contents).toJson().toStdString();
    for (const QJsonValue &entry : contents) {
        SCOPED_TRACE(entry["title"].toString().toStdString());
        command("navigation.chapter", {{"targetId", entry["id"]}});
        // A portrait window lays the place out again as single pages, and a landscape one back
        // in spreads.
        for (const QSize size : {QSize(600, 800), QSize(800, 600)}) {
            bridge->transport().view()->resize(size);
            const QString laidOut = QString("%1x%2x").arg(size.width()).arg(size.height());
            EXPECT_TRUE(waitUntil([&] { return stageLayout().startsWith(laidOut); }, 10000))
                << stageLayout().toStdString() << " " << pageErrors();
        }
        const int at = page();
        const QString shown = inShown("f.getAttribute('data-reader-mounted-section')").toString();
        awaitTask(bridge->close(), e2e::kPageMs);
        EXPECT_EQ(storageErrors(), "");
        awaitTask(bridge->open(libraryItem), e2e::kPageMs);
        EXPECT_TRUE(waitUntil([&] { return page() == at; }, 10000))
            << page() << " instead of " << at;
        EXPECT_EQ(inShown("f.getAttribute('data-reader-mounted-section')").toString(), shown);
    }
    awaitTask(bridge->close(), e2e::kPageMs);
    EXPECT_EQ(storageErrors(), "");
    // A new layout that a closing cut short is no error of the page's either.
    EXPECT_EQ(pageErrors(), "");
}

// The paragraphs of the visible frames on the right half of the window, each as
// {id, text, frame (its index among the page's frames)}; and the highlight boxes drawn there.
const char *const kRightHalf = R"js((() => {
  const frames = [...document.querySelectorAll('iframe.reader-frame')];
  const half = innerWidth / 2;
  const onRight = (frame, r) => {
    const box = frame.getBoundingClientRect();
    const scale = box.width / (frame.offsetWidth || 1);
    const left = box.left + r.left * scale;
    const right = box.left + r.right * scale;
    return r.width > 0 && left >= half && right <= innerWidth + 1;
  };
  const paragraphs = [];
  const boxes = [];
  frames.forEach((frame, index) => {
    if (frame.style.visibility === 'hidden') return;
    const d = frame.contentDocument;
    for (const p of d.querySelectorAll('p[id]')) {
      if (onRight(frame, p.getBoundingClientRect()))
        paragraphs.push({ id: p.id, text: p.textContent, frame: index });
    }
    for (const b of d.querySelectorAll('.tessik-highlight')) {
      if (onRight(frame, b.getBoundingClientRect())) boxes.push(b.textContent);
    }
  });
  return { paragraphs, boxes: boxes.length };
})())js";

// A highlight made on the right page of a two-page view, fixed pages paired in a spread or a
// flowing chapter in two columns, is drawn on that page and drawn there again when the book
// opens again.
TEST_F(ReaderEpub3Test, FixedAndFlowingSpreadsKeepHighlightsOnTheirRightPage)
{
    const auto fixedSpread = [] {
        std::vector<e2e::ManifestItem> items;
        std::vector<std::string> spine;
        for (int i = 0; i < 4; ++i) {
            const std::string id = std::string("f").append(std::to_string(i));
            items.push_back({id, id + ".xhtml", "application/xhtml+xml",
                             fixedPage("width=600, height=800",
                                       "<p id=\"" + id + "\" style=\"font-size: 40px\">Words " +
                                           "of page " + std::to_string(i) + " kept here</p>")});
            spine.push_back(id);
        }
        return e2e::packagedEpub(items, spine, "<li><a href=\"f0.xhtml\">Start</a></li>",
                                 std::string(kPrePaginated) +
                                     "<meta property=\"rendition:spread\">auto</meta>");
    };
    const auto flowing = [] {
        std::string body;
        for (int i = 0; i < 40; ++i) {
            body += "<p id=\"n" + std::to_string(i) + "\">Paragraph " + std::to_string(i) +
                    ": the keeper climbed the stair each evening and lit the lamp.</p>";
        }
        return e2e::packagedEpub(
            {{"c1", "c1.xhtml", "application/xhtml+xml", e2e::xhtmlPage(body)}}, {"c1"},
            "<li><a href=\"c1.xhtml\">One</a></li>");
    };
    const struct
    {
        const char *name;
        std::string book;
        QSize window;
        int turns;
    } spreads[] = {{"fixed-spread.epub", fixedSpread(), QSize(800, 600), 1},
                   {"flowing-spread.epub", flowing(), QSize(1400, 900), 0}};
    for (const auto &spread : spreads) {
        SCOPED_TRACE(spread.name);
        bridge->transport().view()->resize(spread.window);
        importAndOpen(spread.name, spread.book);
        for (int i = 0; i < spread.turns; ++i)
            turn("next");
        QJsonObject right;
        ASSERT_TRUE(waitUntil(
            [&] {
                right = evaluate(kRightHalf).toObject();
                return !right["paragraphs"].toArray().isEmpty();
            },
            10000))
            << "no paragraph on the right page";
        const QJsonObject target = right["paragraphs"][0].toObject();
        const QString text = target["text"].toString();
        const int placed = page();
        ASSERT_TRUE(evaluate(QString("(() => { const d = document.querySelectorAll("
                                     "'iframe.reader-frame')[%1].contentDocument; "
                                     "d.getSelection().selectAllChildren(d.getElementById('%2'));"
                                     " return true; })()")
                                 .arg(target["frame"].toInt())
                                 .arg(target["id"].toString()))
                        .toBool());
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const QJsonObject &event : events) {
                    if (event["event"] == "selection.changed" &&
                        event["value"]["clipboardText"] == text)
                        return true;
                }
                return false;
            },
            10000));
        command("selection.highlight", {{"category", "Greens"}, {"note", ""}});
        const QJsonObject listed = command("annotations.list", {{"offset", 0}, {"limit", 10}});
        ASSERT_EQ(listed["total"], 1);
        EXPECT_EQ(listed["annotations"][0]["exactText"], text);
        EXPECT_TRUE(waitUntil([&] { return evaluate(kRightHalf)["boxes"].toInt() > 0; }, 10000))
            << "the highlight is not drawn on the right page";
        awaitTask(bridge->close(), e2e::kPageMs);
        awaitTask(bridge->open(libraryItem), e2e::kPageMs);
        EXPECT_TRUE(waitUntil([&] { return evaluate(kRightHalf)["boxes"].toInt() > 0; }, 10000))
            << "the highlight is not drawn again on the right page";
        EXPECT_EQ(page(), placed);
        awaitTask(bridge->close(), e2e::kPageMs);
    }
}

// Fixed-layout books made wrong open at once and keep every page in the view: viewports of 0 by
// 0, of 100000 by 100000, negative, unreadable or missing, among thousands of pages.
TEST_F(ReaderEpub3Test, HostileFixedLayoutBooksOpenAndKeepTheirPagesInTheView)
{
    const char *const viewports[] = {"width=0, height=0",
                                     "width=100000, height=100000",
                                     "width=-500, height=-300",
                                     "width=device-width",
                                     "",
                                     "width=1e400, height=NaN"};
    std::vector<e2e::ManifestItem> items;
    std::vector<std::string> spine;
    for (std::size_t i = 0; i < std::size(viewports); ++i) {
        const std::string id = std::string("h").append(std::to_string(i));
        items.push_back(
            {id, id + ".xhtml", "application/xhtml+xml",
             fixedPage(viewports[i], "<p id=\"hostile\">Hostile " + std::to_string(i) + "</p>")});
        spine.push_back(id);
    }
    constexpr int kPages = 2000;
    for (int i = 0; i < kPages; ++i) {
        const std::string id = std::string("p").append(std::to_string(i));
        items.push_back(
            {id, id + ".xhtml", "application/xhtml+xml",
             fixedPage("width=600, height=800", "<p>Page " + std::to_string(i) + "</p>")});
        spine.push_back(id);
    }
    const QJsonObject opened = importAndOpen(
        "hostile-fixed.epub",
        e2e::packagedEpub(items, spine,
                          "<li><a href=\"h0.xhtml\">Start</a></li><li><a href=\"p1999.xhtml\">"
                          "Last</a></li>",
                          kSinglePages));
    const int total = static_cast<int>(std::size(viewports)) + kPages;
    EXPECT_EQ(opened["book"].toObject()["pageCount"].toInt(), total);
    for (std::size_t i = 0; i < std::size(viewports); ++i) {
        SCOPED_TRACE(viewports[i]);
        ASSERT_TRUE(waitUntil(
            [&] {
                return inShown("d.getElementById('hostile')?.textContent").toString() ==
                       QString("Hostile %1").arg(i);
            },
            e2e::kPageMs));
        const QJsonObject box = frameBox();
        EXPECT_GT(box["width"].toDouble(), 100);
        EXPECT_LE(box["right"].toDouble(), box["stageRight"].toDouble() + 1);
        EXPECT_LE(box["bottom"].toDouble(), box["stageBottom"].toDouble() + 1);
        turn("next");
    }
    const QJsonArray contents = opened["book"].toObject()["tableOfContents"].toArray();
    command("navigation.chapter", {{"targetId", contents.last()["id"]}});
    ASSERT_TRUE(fixedPageShown(0.75));
    EXPECT_EQ(shownText().trimmed(), "Page 1999");
    EXPECT_EQ(page(), total);
}

} // namespace
