#include "test_script_driver.h"

#include "detach.h"
#include "halvo_controller.h"
#include "reader_bridge.h"
#include "reader_transport.h"
#include "start_up_outcome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace {

// Long enough for a cold start of the web view on a loaded machine, short enough that a test
// reports a stuck step well inside its own limit.
constexpr qint64 kStepMs = 30000;
constexpr std::chrono::milliseconds kPoll{20};
// Between repeated key presses: time for the press to take effect before the next one.
constexpr std::chrono::milliseconds kRepeat{500};
// Dark pixels a page needs before it counts as drawn: a few words of body text.
constexpr int kInkPixels = 200;
constexpr qsizetype kTextSample = 160;

const QString kFailure = QStringLiteral("!");

// The text of every book frame (same-origin frames) and the number of drawn PDF pages.
const QString kPageProbe = QStringLiteral(
    "JSON.stringify({ text: [...document.querySelectorAll('iframe')].map((f) => { try { return "
    "f.contentDocument.body.innerText; } catch (e) { return ''; } }).join('\\n'), "
    "canvases: document.querySelectorAll('canvas.reader-pdf-page').length })");

bool failed(const QString &detail)
{
    return detail.startsWith(kFailure);
}

// "*" is any text and "?" any one character, "/" included: book titles may hold one, and Qt's
// own wildcards are file paths.
QRegularExpression wildcard(const QString &pattern)
{
    QString expression = QRegularExpression::escape(pattern);
    expression.replace(QStringLiteral("\\*"), QStringLiteral(".*"));
    expression.replace(QStringLiteral("\\?"), QStringLiteral("."));
    return QRegularExpression(QRegularExpression::anchoredPattern(expression),
                              QRegularExpression::DotMatchesEverythingOption);
}

// The first word of `argument`, and the rest.
std::pair<QString, QString> split(const QString &argument)
{
    const qsizetype space = argument.indexOf(u' ');
    if (space < 0)
        return {argument, {}};
    return {argument.left(space), argument.mid(space + 1).trimmed()};
}

int inkOf(const QImage &image)
{
    int ink = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            ink += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
    }
    return ink;
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A text as a person sees it in a widget of `format`: markup that Qt lays out as rich text shows
// only the characters it lays out.
QString seenText(const QString &text, Qt::TextFormat format)
{
    const bool rich = format == Qt::RichText || format == Qt::MarkdownText ||
                      (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    if (format == Qt::MarkdownText)
        document.setMarkdown(text);
    else
        document.setHtml(text);
    return document.toPlainText();
}

// The texts of `widget` and everything shown within it: labels, and tool tips as "tip: TEXT",
// which Qt takes as rich text when they look like markup.
QString seenTexts(QWidget *widget)
{
    QList<QWidget *> widgets{widget};
    widgets += widget->findChildren<QWidget *>();
    QStringList texts;
    for (QWidget *each : std::as_const(widgets)) {
        if (each != widget && !each->isVisibleTo(widget))
            continue;
        if (const auto *label = qobject_cast<QLabel *>(each); label && !label->text().isEmpty())
            texts << seenText(label->text(), label->textFormat());
        if (!each->toolTip().isEmpty())
            texts << QStringLiteral("tip: ") + seenText(each->toolTip(), Qt::AutoText);
    }
    return texts.join(QStringLiteral(" | "));
}

void click(QWidget *widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        button->click();
        return;
    }
    QWidget *target = widget->focusProxy() ? widget->focusProxy() : widget;
    const QPointF local = QRectF(target->rect()).center();
    const QPointF global = target->mapToGlobal(local);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, local, global, Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
}

} // namespace

void TestScriptDriver::arm(QWidget *window)
{
    const QString path = qEnvironmentVariable("TESSIK_TEST_SCRIPT");
    if (path.isEmpty())
        return;
    QFile file(path);
    QStringList steps;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            if (!line.trimmed().isEmpty() && !line.trimmed().startsWith(u'#'))
                steps.append(line.trimmed());
        }
    }
    new TestScriptDriver(window, steps);
}

TestScriptDriver::TestScriptDriver(QWidget *window, QStringList steps)
    : QObject(window)
    , window_(window)
    , steps_(std::move(steps))
{
    clock_.start();
    qApp->installEventFilter(this);
    // The event loop must run before a failure can end it.
    QTimer::singleShot(0, this, [this] {
        channels::detach(run(), [this](const QString &text) {
            report(-1, QStringLiteral("script"), kFailure + text);
            QApplication::exit(1);
        });
    });
}

