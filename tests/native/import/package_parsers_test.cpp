#include "container_parser.h"
#include "import_error.h"
#include "linked_document_parser.h"
#include "linked_metadata_parser.h"
#include "manifest_parser.h"
#include "media.h"
#include "media_signature.h"
#include "xml_parser.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

template<typename Parser> Parser parsed(Parser parser, const std::string &document)
{
    XmlParser::parse(document, parser);
    return parser;
}

TEST(XmlParserTest, RefusesMalformedDocumentsAndExternalEntities)
{
    ContainerParser parser;
    for (const std::string document :
         {"", "<a>", "<a></b>", "<a>\xFF</a>", "<a/><b/>", "<a>&undefined;</a>"}) {
        try {
            XmlParser::parse(document, parser);
            ADD_FAILURE() << document;
        } catch (const ImportError &error) {
            EXPECT_STREQ(error.what(), "EPUB contains malformed XML");
        }
    }
    // An external entity is never fetched: its text never reaches the delegate.
    QTemporaryDir dir;
    const std::string secret = dir.filePath("secret").toStdString();
    std::ofstream(secret) << "<rootfile full-path=\"leaked\"/>";
    ContainerParser external;
    XmlParser::run("<!DOCTYPE c [<!ENTITY x SYSTEM \"file://" + secret + "\">]><c>&x;</c>",
                   external);
    EXPECT_FALSE(external.rootPath);
}

TEST(XmlParserTest, DropsCdataText)
{
    LinkedMetadataParser parser =
        parsed(LinkedMetadataParser(), "<package><title><![CDATA[Hidden]]>Shown</title></package>");
    EXPECT_EQ(parser.title, "Shown");
}

TEST(ContainerParserTest, TakesTheFirstRootfileWithAPath)
{
    const auto parser =
        parsed(ContainerParser(), "<c:container xmlns:c=\"x\"><c:rootfile/>"
                                  "<c:rootfile full-path=\"A/p.opf\"/>"
                                  "<rootfile full-path=\"B/q.opf\"/></c:container>");
    EXPECT_EQ(parser.rootPath, "A/p.opf");
}

TEST(ManifestParserTest, ResolvesItemsAgainstThePackageFolder)
{
    const std::string manifest =
        "<package><manifest>"
        "<item href=\"Text/c1.xhtml?x=1#top\" media-type=\"application/xhtml+xml\"/>"
        "<item href=\"../../up2.jpg\" media-type=\"image/jpeg\"/>"
        "<item href=\"../root.jpg\" media-type=\"image/jpeg\"/>"
        "<item href=\"a+b%20c.png\" media-type=\" Image/PNG \n\"/>"
        "<item href=\"bad%zz.png\" media-type=\"image/png\"/>"
        "<item href=\"nul%00.png\" media-type=\"image/png\"/>"
        "<item href=\"data:image/png;base64,AAAA\" media-type=\"image/png\"/>"
        "<item href=\"/abs.png\" media-type=\"image/png\"/>"
        "<item href=\"x.png\" media-type=\"  \"/>"
        "<item href=\"y.png\"/>"
        "<opf:item href=\"dir\\z.png\" media-type=\"image/png\"/>"
        "<item href=\"?only\" media-type=\"image/png\"/>"
        "<item href=\"Text/c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "</manifest></package>";
    const auto parser = parsed(ManifestParser("OEBPS//content.opf"), manifest);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"OEBPS/Text/c1.xhtml", "application/xhtml+xml"},
        {"root.jpg", "image/jpeg"},
        {"OEBPS/a+b c.png", "image/png"},
        {"OEBPS/dir/z.png", "image/png"},
        {"OEBPS/only", "image/png"},
        {"OEBPS/Text/c1.xhtml", "application/xhtml+xml"},
    };
    ASSERT_EQ(parser.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(parser.items[i].path, expected[i].first);
        EXPECT_EQ(parser.items[i].mediaType, expected[i].second);
    }
    const auto atRoot =
        parsed(ManifestParser("content.opf"), "<item href=\"c.css\" media-type=\"text/css\"/>");
    ASSERT_EQ(atRoot.items.size(), 1U);
    EXPECT_EQ(atRoot.items[0].path, "c.css");
}

