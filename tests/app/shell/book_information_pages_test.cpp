#include "library/book_cover_thumbnail.h"
#include "library/book_information_editor.h"
#include "library/book_information_page.h"
#include "screens_fixture.h"
#include "shell/halvo_dialog_page.h"
#include "ui/text_scale.h"

#include <QBuffer>
#include <QCalendarWidget>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using testsupport::argsOf;
using testsupport::bookRecord;
using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QImage picture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    for (int y = 0; y < size.height(); y += 7)
        for (int x = 0; x < size.width(); x += 5)
            image.setPixelColor(x, y, QColor(x % 256, y % 256, (x * y) % 256));
    return image;
}

class BookPagesTest : public ScreensTest
{
protected:
    BookPagesTest()
    {
        transport->respond("app.library", QJsonObject{{"items", QJsonArray{}}});
        transport->respond("app.book.edit", QJsonObject{});
        transport->respond("app.book.read", QJsonObject{});
    }

    void click(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    // True once no page named `name` is left; a closed page goes on a later turn.
    bool closed(const QString &name)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return find(name) == nullptr;
    }

    QStringList overlaysNow()
    {
        drainEvents();
        return controller->current().overlays;
    }

    void stack(const QStringList &overlays)
    {
        for (qsizetype n = 1; n <= overlays.size(); ++n)
            showOverlays(overlays.mid(0, n));
    }

    library::BookInformationEditor *openEditor(const QJsonObject &book)
    {
        controller->bookInformation = book;
        stack({"book-info", "book-edit"});
        return visible<library::BookInformationEditor>("book-edit");
    }

    void type(int index, const QString &text)
    {
        QWidget *field = visible(QStringLiteral("book-information-field-%1").arg(index));
        EXPECT_TRUE(field);
        if (auto *line = qobject_cast<QLineEdit *>(field)) {
            line->selectAll();
            QTest::keyClick(line, Qt::Key_Backspace);
            QTest::keyClicks(line, text);
        } else if (auto *edit = qobject_cast<QPlainTextEdit *>(field)) {
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, text);
        }
    }

    QString fieldError(int index)
    {
        auto *label = find<QLabel>(QStringLiteral("book-information-field-%1-error").arg(index));
        return label && !label->isHidden() ? label->text() : QString();
    }

    // Chooses `path` in the cover dialog, as a user does, and waits until it closed.
    void chooseCover(const QString &path)
    {
        click(visible<QPushButton>("book-change-cover"));
        auto *dialog = find<QFileDialog>("book-cover-dialog");
        ASSERT_TRUE(dialog);
        auto *save = visible<QPushButton>("book-save-changes");
        // While the cover is chosen the save button waits.
        EXPECT_EQ(save->text(), "Saving…");
        EXPECT_FALSE(save->isEnabled());
        QPointer<QFileDialog> open(dialog);
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
        ASSERT_TRUE(waitUntil([&] { return !open; }));
        drainEvents();
    }

    void screenshot(const QString &name)
    {
        const QString folder = QStringLiteral(TESSIK_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(app->grab().save(path)) << path.toStdString();
    }

    QTemporaryDir files;
};

