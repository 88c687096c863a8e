#pragma once

#include <QByteArray>
#include <QImage>

#include <string>
#include <vector>

// Books the end-to-end tests import, built in memory.
namespace e2e {

// The global the scripted chapter of journeyEpub() would set if book scripts ever ran.
inline constexpr const char *kScriptMarker = "__tessikChapterScriptRan";

// The file of `image` in `format` ("PNG", "JPG"), at `quality` (0-100; -1 for the format's own).
QByteArray pictureFile(const QImage &image, const char *format, int quality = -1);

// The PNG file of `image`.
QByteArray pngOf(const QImage &image);

// Prose long enough to fill several pages of an 800 × 600 view.
std::string prose(const std::string &opening, int paragraphs);

// Paragraphs of Persian prose, as a plain text book has them.
std::string persianText(int paragraphs);

// An XHTML chapter with its title as heading, linked to "style.css".
std::string chapter(const std::string &title, const std::string &body);

// "The Keeper of the Light" by Ada Marlow: a three-chapter EPUB 3 whose second chapter carries a
// script that would set kScriptMarker and a figure 120 × 80 pixels, which is also the cover.
// Without its spine, the book has nothing to read.
std::string journeyEpub(bool withSpine = true);

// A chapter of epubOf(): stored as OEBPS/<entry>, named by the package and the contents as
// `href` (a URL: an entry name with "%" or " " is written percent-encoded there).
struct EpubChapter
{
    std::string entry;
    std::string href;
    std::string title;
    std::string body; // XHTML
};

// An EPUB 3 with `chapters` in reading order and a contents page listing them. `title`, `author`
// and the chapter titles are written as XML text, so markup in them stays text.
std::string epubOf(const std::string &title, const std::string &author,
                   const std::vector<EpubChapter> &chapters);

// An EPUB by Ada Marlow of `parts` chapters "Part 1", "Part 2", …, each of `paragraphs`
// paragraphs of prose.
std::string partsEpub(const std::string &title, int parts, int paragraphs);

// A PDF with one page per line of text, its cross-reference table pointing at the real offsets.
// `info`: the entries of its document information dictionary ("/Title (…) /Author (…)"), none
// when empty.
std::string pdfDocument(const std::vector<std::string> &pageLines, const std::string &info = {});

// A PDF text string holding `utf8` (UTF-16 with its byte order mark, in hexadecimal).
std::string pdfTextString(const std::string &utf8);

// A reference manual as large documents are made: `pages` pages of small print (about 2.5 KB
// each, "Page N" in large type at the top), a page tree of nodes of ten, an outline of a chapter
// every 25 pages with a section every 5, each pointing at a named destination of a name tree.
std::string referenceManualPdf(int pages, const std::string &info = {});

// The global that the script in hostileFontPdf()'s font would set if it ever ran.
inline constexpr const char *kFontScriptMarker = "__tessikFontScriptRan";

// A PDF whose page first draws "Hostile" in an embedded Type 1 font whose FontMatrix carries a
// script (setting kFontScriptMarker and the document's title), as a clipping path, which makes
// pdf.js compile the glyphs' outlines; then "The page was drawn" in Helvetica. The font program
// has no matrix of its own, so pdf.js takes the font dictionary's. With eval allowed, this pinned
// pdf.js runs the script.
std::string hostileFontPdf();

// Japanese text in a font the file does not embed, through one of the predefined CJK encodings:
// pdf.js can only read it with that encoding's character map.
std::string japanesePdf();

// An XHTML document of `body`, with `head` added to its head.
std::string xhtmlPage(const std::string &body, const std::string &head = {});

// One manifest item of packagedEpub(): `path` below OEBPS/ ("../x" for x at the container's
// root), stored only when `content` is not empty; `attributes` are written into the item ("fallback=\"x\"", "properties=\"…\"").
// `href` is how the package names the item where that differs from `path` (percent-encoded).
struct ManifestItem
{
    std::string id;
    std::string path;
    std::string mediaType;
    std::string content;
    std::string attributes{};
    std::string href{};
};

// An EPUB 3 of `items` as publishers make them, read in the order of `spine` (idrefs, "id:no"
// for one outside the reading order, then after a space the itemref's properties), with `nav`
// as the contents' list items and `metadata` added to the package's (a dc:title or dc:language
// there replaces the default one); `package` and `spineAttributes` are written into the
// package's and the spine's elements.
std::string packagedEpub(const std::vector<ManifestItem> &items,
                         const std::vector<std::string> &spine, const std::string &nav,
                         const std::string &metadata = {}, const std::string &package = {},
                         const std::string &spineAttributes = {});

} // namespace e2e
