// Vocabulary in the real reader page: a pack imported through the open panel, its terms
// underlined over the right words of the drawn page, a tap on one asking for the vocabulary
// window, and "vocabulary.highlight" making that word the page's selection with the pack's
// meaning for the editor.
#include "await_task.h"
#include "core/reader_bridge.h"
#include "core/reader_bridge_exception.h"
#include "event_loop.h"
#include "reader_page_fixture.h"
#include "sample_books.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

const QString kShownFrame = QStringLiteral(
    "[...document.querySelectorAll('iframe.reader-frame')]"
    ".find((f) => f.style.visibility !== 'hidden')");

// The words drawn over each underline of the shown page, read from the caret at its left edge
// to the caret at its right edge, as a JSON list (the section's other pages lie outside the
// frame's view, where no caret is found).
const char *const kTextUnderUnderlines =
    "(() => { const frame = %1; const doc = frame.contentDocument;"
    " const width = frame.contentWindow.innerWidth;"
    " return JSON.stringify([...doc.querySelectorAll('.tessik-vocabulary')]"
    ".map((box) => box.getBoundingClientRect())"
    ".filter((r) => r.left >= 0 && r.right <= width).map((r) => {"
    " const y = r.top + r.height / 2;"
    " const from = doc.caretRangeFromPoint(r.left + 1, y);"
    " const to = doc.caretRangeFromPoint(r.right - 1, y);"
    " if (!from || !to) return '?'; const range = doc.createRange();"
    " range.setStart(from.startContainer, from.startOffset);"
    " range.setEnd(to.startContainer, to.startOffset); return range.toString(); })); })()";

// The middle of the first underline in the page's coordinates, {x, y}, or {} when none.
const char *const kFirstUnderline =
    "(() => { const frame = %1; const box = frame.contentDocument"
    ".querySelector('.tessik-vocabulary'); if (!box) return '{}';"
    " const f = frame.getBoundingClientRect(); const r = box.getBoundingClientRect();"
    " return JSON.stringify({ x: f.left + r.left + r.width / 2,"
    " y: f.top + r.top + r.height / 2 }); })()";

QJsonObject lastEvent(const QList<QJsonObject> &events, const QString &name)
{
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        if (it->value("event") == name)
            return *it;
    }
    return {};
}

class ReaderVocabularyTest : public e2e::ReaderPageFixture
{
protected:
    void SetUp() override
    {
        bridge = startPage();
        awaitTask(bridge->ready(), e2e::kPageMs);
    }
    void TearDown() override { awaitTask(bridge->dispose()); }

    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(home.path() + "/Files");
        const QString path = home.path() + "/Files/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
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
    QStringList underlined()
    {
        const QJsonArray words =
            QJsonDocument::fromJson(
                evaluate(QString(kTextUnderUnderlines).arg(kShownFrame)).toString().toUtf8())
                .array();
        QStringList list;
        for (const QJsonValue &word : words)
            list << word.toString().simplified();
        return list;
    }

    std::unique_ptr<app::ReaderBridge> bridge;
};

QByteArray packJson()
{
    const QJsonObject meaning{{"definition", "One who looks after a lighthouse."},
                              {"partOfSpeech", "noun"}};
    const QJsonArray entries{
        QJsonObject{{"id", "keeper-1"}, {"term", "keeper"}, {"definition", meaning}},
        QJsonObject{{"id", "stair-1"},
                    {"term", "winding stair"},
                    {"definition", QJsonObject{{"translation", "escalera de caracol"}}}}};
    return QJsonDocument(QJsonObject{{"format", "tessik-vocabulary-pack"},
                                     {"version", 1},
                                     {"bookName", "The Keeper"},
                                     {"revision", 2},
                                     {"entries", entries}})
        .toJson();
}

