#include "reader/external_link_panel.h"
#include "reader/reader_options_panel.h"
#include "screens_fixture.h"
#include "shell/halvo_dialog_page.h"
#include "shell/halvo_panel.h"
#include "study/highlight_actions_panel.h"
#include "ui/reader_panel_surface.h"
#include "ui/tap_row.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

// A library page with nothing in it, as a filter that matches no book gives.
const QJsonObject kEmptyLibraryPage{{"items", QJsonArray{}},
                                    {"total", 0},
                                    {"offset", 0},
                                    {"libraryTotal", 3},
                                    {"capabilities", QJsonObject{}}};

const QJsonObject kHighlight{{"id", "h1"}, {"category", "Yellows"}, {"note", "kept"}};

class PanelsTest : public ScreensTest
{
protected:
    // A book open with the given reader state, and the application mounted over it.
    void read(const QJsonObject &state = {{"book", QJsonObject{{"format", "epub"}}}})
    {
        openReading("b1", state);
        mount();
    }

    shell::HalvoPanel *panel(int index, const QString &name) const
    {
        QWidget *page = this->page(shell::HalvoDialogPage::key(index, name));
        return page ? page->findChild<shell::HalvoPanel *>(name) : nullptr;
    }

    void click(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    // Opens the overlays one after another, as the screens do.
    void stack(const QStringList &overlays)
    {
        for (qsizetype n = 1; n <= overlays.size(); ++n)
            showOverlays(overlays.mid(0, n));
    }

    QStringList overlaysNow()
    {
        drainEvents();
        return controller->current().overlays;
    }
};

QStringList tapRowNames(QWidget *panel)
{
    QStringList names;
    for (auto *row : panel->findChildren<shell::TapRow *>())
        names.append(row->objectName());
    return names;
}

} // namespace

TEST_F(PanelsTest, ReaderToolsOfferTheVocabularyPackOnlyInAPersonalBuild)
{
    struct Case
    {
        const char *what;
        QJsonObject settings;
        QJsonValue statePersonal;
        QStringList rows;
    };
    const QStringList both{"reader-tools-settings", "reader-tools-vocabulary-pack"};
    const Case cases[] = {
        {"nothing said", {}, QJsonValue(), {"reader-tools-settings"}},
        {"settings say false",
         {{"personalBuild", false}},
         QJsonValue(false),
         {"reader-tools-settings"}},
        {"a text is not true",
         {{"personalBuild", "true"}},
         QJsonValue(),
         {"reader-tools-settings"}},
        {"app settings", {{"personalBuild", true}}, QJsonValue(), both},
        {"reader state", {}, QJsonValue(true), both},
    };
    read();
    const int base = controller->locationIndex;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        controller->appSettings = c.settings;
        QJsonObject state = controller->readerState;
        state.insert("personalBuild", c.statePersonal);
        controller->readerState = state;
        showOverlays({"reader-tools"});
        EXPECT_EQ(tapRowNames(panel(0, "reader-tools")), c.rows);
    }
    // Reader settings replaces the menu by the reader options.
    run(controller->_backTo(base));
    showOverlays({"reader-tools"});
    click(visible("reader-tools-settings"));
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList{"other"}; }));
}