TEST(BookEditorRules, FieldsFollowTheTitleAndDateRules)
{
    struct Case
    {
        int index;
        QString text;
        QString error;
    };
    const Case cases[] = {
        {0, "   ", "Enter a title"},
        {0, "", "Enter a title"},
        {0, " A title ", ""},
        {1, "", ""},
        {1, "   ", ""},
        {2, "2023-02-30", "Use YYYY-MM-DD"},
        {2, "2023-2-3", "Use YYYY-MM-DD"},
        {2, "0000-01-01", "Use YYYY-MM-DD"},
        {3, "2023-02-03x", "Use YYYY-MM-DD"},
        {3, "2023-13-01", "Use YYYY-MM-DD"},
        {3, "２０２３-02-03", "Use YYYY-MM-DD"},
        {2, "2024-02-29", ""},
        {2, "2023-02-29", "Use YYYY-MM-DD"},
        {3, " 0001-01-01 ", ""},
        {3, "9999-12-31", ""},
        {2, "", ""},
        {2, "  ", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(library::BookInformationEditor::fieldError(c.index, c.text).value_or(QString()),
                  c.error)
            << c.index << " " << c.text.toStdString();
    }
}

TEST_F(BookPagesTest, EditorRefusesBadFieldsAndSendsTrimmedValues)
{
    mount();
    struct Case
    {
        const char *what;
        QStringList typed; // title, authors, started, completed
        QStringList errors;
        std::optional<QJsonObject> sent;
    };
    const Case cases[] = {
        {"title of spaces", {"   ", "A", "", ""}, {"Enter a title", "", "", ""}, std::nullopt},
        {"day that does not exist",
         {"T", "A", "2023-02-30", ""},
         {"", "", "Use YYYY-MM-DD", ""},
         std::nullopt},
        {"short date", {"T", "A", "", "2023-2-3"}, {"", "", "", "Use YYYY-MM-DD"}, std::nullopt},
        {"year zero", {"T", "A", "0000-01-01", ""}, {"", "", "Use YYYY-MM-DD", ""}, std::nullopt},
        {"leap day, empty authors and date",
         {"  New <b>title</b> ", "", "2024-02-29", ""},
         {"", "", "", ""},
         QJsonObject{{"bookId", "b1"},
                     {"title", "New <b>title</b>"},
                     {"author", ""},
                     {"dateStarted", "2024-02-29"},
                     {"dateCompleted", QJsonValue::Null}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(openEditor(bookRecord("b1", {{"author", "Old"}})));
        for (int index = 0; index < 4; ++index)
            type(index, c.typed[index]);
        const int before = transport->count("app.book.edit");
        click(visible<QPushButton>("book-save-changes"));
        if (c.sent) {
            ASSERT_TRUE(waitUntil([&] { return overlaysNow() == QStringList{"book-info"}; }));
            EXPECT_EQ(argsOf(transport->last("app.book.edit")), *c.sent);
            EXPECT_EQ(controller->bookInformation->value("title"), "New <b>title</b>");
            // The page shows the new title as it is.
            auto *title = visible<QLabel>("book-info-book-title");
            ASSERT_TRUE(waitUntil([&] {
                title = visible<QLabel>("book-info-book-title");
                return title && title->text() == "New <b>title</b>";
            }));
            EXPECT_EQ(title->textFormat(), Qt::PlainText);
            continue;
        }
        drainEvents();
        for (int index = 0; index < 4; ++index)
            EXPECT_EQ(fieldError(index), c.errors[index]) << index;
        EXPECT_EQ(transport->count("app.book.edit"), before);
        // Leaving with changes asks first; discarding closes the editor.
        run(controller->back());
        ASSERT_TRUE(waitUntil([&] {
            return overlaysNow() ==
                   QStringList({"book-info", "book-edit", "discard-book-information"});
        }));
        ASSERT_TRUE(waitUntil([&] { return visible<QPushButton>("discard-confirm"); }));
        click(visible<QPushButton>("discard-confirm"));
        ASSERT_TRUE(waitUntil([&] { return overlaysNow() == QStringList{"book-info"}; }));
        ASSERT_TRUE(waitUntil([&] { return closed("book-edit"); }));
    }
}

TEST_F(BookPagesTest, RestoringTheSavedTextMakesTheDraftCleanAgain)
{
    mount();
    auto *editor = openEditor(bookRecord("b1", {{"dateStarted", "2020-01-05"}}));
    ASSERT_TRUE(editor);
    EXPECT_FALSE(controller->bookInformationDirty());
    type(0, "Changed");
    EXPECT_TRUE(controller->bookInformationDirty());
    type(0, "Book b1");
    type(2, "2020-01-05");
    EXPECT_FALSE(controller->bookInformationDirty());
    run(controller->back());
    EXPECT_EQ(overlaysNow(), QStringList{"book-info"});
    // The closed editor takes its dirty test back.
    EXPECT_TRUE(
        waitUntil([&] { return closed("book-edit") && !controller->bookInformationDirty; }));
}

TEST_F(BookPagesTest, ANewRecordReachesUntouchedDatesOnly)
{
    mount();
    auto *editor = openEditor(
        bookRecord("b1", {{"dateStarted", "2020-01-05"}, {"dateCompleted", "2020-02-01"}}));
    ASSERT_TRUE(editor);
    type(3, "2021-03-03");
    controller->bookInformation =
        bookRecord("b1", {{"dateStarted", "2019-09-09"}, {"dateCompleted", "2019-10-10"}});
    emit controller->changed();
    drainEvents();
    EXPECT_EQ(editor->text(2), "2019-09-09");
    EXPECT_EQ(editor->text(3), "2021-03-03");
    EXPECT_TRUE(editor->dirty());
    type(3, "2020-02-01");
    // The untouched date took the new value as its saved one; the typed one kept its own.
    EXPECT_FALSE(editor->dirty());
}

TEST_F(BookPagesTest, LargeTextWidensTheHeaderSlotsAndStacksTheEditorsDates)
{
    // The slots are 14-point text's scaled size × 64 / 14, from 64 to 112; the dates stand side
    // by side while 14-point text scales to at most 16.
    struct Case
    {
        const char *name;
        qreal scale;
        int slot;
        bool datesSideBySide;
    };
    const Case cases[] = {
        {"the default", 1.0, 64, true},        {"14 scaled to 15.96", 1.14, 73, true},
        {"14 scaled to 16.8", 1.2, 77, false}, {"twice", 2.0, 112, false},
        {"thrice", 3.0, 112, false},
    };
    mount();
    ASSERT_TRUE(openEditor(bookRecord("b1", {})));
    for (const Case &c : cases) {
        shell::setTextScale(app.get(), c.scale);
        drainEvents();
        QWidget *cancel = visible("book-information-cancel");
        ASSERT_TRUE(cancel) << c.name;
        EXPECT_EQ(cancel->parentWidget()->width(), c.slot) << c.name;
        QWidget *started = visible("book-information-field-2");
        QWidget *completed = visible("book-information-field-3");
        ASSERT_TRUE(started && completed) << c.name;
        const int startedTop = started->mapTo(app.get(), QPoint()).y();
        const int completedTop = completed->mapTo(app.get(), QPoint()).y();
        EXPECT_EQ(startedTop == completedTop, c.datesSideBySide) << c.name;
    }
}

TEST_F(BookPagesTest, CalendarFillsAnEditorDateWithoutSaving)
{
    mount();
    auto *editor = openEditor(bookRecord("b1", {{"dateCompleted", "2022-05-17"}}));
    ASSERT_TRUE(editor);
    click(visible("book-information-field-3-choose"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow().endsWith("book-date"); }));
    auto *calendar = visible<QCalendarWidget>("book-date-calendar");
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->selectedDate(), QDate(2022, 5, 17));
    screenshot("book-date-calendar.png");
    calendar->setSelectedDate(QDate(2022, 5, 20));
    QTest::keyClick(calendar->findChild<QTableView *>(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return overlaysNow().endsWith("book-edit"); }));
    EXPECT_EQ(editor->text(3), "2022-05-20");
    EXPECT_EQ(transport->count("app.book.edit"), 0);
    click(visible("book-information-field-2-choose"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow().endsWith("book-date"); }));
    click(visible<QPushButton>("book-date-clear"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow().endsWith("book-edit"); }));
    EXPECT_EQ(editor->text(2), "");
}