TEST_F(ReaderVocabularyTest, PackTermsAreUnderlinedTappedAndHighlightedWithTheirMeaning)
{
    const std::string book = e2e::epubOf(
        "The Keeper", "Ada Marlow",
        {{"one.xhtml", "one.xhtml", "The Stair",
          "<p>Words of the keeper&#8217;s log: beekeeper, keepers.</p>\n" +
              e2e::prose("The stair", 6)}});
    QDir().mkpath(home.path() + "/Books");
    QFile file(home.path() + "/Books/keeper.epub");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(book.data(), static_cast<qint64>(book.size()));
    file.close();
    panels.choices.push_back(file.fileName());
    const QJsonObject imported = command("import.pick");
    const QString bookId = imported["bookId"].toString();
    ASSERT_FALSE(bookId.isEmpty());
    awaitTask(bridge->open(QJsonObject{{"id", bookId}}), e2e::kPageMs);

    panels.choices.push_back(writeFile("keeper-pack.json", packJson()));
    const QJsonObject picked = command("app.pack.pick", {{"bookId", bookId}});
    ASSERT_TRUE(picked["token"].isString());
    const QJsonObject confirmed =
        command("app.pack.confirm", {{"bookId", bookId}, {"token", picked["token"]}});
    EXPECT_EQ(confirmed.value("pack")["bookName"], "The Keeper");
    EXPECT_EQ(confirmed["unchanged"], false);

    // Whole words only: "keeper" in "keeper's" (an apostrophe ends no word here, so it is
    // "keeper's"), "beekeeper" and "keepers" are no finds; "keeper" and the phrase are.
    QStringList words;
    ASSERT_TRUE(waitUntil(
        [&] {
            words = underlined();
            return words.size() >= 6;
        },
        e2e::kPageMs))
        << words.join(", ").toStdString();
    for (const QString &word : words)
        EXPECT_TRUE(word == "keeper" || word == "winding stair" || word == "winding" ||
                    word == "stair")
            << word.toStdString();
    EXPECT_TRUE(words.contains("keeper"));

    // A tap on an underline asks for the vocabulary window.
    const QJsonObject at = QJsonDocument::fromJson(
                               evaluate(QString(kFirstUnderline).arg(kShownFrame))
                                   .toString()
                                   .toUtf8())
                               .object();
    ASSERT_TRUE(at.contains("x"));
    QWidget *surface = bridge->transport().view()->focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton, {},
                      QPoint(qRound(at["x"].toDouble()), qRound(at["y"].toDouble())));
    QJsonObject lookup;
    ASSERT_TRUE(waitUntil(
        [&] {
            lookup = lastEvent(events, "vocabulary.requested")["value"].toObject();
            return !lookup.isEmpty();
        },
        e2e::kPageMs));
    EXPECT_EQ(contract.eventFaults(lastEvent(events, "vocabulary.requested")).join("; "), "");
    const QString term = lookup["term"].toString();
    const QJsonObject meaning = lookup.value("word")["packMeanings"][0].toObject();
    const QString entryId = meaning.value("source")["entryId"].toString();
    ASSERT_FALSE(entryId.isEmpty()) << QJsonDocument(lookup).toJson().toStdString();
    EXPECT_EQ(lookup.value("selection")["exactText"], term);

    // "Highlight in this book": the word becomes the page's selection, its meaning the editor's.
    command("vocabulary.highlight", {{"entryId", entryId}});
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonObject selected =
                lastEvent(events, "selection.changed")["value"].toObject();
            return selected.value("selection")["exactText"] == term;
        },
        e2e::kPageMs));
    const QJsonObject updated = lastEvent(events, "definition.updated")["value"].toObject();
    EXPECT_EQ(updated["text"], term);
    EXPECT_EQ(updated["definition"], meaning["definition"]);
    EXPECT_EQ(evaluate(QString("%1.contentWindow.getSelection().toString()").arg(kShownFrame))
                  .toString(),
              term);

    // Hidden by the reader, the underlines go; the highlights would stay.
    command("preferences.set",
            {{"preferences", QJsonObject{{"hideMatchedVocabularyPackTerms", true}}}});
    ASSERT_TRUE(waitUntil([&] { return underlined().isEmpty(); }, e2e::kPageMs));
}

} // namespace