bool TestScriptDriver::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        !watched->objectName().isEmpty() && !shown_.contains(watched->objectName()))
        shown_.insert(watched->objectName(), seenTexts(static_cast<QWidget *>(watched)));
    return false;
}

QCoro::Task<> TestScriptDriver::run()
{
    for (int i = 0; i < steps_.size(); ++i) {
        // Plain copies: GCC 12 does not keep structured bindings alive across a suspension.
        const std::pair<QString, QString> step = split(steps_[i]);
        const QString verb = step.first;
        const QString detail = co_await perform(verb, step.second);
        report(i + 1, steps_[i], detail);
        if (failed(detail)) {
            QApplication::exit(1);
            co_return;
        }
        if (verb == QLatin1String("quit"))
            co_return;
        // Back to the event loop between steps, as between a person's actions: steps that
        // finish at once must not starve the application of its own events.
        co_await QCoro::sleepFor(kPoll);
    }
    report(static_cast<int>(steps_.size()) + 1, QStringLiteral("end"),
           QStringLiteral("!the script ended without quit (is it readable?)"));
    QApplication::exit(1);
}

QCoro::Task<QString> TestScriptDriver::perform(QString verb, QString argument)
{
    // Named locals throughout: GCC 12 mishandles temporaries that live across a co_await.
    const std::function<Outcome()> probe = probeFor(verb, argument);
    if (probe) {
        const QString waitingFor = verb + u' ' + argument;
        const QString detail = co_await until(probe, waitingFor);
        if (!failed(detail) && verb == QLatin1String("click"))
            click(visibleWidget(argument));
        if (!failed(detail) && verb == QLatin1String("open"))
            click(bookCover(argument));
        co_return detail;
    }
    if (verb == QLatin1String("key"))
        co_return press(argument);
    if (verb == QLatin1String("key-until"))
        co_return co_await pressUntil(argument);
    if (verb == QLatin1String("turn"))
        co_return co_await turn(argument);
    if (verb == QLatin1String("page"))
        co_return co_await pageShown();
    if (verb == QLatin1String("state")) {
        const std::optional<QJsonObject> state = co_await readerState();
        co_return state ? compact(*state) : QStringLiteral("!no book is open");
    }
    if (verb == QLatin1String("screenshot"))
        co_return screenshot(argument);
    if (verb == QLatin1String("quit")) {
        window_->close();
        co_return QStringLiteral("closing the window");
    }
    co_return QStringLiteral("!unknown step");
}

std::function<TestScriptDriver::Outcome()> TestScriptDriver::probeFor(const QString &verb,
                                                                      const QString &argument)
{
    if (verb == QLatin1String("ready"))
        return [this] { return startUp(); };
    if (verb == QLatin1String("books"))
        return [this] { return libraryBooks(); };
    if (verb == QLatin1String("wait") || verb == QLatin1String("click")) {
        return [this, argument]() -> Outcome {
            QWidget *widget = visibleWidget(argument);
            if (!widget || !widget->isEnabled())
                return std::nullopt;
            return widget->objectName();
        };
    }
    if (verb == QLatin1String("gone")) {
        return [this, argument]() -> Outcome {
            return visibleWidget(argument) ? std::nullopt : Outcome(QStringLiteral("gone"));
        };
    }
    if (verb == QLatin1String("seen")) {
        return [this, argument]() -> Outcome {
            for (auto it = shown_.cbegin(); it != shown_.cend(); ++it) {
                if (wildcard(argument).match(it.key()).hasMatch())
                    return it.key() + QStringLiteral(": ") + it.value();
            }
            return std::nullopt;
        };
    }
    if (verb == QLatin1String("shown")) {
        return [this, argument]() -> Outcome {
            QWidget *widget = visibleWidget(argument);
            const QString texts = widget ? seenTexts(widget) : QString();
            return texts.isEmpty() ? std::nullopt : Outcome(texts);
        };
    }
    if (verb == QLatin1String("open")) {
        return [this, argument]() -> Outcome {
            const QWidget *cover = bookCover(argument);
            return cover ? Outcome(cover->objectName()) : std::nullopt;
        };
    }
    if (verb == QLatin1String("file")) {
        return [this, argument]() -> Outcome {
            const QString answer = answerFilePanel(argument);
            return answer.isEmpty() ? std::nullopt : Outcome(answer);
        };
    }
    if (verb == QLatin1String("label")) {
        const auto [pattern, text] = split(argument);
        return [this, pattern, text]() -> Outcome {
            const auto *label = qobject_cast<QLabel *>(visibleWidget(pattern));
            if (!label || !label->text().contains(text))
                return std::nullopt;
            return label->text();
        };
    }
    return {};
}