TEST_F(BookPagesTest, BadCoversKeepThePreviousCoverAndGoodOnesAreSentAsPng)
{
    mount();
    auto write = [&](const QString &name, const QByteArray &bytes) {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    const QByteArray jpeg = encoded(picture({900, 1500}), "JPEG");
    const QString good = write("first.png", encoded(picture({120, 180}), "PNG"));
    struct Bad
    {
        const char *what;
        QString path;
    };
    QFile big(files.filePath("big.png"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(10'000'001));
    big.close();
    const Bad bad[] = {
        {"10,000,001 bytes", big.fileName()},
        {"truncated JPEG", write("cut.jpg", jpeg.left(jpeg.size() / 2))},
        {"text named .png", write("notes.png", "This is not an image.\n")},
    };
    auto *editor = openEditor(bookRecord("b1"));
    ASSERT_TRUE(editor);
    chooseCover(good);
    EXPECT_TRUE(editor->dirty());
    for (const Bad &c : bad) {
        SCOPED_TRACE(c.what);
        chooseCover(c.path);
        auto *error = visible<QLabel>("book-edit-error");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text(), "Choose a PNG, JPEG or WebP image under 10 MB.");
    }
    click(visible<QPushButton>("book-save-changes"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow() == QStringList{"book-info"}; }));
    // The cover sent is the first, good one.
    const QString sent = argsOf(transport->last("app.book.edit"))["cover"].toString();
    ASSERT_TRUE(sent.startsWith(library::kCoverValuePrefix));
    const QImage image = QImage::fromData(
        QByteArray::fromBase64(sent.mid(QString(library::kCoverValuePrefix).size()).toLatin1()),
        "PNG");
    EXPECT_EQ(image.size(), QSize(120, 180));
    EXPECT_EQ(controller->bookInformation->value("coverUrl").toString(), sent);
}