TEST(LinkedMetadataParserTest, ReadsMetadataManifestSpineAndGuide)
{
    const auto parser = parsed(LinkedMetadataParser(), R"(<package version="3.0"
        unique-identifier="uid"><metadata xmlns:dc="dc">
        <dc:identifier id="first">urn:first</dc:identifier>
        <dc:identifier id="uid"> urn:chosen </dc:identifier>
        <dc:title>   </dc:title><dc:title>Second <i>Title</i></dc:title><dc:title>Third</dc:title>
        <dc:creator>Ann</dc:creator><dc:creator> </dc:creator><dc:creator>Bo</dc:creator>
        <meta name="cover" content="cov"/>
        <meta property="schema:numberOfPages">320</meta>
        </metadata><manifest>
        <item id="cov" href="img/c.jpg" media-type="image/jpeg"/>
        <item id="MyCover" href="a.png" media-type="image/png"/>
        <item id="x" href="cover.png" media-type="Image/png"/>
        <item id="nav" href="nav.xhtml" properties="scripted  nav"
              media-type="application/xhtml+xml"/>
        <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
        <item id="ci" href="ci.jpg" properties="cover-image" media-type="image/jpeg"/>
        <item id="s" href="s.mp3" media-type="audio/mpeg"/>
        <item id="cov" href="img/c2.jpg" media-type="image/jpeg"/>
        </manifest><spine><itemref idref="a"/><itemref idref="b" linear="no"/>
        <itemref idref="c" linear="No"/><itemref/></spine>
        <guide><reference type="cover" href="cover.xhtml"/></guide></package>)");
    EXPECT_EQ(parser.version, 3);
    EXPECT_EQ(parser.title, "Second Title");
    EXPECT_EQ(parser.author, "Ann, Bo");
    EXPECT_EQ(parser.identifier(), "urn:chosen");
    EXPECT_EQ(parser.coverId, "cov");
    EXPECT_EQ(parser.items.at("cov"), "img/c2.jpg");
    EXPECT_EQ(parser.coverHref, "ci.jpg");
    EXPECT_EQ(parser.coverImages, (std::vector<std::string>{"a.png"}));
    EXPECT_EQ(parser.navigation, (std::vector<std::string>{"nav.xhtml", "toc.ncx"}));
    EXPECT_EQ(parser.spine, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(parser.guideCover, "cover.xhtml");
    EXPECT_TRUE(parser.audio);
    EXPECT_EQ(parser.pageCount, 320);
}

TEST(LinkedMetadataParserTest, ChoosesIdentifiersAndPageCounts)
{
    const auto empty =
        parsed(LinkedMetadataParser(), "<package unique-identifier=\"none\"><identifier/>"
                                       "<identifier>urn:second</identifier></package>");
    EXPECT_EQ(empty.identifier(), std::nullopt);
    EXPECT_EQ(empty.version, 2);
    const auto first = parsed(LinkedMetadataParser(), "<package><identifier id=\"a\">urn:a"
                                                      "</identifier><identifier>b</identifier>"
                                                      "</package>");
    EXPECT_EQ(first.identifier(), "urn:a");

    const std::vector<std::pair<std::string, std::int64_t>> counts = {
        {R"(<meta name="schema:numberOfPages" content="320"/>)", 320},
        {R"(<meta name="pageCount" content="x12"/>)", 0},
        {R"(<meta name="page-count" content="-4"/>)", 0},
        {R"(<meta name="page-count" content="+7"/>)", 7},
        {R"(<meta name="page-count" content="99999999999999999999"/>)", 0},
        {R"(<meta name="pageCount" content="50"/><meta name="pageCount" content="20"/>)", 20},
        {R"(<meta name="pageCount" content="50"/><meta property="pageCount">90</meta>)", 90},
        {R"(<meta name="pageCount" content="50"/><meta property="pageCount">9</meta>)", 9},
        {R"(<meta property="page-count"> 1 2 </meta>)", 0},
    };
    for (const auto &[meta, expected] : counts) {
        EXPECT_EQ(parsed(LinkedMetadataParser(), "<package>" + meta + "</package>").pageCount,
                  expected)
            << meta;
    }
}

TEST(LinkedDocumentParserTest, CountsPageListsAndCollectsPictures)
{
    std::string ncx = "<ncx><pageList>";
    for (int i = 1; i <= 12; ++i) {
        ncx += "<pageTarget><navLabel><text>" + std::to_string(i * 20) +
               "</text></navLabel></pageTarget>";
    }
    ncx += "</pageList></ncx>";
    EXPECT_EQ(parsed(LinkedDocumentParser(), ncx).pageCount, 240);

    std::string roman = "<ncx><pageList>";
    for (int i = 0; i < 12; ++i) {
        roman += "<pageTarget><navLabel><text>x</text></navLabel></pageTarget>";
    }
    EXPECT_EQ(parsed(LinkedDocumentParser(), roman + "</pageList></ncx>").pageCount, 12);

    const auto nav = parsed(LinkedDocumentParser(),
                            R"(<html xmlns:xlink="x"><nav epub:type="toc" xmlns:epub="e"><a>900</a>
        </nav><nav role="doc-pagelist"><a value="400">iv</a><a>3</a></nav>
        <img src="c.jpg"/><img/><svg><image xlink:href="s.png"/><image href="h.png"/></svg>
        </html>)");
    EXPECT_EQ(nav.pageCount, 400);
    EXPECT_EQ(nav.images, (std::vector<std::string>{"c.jpg", "s.png", "h.png"}));
}

TEST(MediaTest, HoldsTheFixedSets)
{
    EXPECT_TRUE(Media::isInline("image/svg+xml"));
    EXPECT_TRUE(Media::isInline("application/x-dtbncx+xml"));
    EXPECT_FALSE(Media::isInline("text/css"));
    EXPECT_TRUE(Media::isImage("image/avif"));
    EXPECT_FALSE(Media::isImage("image/bmp"));
    EXPECT_TRUE(Media::isAudio("audio/mp4"));
    EXPECT_TRUE(Media::isAudio("audio/ogg; codecs=opus"));
    EXPECT_TRUE(Media::isAudio("audio/opus"));
    EXPECT_FALSE(Media::isAudio("audio/flac"));
    EXPECT_FALSE(Media::isAudio("audio/oggx"));
}

TEST(MediaSignatureTest, ChecksImagePrefixes)
{
    const std::string png("\x89PNG\r\n\x1A\n", 8);
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {png, "image/png", true},
        {png.substr(0, 7), "image/png", false},
        {"\xFF\xD8\xFF", "image/jpeg", true},
        {"\xFF\xD8\xFE", "image/jpeg", false},
        {"GIF87a", "image/gif", true},
        {"GIF89a!", "image/gif", true},
        {"GIF89", "image/gif", false},
        {"RIFF\x01\x02\x03\x04WEBP", "image/webp", true},
        {"RIFF\x01\x02\x03\x04WEB", "image/webp", false},
        {std::string("\0\0\0\x1C"
                     "ftypavif",
                     12),
         "image/avif", true},
        {std::string("\0\0\0\x1C"
                     "ftypavis",
                     12),
         "image/avif", true},
        {std::string("\0\0\0\x1C"
                     "ftypheic",
                     12),
         "image/avif", false},
        {std::string("\0\0\0\x1C"
                     "ftypavi",
                     11),
         "image/avif", false},
        {"<svg/>", "image/svg+xml", false},
        {png, "image/PNG", false},
    };
    for (const auto &[bytes, type, expected] : cases) {
        EXPECT_EQ(MediaSignature::validImage(bytes, type), expected) << type << " " << bytes;
    }
}