QCoro::Task<QString> TestScriptDriver::until(std::function<Outcome()> probe, QString waitingFor)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kStepMs) {
        const Outcome outcome = probe();
        if (outcome)
            co_return *outcome;
        co_await QCoro::sleepFor(kPoll);
    }
    co_return QStringLiteral("!timed out: ") + waitingFor;
}

QCoro::Task<QString> TestScriptDriver::pageShown()
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kStepMs) {
        const Outcome outcome = co_await drawnPage();
        if (outcome)
            co_return *outcome;
        co_await QCoro::sleepFor(kPoll);
    }
    co_return QStringLiteral("!timed out: a drawn page");
}

QCoro::Task<TestScriptDriver::Outcome> TestScriptDriver::drawnPage()
{
    app::HalvoController *c = controller();
    if (!c || !c->book() || c->openingBookItem)
        co_return std::nullopt;
    QJsonObject probe;
    try {
        const QJsonValue value = co_await c->bridge->transport().evaluate(kPageProbe);
        probe = QJsonDocument::fromJson(value.toString().toUtf8()).object();
    } catch (const std::exception &) {
        co_return std::nullopt; // the page is between documents; ask again
    }
    const QString text = probe.value(QLatin1String("text")).toString().simplified();
    const int canvases = probe.value(QLatin1String("canvases")).toInt();
    QWidget *view = c->bridge->transport().view();
    if ((text.isEmpty() && canvases == 0) || !view || inkOf(view->grab().toImage()) < kInkPixels)
        co_return std::nullopt;
    if (text.isEmpty())
        co_return QStringLiteral("pdf pages drawn: %1").arg(canvases);
    co_return QStringLiteral("text: ") + text.left(kTextSample);
}

QCoro::Task<QString> TestScriptDriver::turn(QString argument)
{
    const std::optional<QJsonObject> before = co_await readerState();
    if (!before)
        co_return QStringLiteral("!no book is open");
    const QString pressed = press(argument);
    if (failed(pressed))
        co_return pressed;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kStepMs) {
        const std::optional<QJsonObject> now = co_await readerState();
        if (now && *now != *before)
            co_return compact(*now);
        co_await QCoro::sleepFor(kPoll);
    }
    co_return QStringLiteral("!timed out: the page to turn from ") + compact(*before);
}

QCoro::Task<QString> TestScriptDriver::pressUntil(QString argument)
{
    const std::pair<QString, QString> parts = split(argument);
    const QString pattern = parts.first;
    const QString keys = parts.second;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kStepMs) {
        if (visibleWidget(pattern))
            co_return pattern;
        const QString pressed = press(keys);
        if (failed(pressed))
            co_return pressed;
        co_await QCoro::sleepFor(kRepeat);
    }
    co_return QStringLiteral("!timed out: ") + pattern + QStringLiteral(" after pressing ") + keys;
}