TEST_F(PanelsTest, ReaderOptionsFollowTheBookAndBuildAndToggleTheirPreference)
{
    struct Case
    {
        const char *what;
        QString format;
        bool personal;
        bool volume;
        QStringList keys;
    };
    const Case cases[] = {
        {"EPUB",
         "epub",
         false,
         false,
         {"showReadingStatus", "hideMatchedVocabulary", "tapPageEdgesToNavigate",
          "removePublisherStyles"}},
        {"EPUB, personal build with volume keys",
         "epub",
         true,
         true,
         {"showReadingStatus", "hideMatchedVocabulary", "hideMatchedVocabularyPackTerms",
          "tapPageEdgesToNavigate", "turnPagesWithVolumeControls", "removePublisherStyles"}},
        {"PDF, personal build with volume keys",
         "pdf",
         true,
         true,
         {"hideMatchedVocabulary", "hideMatchedVocabularyPackTerms", "tapPageEdgesToNavigate",
          "turnPagesWithVolumeControls"}},
        {"PDF", "pdf", false, false, {"hideMatchedVocabulary", "tapPageEdgesToNavigate"}},
    };
    read();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        controller->appSettings = QJsonObject{{"personalBuild", c.personal}};
        controller->readerState = QJsonObject{{"book", QJsonObject{{"format", c.format}}},
                                              {"volumeControlsAvailable", c.volume}};
        QStringList keys;
        for (const auto &option : shell::ReaderOptionsPanel::shownOptions(*controller))
            keys.append(option.key);
        EXPECT_EQ(keys, c.keys);
    }

    // An absent preference is false; a row tap asks for the opposite, a box toggle for its value.
    const QJsonObject state{{"book", QJsonObject{{"format", "epub"}}},
                            {"preferences", QJsonObject{{"removePublisherStyles", true}}}};
    transport->respond("state.get", state);
    transport->respond("preferences.set", QJsonObject{});
    controller->readerState = state;
    controller->appSettings = {};
    showOverlays({"other"});
    EXPECT_EQ(tapRowNames(panel(0, "other")).size(), 4);
    // With room in the window the dialog is as tall as its rows: nothing needs scrolling.
    auto *options = visible<QScrollArea>("reader-options");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->verticalScrollBar()->maximum(), 0);
    auto *absent = visible<QCheckBox>("reader-option-check-showReadingStatus");
    auto *set = visible<QCheckBox>("reader-option-check-removePublisherStyles");
    ASSERT_TRUE(absent && set);
    EXPECT_FALSE(absent->isChecked());
    EXPECT_TRUE(set->isChecked());
    struct Tap
    {
        QString widget;
        QJsonObject sent;
    };
    const Tap taps[] = {
        {"reader-option-showReadingStatus", {{"showReadingStatus", true}}},
        {"reader-option-removePublisherStyles", {{"removePublisherStyles", false}}},
        {"reader-option-check-tapPageEdgesToNavigate", {{"tapPageEdgesToNavigate", true}}},
        {"reader-option-check-removePublisherStyles", {{"removePublisherStyles", false}}},
    };
    for (const Tap &tap : taps) {
        SCOPED_TRACE(tap.widget.toStdString());
        const int before = transport->count("preferences.set");
        QWidget *target = visible(tap.widget);
        ASSERT_TRUE(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(4, 4));
        ASSERT_TRUE(waitUntil([&] { return transport->count("preferences.set") == before + 1; }));
        EXPECT_EQ(argsOf(transport->last("preferences.set")),
                  QJsonObject({{"preferences", tap.sent}}));
        drainEvents();
    }
    EXPECT_EQ(overlays(), QStringList{"other"}) << "the options stay open";
}

TEST_F(PanelsTest, HighlightActionsCloseTheMenuAndOpenTheEditorOrTheConfirmation)
{
    read();
    struct Case
    {
        QString action;
        QStringList after;
    };
    const Case cases[] = {
        {"edit", {"annotate"}}, {"color", {"annotate"}}, {"delete", {"delete-highlight"}}};
    const int base = controller->locationIndex;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        controller->editingAnnotation = kHighlight;
        showOverlays({"highlight-actions"});
        click(visible("highlight-action-" + c.action));
        ASSERT_TRUE(waitUntil([&] { return overlaysNow() == c.after; }));
        EXPECT_EQ(controller->editingAnnotation, kHighlight);
        controller->annotationDraftDirty = nullptr;
        run(controller->_backTo(base, true));
    }

    // Without a highlight the menu only closes.
    controller->editingAnnotation.reset();
    showOverlays({"highlight-actions"});
    click(visible("highlight-action-edit"));
    ASSERT_TRUE(waitUntil([&] { return controller->locationIndex == base; }));
    EXPECT_EQ(overlaysNow(), QStringList{});
}

TEST_F(PanelsTest, HighlightActionAfterTheSessionChangedOnlyClosesTheMenu)
{
    read();
    const std::optional<QString> first = bridge->sessionId();
    // The menu belongs to an entry of another book: closing it reopens the first book, so the
    // reader session is a new one when the action would go on.
    app::HalvoLocation other;
    other.bookId = "b2";
    other.overlays = {"highlight-actions"};
    controller->editingAnnotation = kHighlight;
    controller->_push(other);
    drainEvents();
    const int opens = transport->count("open");
    run(shell::HighlightActionsPanel::act(*controller, QStringLiteral("edit")));
    EXPECT_GT(transport->count("open"), opens);
    EXPECT_NE(bridge->sessionId(), first);
    EXPECT_EQ(overlaysNow(), QStringList{});
    EXPECT_EQ(transport->count("annotation.editor.open"), 0);
}