TEST(MediaSignatureTest, ChecksAudioHeads)
{
    QTemporaryDir dir;
    const auto check = [&](const std::string &bytes, const char *type) {
        const std::filesystem::path file = dir.filePath("a").toStdString();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return MediaSignature::validAudio(file, type);
    };
    const std::string brand = "ftypM4A ";
    EXPECT_TRUE(check(std::string("\0\0\0\x14", 4) + brand + "rest....", "audio/mp4"));
    EXPECT_TRUE(check(std::string("\0\0\0\0", 4) + brand, "audio/mp4"));
    EXPECT_FALSE(check(std::string("\0\0\0\x08", 4) + brand, "audio/mp4"));
    EXPECT_FALSE(check(std::string("\0\0\0\x40", 4) + brand, "audio/mp4"));
    EXPECT_FALSE(check(std::string("\0\0\0\0", 4) + "ftypM4A\x7F", "audio/mp4"));
    EXPECT_FALSE(check(std::string("\0\0\0\0", 4) + "ftyp", "audio/mp4"));

    const std::string tag = std::string("ID3\x04\0\0\0\0\x02\x01", 10);
    EXPECT_TRUE(check(tag + std::string(257, 'x') + "\xFF\xFB", "audio/mpeg"));
    EXPECT_FALSE(check(tag + std::string(256, 'x') + "\xFF\xFB", "audio/mpeg"));
    EXPECT_FALSE(check(std::string("ID3\x04\0\0\0\0\x80\x01", 10) + "\xFF\xFB", "audio/mpeg"));
    EXPECT_TRUE(check("\xFF\xFB", "audio/mpeg"));
    EXPECT_FALSE(check("\xFF\x1F", "audio/mpeg"));
    EXPECT_FALSE(check("\xFF", "audio/mpeg"));
    EXPECT_TRUE(check("OggS\0\x02", "audio/ogg; codecs=opus"));
    EXPECT_TRUE(check("OggS", "audio/opus"));
    EXPECT_FALSE(check("OggX", "audio/ogg"));
    EXPECT_FALSE(check("\xFF\xFB", "audio/ogg; codecs=opus"));
    EXPECT_THROW(MediaSignature::validAudio(dir.filePath("missing").toStdString(), "audio/mpeg"),
                 std::system_error);
}

} // namespace