TEST_F(BookPagesTest, PngJpegAndWebpCoversFitTheLimits)
{
    mount();
    struct Case
    {
        const char *format;
        QSize size;
        QSize sent;
    };
    const Case cases[] = {
        {"PNG", {400, 600}, {400, 600}},
        {"JPEG", {1536, 2304}, {768, 1152}},
        {"WEBP", {2000, 1000}, {768, 384}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const QString path = files.filePath(QStringLiteral("cover.") + QString(c.format).toLower());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encoded(picture(c.size), c.format));
        file.close();
        ASSERT_TRUE(openEditor(bookRecord("b1")));
        chooseCover(path);
        // Saving with only a new cover sends all four texts too.
        click(visible<QPushButton>("book-save-changes"));
        ASSERT_TRUE(waitUntil([&] { return overlaysNow() == QStringList{"book-info"}; }));
        const QJsonObject args = argsOf(transport->last("app.book.edit"));
        EXPECT_EQ(args["title"], "Book b1");
        EXPECT_EQ(args["author"], "");
        EXPECT_TRUE(args.contains("dateStarted") && args.contains("dateCompleted"));
        const QString sent = args["cover"].toString();
        EXPECT_LE(sent.size(), library::kMaxCoverValueChars);
        const QImage image = QImage::fromData(
            QByteArray::fromBase64(sent.mid(QString(library::kCoverValuePrefix).size()).toLatin1()),
            "PNG");
        EXPECT_EQ(image.size(), c.sent);
        showOverlays({});
    }
}

TEST_F(BookPagesTest, InformationPageShowsTheReadingStateButtons)
{
    mount();
    struct Case
    {
        double progress;
        const char *state;
        bool read;
        bool unread;
    };
    const Case cases[] = {
        {0, "UNREAD", true, false},
        {50, "READING", true, true},
        {100, "READ", false, true},
        {140, "READ", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.progress);
        controller->bookInformation = bookRecord("b1", {{"progress", c.progress}});
        showOverlays({"book-info"});
        ASSERT_TRUE(visible<QLabel>("book-info-state"));
        EXPECT_EQ(visible<QLabel>("book-info-state")->text(), c.state);
        EXPECT_EQ(visible("book-info-mark-read") != nullptr, c.read);
        EXPECT_EQ(visible("book-info-mark-unread") != nullptr, c.unread);
    }
    controller->bookInformation = bookRecord("b1", {{"author", "Dado Dedizi"},
                                                    {"pageCount", 312},
                                                    {"annotationCount", 4},
                                                    {"progress", 30},
                                                    {"dateStarted", "2024-03-01"}});
    showOverlays({"book-info"});
    EXPECT_EQ(visible<QLabel>("book-info-counts")->text(), "312 pages   ·   4 highlights");
    EXPECT_EQ(visible<QLabel>("book-info-dateCompleted-value")->text(), "Not set");
    screenshot("book-information.png");
    showOverlays({"book-info", "book-edit"});
    screenshot("book-information-editor.png");
}