TEST_F(PanelsTest, DeleteFailureKeepsTheConfirmationAndSuccessClosesItAndTheEditor)
{
    read();
    controller->editingAnnotation = kHighlight;
    // The editor holds a draft: its confirmation must not be asked for again.
    controller->annotationDraftDirty = [] { return true; };
    stack({"annotate", "delete-highlight"});

    transport->respondError("annotation.delete", "not-found", "The highlight is gone.");
    click(visible<QPushButton>("delete-highlight-confirm"));
    ASSERT_TRUE(waitUntil([&] { return controller->lastError.has_value(); }));
    drainEvents();
    EXPECT_EQ(overlays(), QStringList({"annotate", "delete-highlight"}));
    auto *error = visible<QLabel>("delete-highlight-error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "not-found: The highlight is gone.");
    // The dialog grows to show the line it gained.
    auto *page = qobject_cast<shell::HalvoDialogPage *>(
        this->page(shell::HalvoDialogPage::key(1, "delete-highlight")));
    ASSERT_TRUE(page && page->surface());
    QWidget *frame = page->surface()->frame();
    const QRect shown(error->mapTo(frame, QPoint(0, 0)), error->size());
    EXPECT_TRUE(frame->rect().contains(shown)) << "the error line is inside the dialog";
    EXPECT_EQ(argsOf(transport->last("annotation.delete")), QJsonObject({{"annotationId", "h1"}}));

    transport->respond("annotation.delete", QJsonObject{});
    const int lists = transport->count("annotations.list");
    click(visible<QPushButton>("delete-highlight-confirm"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow().isEmpty(); }));
    EXPECT_GT(transport->count("annotations.list"), lists) << "the highlights are reloaded";
    EXPECT_FALSE(controller->lastError);

    // Without a highlight (edited or selected) Delete does nothing; Cancel closes.
    controller->editingAnnotation.reset();
    showOverlays({"delete-highlight"});
    const int deletes = transport->count("annotation.delete");
    click(visible<QPushButton>("delete-highlight-confirm"));
    drainEvents();
    EXPECT_EQ(transport->count("annotation.delete"), deletes);
    EXPECT_EQ(overlays(), QStringList{"delete-highlight"});
    click(visible<QPushButton>("delete-highlight-cancel"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow().isEmpty(); }));
}

TEST_F(PanelsTest, DiscardConfirmationsKeepEditingOrDropBothPanels)
{
    struct Case
    {
        QStringList overlays;
        QString message;
    };
    const Case cases[] = {
        {{"annotate", "discard-highlight"},
         "Your unsaved note, color, and definition edits will be discarded."},
        {{"book-info", "book-edit", "discard-book-information"},
         "Your unsaved cover, book details and reading dates will be discarded."},
    };
    read();
    controller->bookInformation = testsupport::bookRecord("b1");
    controller->annotationDraftDirty = [] { return true; };
    controller->bookInformationDirty = [] { return true; };
    const int base = controller->locationIndex;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overlays.last().toStdString());
        stack(c.overlays);
        auto *message = visible<QLabel>("discard-message");
        ASSERT_TRUE(message);
        EXPECT_EQ(message->text(), c.message);

        click(visible<QPushButton>("discard-keep"));
        ASSERT_TRUE(
            waitUntil([&] { return overlaysNow() == c.overlays.mid(0, c.overlays.size() - 1); }));

        showOverlays(c.overlays);
        click(visible<QPushButton>("discard-confirm"));
        ASSERT_TRUE(
            waitUntil([&] { return overlaysNow() == c.overlays.mid(0, c.overlays.size() - 2); }));
        EXPECT_FALSE(controller->current().hasOverlay("discard-highlight"));
        EXPECT_FALSE(controller->current().hasOverlay("discard-book-information"));
        run(controller->_backTo(base, true, true));
    }
}

TEST_F(PanelsTest, ExternalLinkIsShownAsPlainTextAndOpenedThroughTheRuntime)
{
    struct Case
    {
        QJsonValue link;
        QString text;
    };
    const Case cases[] = {
        {"https://example.com/a?b=<i>c</i>", "https://example.com/a?b=<i>c</i>"},
        {QJsonObject{{"url", "mailto:a@example.com"}}, "mailto:a@example.com"},
        {QJsonObject{{"href", "https://example.com"}}, "https://example.com"},
        {QJsonObject{{"title", "x"}}, "{\"title\":\"x\"}"},
        {QJsonValue(3), ""},
        {QJsonValue(), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shell::ExternalLinkPanel::linkText(c.link), c.text);

    read();
    event("external-link.requested", QString("https://example.com/<b>x</b>"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow() == QStringList{"external-link"}; }));
    auto *text = visible<QLabel>("external-link-text");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "https://example.com/<b>x</b>");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);

    transport->respondError("ui.external.open", "native", "No browser.");
    click(visible<QPushButton>("external-link-open"));
    ASSERT_TRUE(waitUntil([&] { return controller->lastError.has_value(); }));
    EXPECT_EQ(overlaysNow(), QStringList{"external-link"}) << "a failure keeps it open";

    transport->respond("ui.external.open", QJsonObject{});
    click(visible<QPushButton>("external-link-open"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow().isEmpty(); }));
    EXPECT_EQ(argsOf(transport->last("ui.external.open")), QJsonObject{});
}

