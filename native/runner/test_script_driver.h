#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;

namespace app {
class HalvoController;
}

// For end-to-end tests and the start-up benchmark only: with TESSIK_TEST_SCRIPT=<file> set, runs
// the file's steps against the running window the way a person would use it (wait for a widget,
// click it, answer the open panel, press keys, read the page) and prints one line per step,
// "tessik-test: ok|failed <step number> <milliseconds since armed> <step> | <detail>". A failed
// or timed-out step ends the program with status 1. Without the variable nothing is armed.
//
// Steps, one a line ("#" starts a comment; widget names are object names, "*" a wildcard):
//   ready                  start-up ended with the runtime ready
//   wait NAME / gone NAME  a widget is shown / no longer shown
//   seen NAME              a widget was shown at some time since the start; its texts then
//   keep NAME / same NAME  keep remembers the shown widget NAME; same says whether the shown
//                          NAME is still that widget ("same"), where a view built anew since
//                          fails the step
//   click NAME             clicks the widget once it is shown and enabled
//   file PATH              answers the open or save panel with PATH; a save panel's detail
//                          also gives the name it suggested ("PATH | suggested NAME")
//   books                  the library's book titles, once it is idle
//   covers                 every shown cover has its picture or its drawn stand-in
//   open TITLE             clicks the library cover or row of the book
//   page                   a book page is drawn; its text (or its PDF pages)
//   window WxH             resizes the window; once the open book is laid out that wide, the
//                          layout ("WIDTHxHEIGHTxPAGES", PAGES side by side)
//   spread                 both halves of the shown book frame are drawn with text; the dark
//                          pixels counted on each ("ink LEFT RIGHT")
//   state                  the open book's page, chapter and reading place
//   key KEYS [NAME]        presses keys ("PgDown", "Alt+Left") as the desktop delivers them:
//                          to the window's focus (or NAME, focused first), shortcuts included
//   turn KEYS [NAME]       presses keys and waits for the reading place to change
//   move KEYS [NAME]       as turn, but waits for the place's block id itself to change (a
//                          page count still being laid out in the background is no move)
//   key-until NAME KEYS    presses keys every half second until NAME is shown
//   tap-until NAME         taps the shown book page every half second until NAME is shown
//   type NAME TEXT         replaces the text of a text field (or of the line a composed field
//                          holds) by typing TEXT; the field's text
//                          (TEXT in double quotes is a JSON string: "  spaced  ")
//   paste NAME PATH        pastes the text of the file PATH over a text field's text with the
//                          keyboard, through the clipboard; how many characters the field holds
//   check NAME             toggles a shown, enabled check box as a click on it does; "checked"
//                          or "unchecked" afterwards
//   calendar NAME DATE     takes the day DATE ("YYYY-MM-DD") in a shown calendar
//   label NAME TEXT        a label shows a text containing TEXT; its whole text
//   label-seen NAME TEXT   the label named NAME (no wildcard) showed a text containing TEXT
//                          since the start, later than the showing this step last matched on
//                          NAME (a text shown twice is matched twice); it may have hidden or
//                          changed since, as the message bar and a job's status do; its whole
//                          text then
//   look                   the shown book frame: its typeface and whether that face is loaded,
//                          its first paragraph's face, the page's background pixel, whether
//                          the reading place is shown
//   relaid NAME KEY VALUE  clicks NAME and waits until the book is laid out anew with the
//                          preference KEY at VALUE (JSON); then as look
//   laid KEY PREFIX        waits until the book is laid out with the text preference KEY
//                          beginning with PREFIX, in a face that is loaded; then as look
//   property NAME PROP [VALUE]
//                          a widget's property once it has a value (VALUE, when given); that
//                          value (an icon: the size it draws at and the colour of its middle
//                          pixel)
//   tap-picture            taps the first picture of the book drawn on the page; its address
//   wheel NAME NOTCHES     turns the mouse wheel over the middle of a widget
//   drag NAME DX DY        drags with the left button from the middle of a widget
//   select PHRASE          drags the mouse across the first drawn place of PHRASE on the
//                          shown book page or a PDF page's text (matched across the book's
//                          inline markup); done when the window has the new selection, whose
//                          text it gives
//   chapter ID             waits until the open book shows the chapter ID; its state then
//   tap-page               taps the middle of the shown book page (shows or hides the controls)
//   tap-in-page SELECTOR   taps the middle of the first element drawn in the reader's page that
//                          the CSS selector finds (the runtime's own controls over a PDF); its
//                          text
//   tap-word WORD          taps the middle of the first drawn place of WORD on the shown book
//                          page, found as select finds a phrase
//   remove-book TITLE      removes the library's book TITLE with its reading data, as the
//                          library's remove dialog does, whatever the window shows (a removal
//                          made elsewhere meanwhile); its id
//   select-last-line       drags the mouse across the last line drawn on the shown book page
//   highlights COLOURS     waits until the shown book frame draws highlights in these colours
//                          ("#rrggbb, #rrggbb" in the order drawn, "none" for none)
//   within NAME            a shown widget's place in the window: "inside" or "outside", then
//                          "X,Y WxH of WxH" (the window's size)
//   clipboard              the text on the clipboard (fails when it holds none)
//   shown NAME             the texts a person sees in a shown widget, once it shows any: every
//                          label's, and every tool tip's as "tip: TEXT", markup laid out as Qt
//                          lays it out
//   narrated N             waits until narration has marked N words in all (the page counts
//                          each word mark it draws) and a word mark shows in the shown book
//                          frame; gives {"words", "word", "page", "chapterId"}
//   narrated-turn          waits until narration marks a word on another page than the one
//                          shown when the step began; then as narrated
//   bus-name NAME STATE    waits until NAME on the session bus is "owned" or "free"
//   overlay NAME           waits until NAME is the top overlay of the current place ("none":
//                          no overlay is open) and no move through the places is under way;
//                          the overlays open, bottom first
//   wait-file PATH         waits until the file PATH exists: a test that serves the program
//                          makes it once it is ready for the steps after; PATH
//   file-gone PATH         waits until nothing is at PATH; PATH
//   renewal-waiters N      waits until N uses of the account's token wait for the renewal
//                          under way (account mode); N
//   library-total N        waits until the shown library counts N books in all (its page's
//                          total); gives every count it showed since the start, in order
//   settled                the workspace's action started by the step before has ended (no
//                          load, no change under way); what the error banner says, if any.
//                          The first one after a `file` step has longer the larger that file:
//                          an import does work in proportion to the book's size
//   native-file PATH       asks the reader page's native-file route for the file at the
//                          absolute PATH, as the page asks for a book's file; "STATUS BYTES"
//   band TEXT              the shown AI conversation band's text contains TEXT; its whole
//                          text, lines joined by " | "
//   tap-band KEY           taps the middle of the shown AI band's enabled control whose
//                          "data-key" is KEY, through the window; its text
//   screenshot PATH        writes a picture of the window
//   resize W H             gives the window the size W × H, as the desktop does when the
//                          person drags its edge; the size it then has ("WxH")
//   quit                   closes the window (every script ends with it or with quit-key)
//   quit-key KEYS          presses keys that must end the program (fails when it goes on)
class TestScriptDriver : public QObject
{
    Q_OBJECT

public:
    // Arms the driver on `window` when the variable is set; the window owns it.
    static void arm(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TestScriptDriver(QWidget *window, QStringList steps);

    // A step's detail once it is done; a text starting with "!" is a failure.
    using Outcome = std::optional<QString>;

    QCoro::Task<> run();
    // Arguments by value: a coroutine outlives its caller's references.
    QCoro::Task<QString> perform(QString verb, QString argument);
    // The check a waiting step polls, or none for a step that does not wait.
    std::function<Outcome()> probeFor(const QString &verb, const QString &argument);
    // Asks `attempt` every `interval` until it gives the step's detail. When the step's time
    // runs out first the detail is "!timed out: " and what `waitingFor` says then, which may
    // name what was seen last. With `progress`, the step's time counts from the last change of
    // what it gives: a wait on long work that keeps moving does not run out.
    // `boundMs` is the step's time, when it is not the usual one.
    QCoro::Task<QString> polled(std::function<QCoro::Task<Outcome>()> attempt,
                                std::chrono::milliseconds interval,
                                std::function<QString()> waitingFor,
                                std::function<qint64()> progress = {},
                                std::optional<qint64> boundMs = std::nullopt);
    // Polls `probe` until it gives a detail or the step's time runs out ("!timed out: ...").
    QCoro::Task<QString> until(std::function<Outcome()> probe, QString waitingFor,
                               std::function<qint64()> progress = {},
                               std::optional<qint64> boundMs = std::nullopt);
    // The time of the `settled` step after a `file` step: the usual step's time and more for
    // each megabyte of the file handed over. Spent by the step that takes it.
    qint64 settleBoundMs();
    QCoro::Task<QString> pageShown();
    QCoro::Task<Outcome> drawnPage();
    // The window at "WxH", once the open book is laid out for its new width.
    QCoro::Task<QString> resizeWindow(QString argument);
    // Once both halves of the shown book frame are drawn with text ("ink LEFT RIGHT").
    QCoro::Task<QString> spreadShown();
    QCoro::Task<Outcome> inkedHalves();
    // placeOnly: only a new reading place counts, not page numbers still being estimated.
    QCoro::Task<QString> turn(QString argument, bool placeOnly = false);
    // Presses keys until a widget shows: Back first hides the reader's controls when they are
    // shown, and only then leaves the book.
    QCoro::Task<QString> pressUntil(QString argument);
    // Does `act` every half second until a widget matching `pattern` shows; `acting` names
    // what it does for the report of a step that timed out.
    QCoro::Task<QString>
    repeatUntilShown(QString pattern, std::function<QCoro::Task<QString>()> act, QString acting);
    QCoro::Task<QString> tapUntil(QString pattern);
    QCoro::Task<std::optional<QJsonObject>> readerState();
    QCoro::Task<std::optional<QJsonObject>> look();
    QCoro::Task<QString> relaid(QString argument);
    QCoro::Task<QString> laid(QString argument);
    // Polls the shown book frame until `laidOut` holds for its look and the page is drawn.
    QCoro::Task<QString> drawnLayout(std::function<bool(const QJsonObject &)> laidOut,
                                     QString waitingFor);
    QCoro::Task<QString> press(QString argument);
    // The window is active, as the one a person types into; false when it does not become so.
    QCoro::Task<bool> activated();
    QCoro::Task<QString> quitByKeys(QString keys);
    QCoro::Task<QString> tapPicture();
    QCoro::Task<QString> selectPhrase(QString phrase);
    // Drags across the place `probe` finds on the shown page ({x1, y1, x2, y2} as JSON text).
    QCoro::Task<QString> selectFound(QString probe, QString what);
    // The value of a script in the reader's page; none while no book is shown in it.
    QCoro::Task<std::optional<QJsonValue>> evaluateInBook(QString script);
    QCoro::Task<QString> drawnHighlights(QString expected);
    QCoro::Task<QString> narrated(int words, bool turned);
    QCoro::Task<QString> removeBook(QString title);
    QCoro::Task<QString> tapPage();
    QCoro::Task<QString> tapInPage(QString selector);
    QCoro::Task<QString> tapWord(QString word);
    QCoro::Task<QString> tapFound(QString probe, QString what);
    // Where `probe` finds its place on the shown page, polled until `waited` reaches the step's
    // time, with the window made active: the place and the book's view, or why there is none.
    struct FoundInBook
    {
        QJsonObject place;
        QWidget *view = nullptr;
        QString failure;
    };
    QCoro::Task<FoundInBook> foundInBook(QString probe, QString what,
                                         const QElapsedTimer &waited);
    QCoro::Task<QString> chapterShown(QString chapterId);
    // A press, moves and a release of the left button as the window system delivers them.
    void dragInWindow(QWidget *view, QPointF from, QPointF to);
    QString turnWheel(const QString &argument) const;
    QString drag(const QString &argument) const;
    QString answerFilePanel(const QString &path) const;
    QString screenshot(const QString &path) const;
    // The window at "W H" at once, whatever is shown in it.
    QString setWindowSize(const QString &size);
    // Counts every library page the controller brings while the library is shown, from the
    // first step after the controller exists.
    void watchLibrary();
    void libraryShown();
    QCoro::Task<QString> nativeFile(QString path);
    // The value, as text, of a script in the shown AI conversation band; none while no band
    // is shown or it does not answer.
    QCoro::Task<std::optional<QString>> evaluateInBand(QString script);
    QCoro::Task<QString> bandText(QString expected);
    QCoro::Task<QString> tapBand(QString key);
    QCoro::Task<QString> labelSeen(QString argument);
    // Adds what a named label shows now to the texts it showed, unless it shows that text
    // still (a label built anew with the same text while the old one showed is one showing).
    void recordLabel(QObject *watched);
    Outcome startUp() const;
    Outcome libraryBooks() const;

    QWidget *visibleWidget(const QString &pattern) const;
    // The first library cover or row whose title matches the wildcard `title`.
    QWidget *bookCover(const QString &title) const;
    app::HalvoController *controller() const;
    void report(int number, const QString &step, const QString &detail) const;

    QPointer<QWidget> window_;
    QStringList steps_;
    QElapsedTimer clock_;
    // Object names of every widget shown since the driver was armed, with the texts it showed
    // then, for views that show only briefly (the book-opening bar).
    QHash<QString, QString> shown_;
    int taps_ = 0;
    // Bytes of the file the last `file` step handed to a panel, until a `settled` step waits
    // for the work it started.
    qint64 handedBytes_ = 0;
    QPointer<app::HalvoController> watched_;
    // The library's book counts as it showed them, repeats left out.
    QList<qint64> libraryTotals_;
    // The widgets "keep" remembered, by the name it was given.
    QHash<QString, QPointer<QWidget>> kept_;
    // Every text a named label showed since the driver was armed, in order, with how many of
    // them "label-seen" has passed; for texts that show only briefly.
    struct LabelTexts
    {
        QStringList texts;
        qsizetype matched = 0;
        // Whether a label of the name shows since the last text was recorded.
        bool showing = false;
    };
    QHash<QString, LabelTexts> labelTexts_;
};