TEST_F(BookPagesTest, MarkingReadShowsTheBookReadEvenWhenTheListHidesIt)
{
    mount();
    controller->bookInformation = bookRecord("b1", {{"progress", 20}});
    showOverlays({"book-info"});
    click(visible<QPushButton>("book-info-mark-read"));
    ASSERT_TRUE(waitUntil([&] {
        return visible<QLabel>("book-info-state") &&
               visible<QLabel>("book-info-state")->text() == "READ";
    }));
    EXPECT_EQ(argsOf(transport->last("app.book.read")),
              QJsonObject({{"bookId", "b1"}, {"read", true}}));
    EXPECT_EQ(controller->bookInformation->value("dateCompleted"),
              QDate::currentDate().toString(Qt::ISODate));
    // The reloaded page holds the book: its record wins.
    transport->respond("app.library",
                       QJsonObject{{"items", QJsonArray{bookRecord(
                                                 "b1", {{"progress", 0}, {"title", "Fresh"}})}}});
    click(visible<QPushButton>("book-info-mark-unread"));
    ASSERT_TRUE(waitUntil([&] { return controller->bookInformation->value("title") == "Fresh"; }));
    EXPECT_EQ(argsOf(transport->last("app.book.read")),
              QJsonObject({{"bookId", "b1"}, {"read", false}}));
}

TEST_F(BookPagesTest, InformationDatesSaveFromTheCalendar)
{
    mount();
    controller->bookInformation = bookRecord(
        "b1", {{"author", "A"}, {"dateStarted", "2024-03-01"}, {"dateCompleted", "someday"}});
    showOverlays({"book-info"});
    // A stored text that is no date is shown as stored and the calendar opens on today.
    EXPECT_EQ(visible<QLabel>("book-info-dateCompleted-value")->text(), "someday");
    click(visible("book-info-dateCompleted"));
    ASSERT_TRUE(waitUntil([&] { return visible<QCalendarWidget>("book-date-calendar"); }));
    EXPECT_EQ(visible<QCalendarWidget>("book-date-calendar")->selectedDate(), QDate::currentDate());
    run(controller->back());
    ASSERT_TRUE(waitUntil([&] { return closed("book-date-calendar"); }));

    // The date already stored sends nothing.
    ASSERT_TRUE(waitUntil([&] { return visible("book-info-dateStarted"); }));
    click(visible("book-info-dateStarted"));
    ASSERT_TRUE(waitUntil([&] { return visible<QCalendarWidget>("book-date-calendar"); }));
    QTest::keyClick(visible<QCalendarWidget>("book-date-calendar")->findChild<QTableView *>(),
                    Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return overlaysNow() == QStringList{"book-info"}; }));
    EXPECT_EQ(transport->count("app.book.edit"), 0);
    ASSERT_TRUE(waitUntil([&] { return closed("book-date-calendar"); }));

    // "Clear date" sends the key as none and the row then shows "Not set".
    click(visible("book-info-dateStarted"));
    ASSERT_TRUE(waitUntil([&] { return visible<QPushButton>("book-date-clear"); }));
    click(visible<QPushButton>("book-date-clear"));
    ASSERT_TRUE(waitUntil([&] { return transport->count("app.book.edit") == 1; }));
    EXPECT_EQ(argsOf(transport->last("app.book.edit")),
              QJsonObject({{"bookId", "b1"},
                           {"title", "Book b1"},
                           {"author", "A"},
                           {"dateStarted", QJsonValue::Null},
                           {"dateCompleted", "someday"}}));
    ASSERT_TRUE(waitUntil([&] {
        auto *value = visible<QLabel>("book-info-dateStarted-value");
        return value && value->text() == "Not set";
    }));
}

TEST_F(BookPagesTest, MissingFileSectionAndFolderCheckWithoutRescan)
{
    mount();
    controller->libraryItems = {bookRecord("b1", {{"title", "Back again"}})};
    controller->bookInformation = bookRecord("b1", {{"linked", QJsonObject{{"missing", true}}}});
    showOverlays({"book-info"});
    ASSERT_TRUE(visible<QLabel>("book-info-missing"));
    const int before = transport->types().size();
    click(visible<QPushButton>("book-info-check-folder"));
    ASSERT_TRUE(
        waitUntil([&] { return controller->bookInformation->value("title") == "Back again"; }));
    EXPECT_EQ(transport->types().size(), before);
    // Without an account there is no cloud section.
    EXPECT_EQ(visible("book-info-cloud-status"), nullptr);
}

} // namespace