TEST_F(PanelsTest, NamesWithoutABuiltPanelKeepAnEmptyBody)
{
    read();
    for (const QString name : {"mystery-panel"}) {
        SCOPED_TRACE(name.toStdString());
        showOverlays({name});
        shell::HalvoPanel *body = panel(0, name);
        ASSERT_TRUE(body);
        // The generic dialog panel takes every name no other panel draws, and draws nothing.
        ASSERT_NE(body->content(), nullptr);
        EXPECT_TRUE(body->content()->findChildren<QWidget *>().isEmpty());
    }
    for (const QString name :
         {"reader-tools", "other", "settings", "font", "highlight-actions", "discard-highlight",
          "delete-highlight", "external-link", "toc", "search", "highlights",
          "playback-speed", "sleep-timer"}) {
        SCOPED_TRACE(name.toStdString());
        showOverlays({name});
        shell::HalvoPanel *body = panel(0, name);
        ASSERT_TRUE(body);
        EXPECT_NE(body->content(), nullptr);
    }
}

TEST_F(PanelsTest, LibrarySortMenuSortsFromTheFirstPageAndCloses)
{
    transport->respond("app.library", kEmptyLibraryPage);
    mount();
    controller->libraryPage = QJsonObject{{"offset", 120}};
    showOverlays({"library-sort"});
    QStringList rows = tapRowNames(panel(0, "library-sort"));
    EXPECT_EQ(rows, QStringList({"library-sort-most-recent", "library-sort-title-asc",
                                 "library-sort-title-desc", "library-sort-author-asc",
                                 "library-sort-author-desc"}));
    // The check marks the sort in force.
    auto *checked = visible("library-sort-check");
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->parentWidget()->objectName(), "library-sort-most-recent");

    click(visible("library-sort-author-desc"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow().isEmpty(); }));
    EXPECT_EQ(controller->librarySort, "author-desc");
    const QJsonObject sent = argsOf(transport->last("app.library"));
    EXPECT_EQ(sent["sort"], "author-desc");
    EXPECT_EQ(sent["offset"], 0);
}

TEST_F(PanelsTest, LibraryFilterMenuChoosesAStatusOrAudioAndStaysOpen)
{
    transport->respond("app.library", kEmptyLibraryPage);
    mount();
    struct Case
    {
        const char *what;
        QString status;
        bool audio;
        QStringList checkedBefore;
        QString tapped;
        QString statusAfter;
        bool audioAfter;
    };
    const Case cases[] = {
        {"audio unchecks All", "all", true, {"audio"}, "all", "all", false},
        {"All alone", "all", false, {"all"}, "read", "read", false},
        {"unchecking Read keeps it", "read", false, {"read"}, "read", "read", false},
        {"Unread with audio", "unread", true, {"unread", "audio"}, "audio", "unread", false},
        {"audio added", "read", false, {"read"}, "audio", "read", true},
    };
    showOverlays({"library-filter"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        controller->libraryReadingStatus = c.status;
        controller->libraryWithAudio = c.audio;
        emit controller->changed();
        drainEvents();
        QStringList checked;
        for (const char *key : {"all", "read", "unread", "audio"}) {
            auto *box = visible<QCheckBox>(QString("library-filter-check-") + key);
            ASSERT_TRUE(box);
            if (box->isChecked())
                checked.append(key);
        }
        EXPECT_EQ(checked, c.checkedBefore);
        const int before = transport->count("app.library");
        click(visible("library-filter-" + c.tapped));
        ASSERT_TRUE(waitUntil([&] { return transport->count("app.library") == before + 1; }));
        EXPECT_EQ(controller->libraryReadingStatus, c.statusAfter);
        EXPECT_EQ(controller->libraryWithAudio, c.audioAfter);
        const QJsonObject sent = argsOf(transport->last("app.library"));
        EXPECT_EQ(sent["readingStatus"], c.statusAfter);
        EXPECT_EQ(sent["withAudio"], c.audioAfter);
        EXPECT_EQ(sent["offset"], 0);
        EXPECT_EQ(overlaysNow(), QStringList{"library-filter"});
    }
}