QCoro::Task<std::optional<QJsonObject>> TestScriptDriver::readerState()
{
    app::HalvoController *c = controller();
    if (!c || !c->book() || c->openingBookItem)
        co_return std::nullopt;
    QJsonObject state;
    try {
        state = co_await c->bridge->state();
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    // Pages before the shown chapter are estimated until laid out, so the test also gets the
    // chapter's first page to tell the page within the chapter.
    const QJsonValue chapter = state.value(QLatin1String("chapterId"));
    QJsonValue chapterStart;
    const QJsonObject book = state.value(QLatin1String("book")).toObject();
    for (const QJsonValue &entry : book.value(QLatin1String("tableOfContents")).toArray()) {
        if (entry.toObject().value(QLatin1String("id")) == chapter)
            chapterStart = entry.toObject().value(QLatin1String("page"));
    }
    co_return QJsonObject{
        {QStringLiteral("page"), state.value(QLatin1String("page"))},
        {QStringLiteral("chapterId"), chapter},
        {QStringLiteral("chapterStart"), chapterStart},
        {QStringLiteral("lastBlockId"),
         state.value(QLatin1String("position")).toObject().value(QLatin1String("lastBlockId"))},
    };
}

QString TestScriptDriver::press(const QString &argument)
{
    const auto [keys, pattern] = split(argument);
    // Qt's own key names: "PgDown", "Right", "Alt+Left".
    const QKeySequence sequence = QKeySequence::fromString(keys);
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown)
        return QStringLiteral("!not a key: ") + keys;
    // The window's own focus widget: offscreen, the window is not made active again after the
    // open panel closes, so the application may report no focus at all.
    QWidget *target = window_->focusWidget() ? window_->focusWidget() : window_.data();
    if (!pattern.isEmpty()) {
        target = visibleWidget(pattern);
        if (!target)
            return QStringLiteral("!no visible ") + pattern;
        // As a person clicks into a view before typing into it.
        target->setFocus(Qt::MouseFocusReason);
        if (target->focusProxy())
            target = target->focusProxy();
    }
    const QKeyCombination combination = sequence[0];
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, combination.key(), combination.keyboardModifiers());
        QApplication::sendEvent(target, &event);
    }
    const QString name = target->objectName();
    return QStringLiteral("sent to ") +
           (name.isEmpty() ? QString::fromLatin1(target->metaObject()->className()) : name);
}

QString TestScriptDriver::answerFilePanel(const QString &path) const
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *panel = qobject_cast<QFileDialog *>(top);
        if (!panel || !panel->isVisible())
            continue;
        // As a person types the path into the panel's file name field and takes it; the
        // panel does not overwrite a field that has the focus, so selectFile() alone won't do.
        if (auto *field = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            field->setText(path);
        else
            panel->selectFile(path);
        static_cast<QDialog *>(panel)->accept();
        if (panel->isVisible())
            return QStringLiteral("!the panel did not take ") + path;
        return path;
    }
    return {};
}

QString TestScriptDriver::screenshot(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!window_->grab().save(path))
        return QStringLiteral("!could not write ") + path;
    return path;
}

TestScriptDriver::Outcome TestScriptDriver::startUp() const
{
    const std::optional<QString> outcome = startUpOutcome(window_);
    if (!outcome)
        return std::nullopt;
    return outcome->isEmpty() ? QStringLiteral("runtime ready")
                              : QStringLiteral("!start-up failed: ") + *outcome;
}

TestScriptDriver::Outcome TestScriptDriver::libraryBooks() const
{
    const app::HalvoController *c = controller();
    if (!c || c->initializing || c->loading || c->mutating ||
        !visibleWidget(QStringLiteral("library")))
        return std::nullopt;
    QStringList titles;
    for (const QWidget *widget : window_->findChildren<QWidget *>()) {
        if (widget->isVisible() && widget->objectName().startsWith(u"library-book-") &&
            widget->accessibleName().startsWith(u"Open "))
            titles.append(widget->accessibleName().mid(5));
    }
    // A new list is shown a turn of the event loop after it is built: wait until the library
    // shows every book the controller holds.
    if (titles.size() != c->libraryItems.size())
        return std::nullopt;
    return QString::number(titles.size()) + QStringLiteral(": ") + titles.join(u" | ");
}

QWidget *TestScriptDriver::visibleWidget(const QString &pattern) const
{
    const QRegularExpression name = wildcard(pattern);
    for (QWidget *widget : window_->findChildren<QWidget *>()) {
        if (widget->isVisible() && name.match(widget->objectName()).hasMatch())
            return widget;
    }
    return nullptr;
}

QWidget *TestScriptDriver::bookCover(const QString &title) const
{
    for (QWidget *widget : window_->findChildren<QWidget *>()) {
        if (widget->isVisible() && widget->isEnabled() &&
            widget->objectName().startsWith(u"library-book-") &&
            wildcard(QStringLiteral("Open ") + title).match(widget->accessibleName()).hasMatch())
            return widget;
    }
    return nullptr;
}

app::HalvoController *TestScriptDriver::controller() const
{
    return window_->findChild<app::HalvoController *>();
}

void TestScriptDriver::report(int number, const QString &step, const QString &detail) const
{
    const bool bad = failed(detail);
    std::printf("tessik-test: %s %d %lld %s | %s\n", bad ? "failed" : "ok", number,
                static_cast<long long>(clock_.elapsed()), qPrintable(step),
                qPrintable(bad ? detail.mid(1) : detail));
    std::fflush(stdout);
}
