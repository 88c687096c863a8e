#include "path_bytes.h"
#include "resolved_path.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <random>

namespace {

// Names as a system may hold them: any bytes but NUL and "/".
QByteArray randomName(std::mt19937 &random)
{
    std::uniform_int_distribution<int> length(1, 24);
    std::uniform_int_distribution<int> byte(1, 255);
    QByteArray name;
    for (int count = length(random); name.size() < count;) {
        const char next = static_cast<char>(byte(random));
        if (next != '/')
            name.append(next);
    }
    return name;
}

TEST(PathBytes, AnyBytesComeBackAsTheyWere)
{
    std::mt19937 random(20261217);
    for (int round = 0; round < 5000; ++round) {
        const QByteArray name = randomName(random);
        const QString text = pathbytes::text(name);
        EXPECT_EQ(pathbytes::bytes(text), name) << name.toHex().toStdString();
        const QString path = QStringLiteral("/shelf/") + text;
        EXPECT_EQ(fileUrlPath(fileUrlText(path)), path) << name.toHex().toStdString();
    }
}

TEST(PathBytes, Utf8NamesStayTheTextTheyWere)
{
    const std::vector<QByteArray> names = {
        "plain.epub",
        "caf\xC3\xA9.epub",
        "caf%E9.epub",
        "\xEF\xBF\xBD.txt",
        "\xE6\x9B\xB8.md",
        "\xF0\x9F\x93\xA9 mail.pdf",
        "a #?[]!$&'()*+,;=:@~.epub",
    };
    for (const QByteArray &name : names) {
        const QString text = pathbytes::text(name);
        EXPECT_EQ(text, QString::fromUtf8(name)) << name.toStdString();
        EXPECT_TRUE(pathbytes::isUtf8(text)) << name.toStdString();
        EXPECT_EQ(pathbytes::shown(text), text) << name.toStdString();
        const QString path = QStringLiteral("/shelf/") + text;
        EXPECT_EQ(fileUrlText(path), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }
    // A character whose second half lies where carried bytes do is still that character.
    const QString mail = QStringLiteral("\U0001F4E9");
    EXPECT_TRUE(pathbytes::isUtf8(mail));
    EXPECT_EQ(pathbytes::bytes(mail), QByteArray("\xF0\x9F\x93\xA9"));
}

TEST(PathBytes, BytesThatAreNoUtf8AreCarriedAndShownAsReplacements)
{
    struct Case
    {
        QByteArray name;
        QString shown;
        QString url; // of "/shelf/" + name
    };
    const std::vector<Case> cases = {
        {"caf\xE9.epub", QStringLiteral("caf\uFFFD.epub"), "file:///shelf/caf%E9.epub"},
        {"\xFF", QStringLiteral("\uFFFD"), "file:///shelf/%FF"},
        {"\xC0\xAF", QStringLiteral("\uFFFD\uFFFD"), "file:///shelf/%C0%AF"}, // overlong "/"
        {"\xED\xA0\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD"), "file:///shelf/%ED%A0%80"},
        {"\xF4\x90\x80\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD"),
         "file:///shelf/%F4%90%80%80"},
        {"\xE2\x82 %", QStringLiteral("\uFFFD\uFFFD %"), "file:///shelf/%E2%82%20%25"},
        {"\xC3\xA9\xE9", QStringLiteral("\u00E9\uFFFD"), "file:///shelf/%C3%A9%E9"},
    };
    for (const Case &item : cases) {
        const QString text = pathbytes::text(item.name);
        EXPECT_FALSE(pathbytes::isUtf8(text)) << item.name.toHex().toStdString();
        EXPECT_EQ(pathbytes::shown(text), item.shown) << item.name.toHex().toStdString();
        EXPECT_EQ(fileUrlText(QStringLiteral("/shelf/") + text), item.url);
        EXPECT_EQ(fileUrlPath(item.url), QStringLiteral("/shelf/") + text);
    }
}

TEST(PathBytes, FileAddressesDecodeToTheirPaths)
{
    struct Case
    {
        QString url;
        std::optional<QString> path;
    };
    const std::vector<Case> cases = {
        {"file:///a%20b/c%C3%A9", QStringLiteral("/a b/c\u00E9")},
        {"file://localhost/x", QStringLiteral("/x")},
        {"file:///a/%25E9", QStringLiteral("/a/%E9")},
        {"file:///a%00b", std::nullopt},
        {"file://example.org/a", std::nullopt},
        {"http://localhost/a", std::nullopt},
    };
    for (const Case &item : cases)
        EXPECT_EQ(fileUrlPath(item.url), item.path) << item.url.toStdString();
}

} // namespace
