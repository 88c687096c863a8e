#include "native_harness.h"

#include <QDesktopServices>
#include <QUrl>

using namespace nativetest;

namespace {

// Stands in for the desktop's default applications.
class UrlSink : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

TEST(ReaderExternalLinks, OpensOnlyWebAndMailAddresses)
{
    UrlSink sink;
    for (const char *scheme : {"http", "https", "mailto"})
        QDesktopServices::setUrlHandler(scheme, &sink, "open");
    BridgeHarness h;

    const QString longUrl = QStringLiteral("https://example.org/");
    const QString exact = longUrl + QString(8192 - longUrl.size(), QLatin1Char('a'));
    // Combining marks join their base letter: 8,192 perceived characters, more code units.
    const QString combined =
        longUrl + QString(8192 - longUrl.size() - 1, QLatin1Char('a')) + QStringLiteral("e\u0301");
    struct Case
    {
        QString url;
        bool opens;
    };
    const std::vector<Case> cases{
        {"https://example.org/a?b=c", true},
        {"http://example.org", true},
        {"mailto:", true},
        {"mailto:someone@example.org", true},
        {exact, true},
        {combined, true},
        {exact + "a", false},
        {"HTTP://example.org", false},
        {"Https://example.org", false},
        {"https:///path", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org", false},
        {"javascript:alert(1)", false},
        {"example.org", false},
        {"https://exa mple.org", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.left(60).toStdString());
        const auto reply = h.call("ReaderExternalLinks", "open", {{"url", c.url}});
        if (c.opens)
            EXPECT_EQ(resultOf(reply), (QJsonObject{{"opened", true}}));
        else
            EXPECT_EQ(errorOf(reply).message, "Unsupported external URL.");
    }
    EXPECT_EQ(sink.opened.size(), 6);
    EXPECT_EQ(errorOf(h.call("ReaderExternalLinks", "open", {{"url", 5}})).message,
              "Unsupported external URL.");
    EXPECT_EQ(
        errorOf(h.call("ReaderExternalLinks", "show", {{"url", "https://example.org"}})).message,
        "Unsupported external URL.");

    // A handler that cannot take the address: the desktop declined it.
    QDesktopServices::setUrlHandler("mailto", &sink, "missingSlot");
    EXPECT_EQ(errorOf(h.call("ReaderExternalLinks", "open", {{"url", "mailto:a@example.org"}})),
              (channels::ChannelError{"native-reader", "No application can open this URL.",
                                      QJsonValue()}));
    for (const char *scheme : {"http", "https", "mailto"})
        QDesktopServices::unsetUrlHandler(scheme);
}

#include "external_links_test.moc"
