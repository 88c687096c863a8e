#include "test_script_driver.h"

#include "account/session/account_session.h"
#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "core/reader_transport.h"
#include "detach.h"
#include "start_up_outcome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QColor>
#include <QCoro/QCoroTimer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <memory>

// Qt's own entry points for input as the window system delivers it, the ones its test library
// uses: a key passes the application's shortcuts before it reaches the focus, and a click lands
// on whatever the window shows at that point, as a person's key and click do.
void qt_handleKeyEvent(QWindow *window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                       const QString &text, bool autorepeat, ushort count);
void qt_handleMouseEvent(QWindow *window, const QPointF &local, const QPointF &global,
                         Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                         Qt::KeyboardModifiers modifiers, int timestamp);

namespace {

// Long enough for a cold start of the web view on a loaded machine, short enough that a test
// reports a stuck step well inside its own limit.
constexpr qint64 kStepMs = 30000;
// What an action started on a handed file may take more per megabyte of it: an import copies
// and hashes the file and hands its text to the page, some 4 s a megabyte on half of a loaded
// core.
constexpr qint64 kHandedMsPerMegabyte = 6000;
constexpr std::chrono::milliseconds kPoll{20};
// Between two looks at a control that must stand still before it is tapped.
constexpr std::chrono::milliseconds kSettle{150};
// Between repeated key presses: time for the press to take effect before the next one.
constexpr std::chrono::milliseconds kRepeat{500};
// How long a control found by repeating an action must stay shown to count.
constexpr std::chrono::milliseconds kSteady{250};
// Dark pixels a page needs before it counts as drawn: a few words of body text.
constexpr int kInkPixels = 200;
constexpr qsizetype kTextSample = 160;

const QString kFailure = QStringLiteral("!");

// The text of every book frame (same-origin frames) and the number of drawn PDF pages.
const QString kPageProbe = QStringLiteral(
    "JSON.stringify({ text: [...document.querySelectorAll('iframe')].map((f) => { try { return "
    "f.contentDocument.body.innerText; } catch (e) { return ''; } }).join('\\n'), "
    "canvases: document.querySelectorAll('canvas.reader-pdf-page').length })");

// The shown book frame (the page's visible one): how often it was laid out, the first family of
// its body's font and whether the page loaded a face of it (not a system fallback), the first
// family of its first paragraph's font (the book's text, which its own styles may set), and
// whether the character at the section offset given (the reading place) is on the shown page.
const QString kLookProbe = QStringLiteral(R"JS((function (offset) {
  const frame = [...document.querySelectorAll('iframe.reader-frame')]
    .find((f) => f.style.visibility !== 'hidden');
  if (!frame || !frame.contentDocument || !frame.contentDocument.body) return '{}';
  const doc = frame.contentDocument;
  const unquote = (text) => text.trim().replace(/^["']|["']$/g, '');
  const family = unquote(getComputedStyle(doc.body).fontFamily.split(',')[0]);
  const loaded = [...doc.fonts].some((f) => unquote(f.family) === family && f.status === 'loaded');
  const text = unquote(getComputedStyle(doc.querySelector('body p') || doc.body).fontFamily
    .split(',')[0]);
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT,
    { acceptNode: (n) => (n.data.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP) });
  let start = 0;
  let place = null;
  for (let node = walker.nextNode(); node && !place; node = walker.nextNode()) {
    if (offset >= start && offset < start + node.length) {
      const range = doc.createRange();
      range.setStart(node, offset - start);
      range.setEnd(node, offset - start + 1);
      const rect = range.getClientRects()[0];
      place = { shown: !!rect && rect.left >= 0 && rect.right <= frame.clientWidth + 1,
        text: node.data.slice(offset - start, offset - start + 40) };
    }
    start += node.length;
  }
  return JSON.stringify({ layout: Number(frame.dataset.readerLayout || 0),
    laidOutWith: JSON.parse(frame.dataset.readerPreferences || '{}'), family, text,
    fontLoaded: doc.fonts.check('16px "' + family + '"') && loaded, place });
})(%1))JS");
// The first picture of the book drawn in a shown frame: its middle in page coordinates and its
// address, or an empty text while none is drawn.
const QString kPictureProbe = QStringLiteral(
    "(() => { for (const frame of document.querySelectorAll('iframe')) { "
    "if (getComputedStyle(frame).visibility === 'hidden') continue; "
    "const box = frame.getBoundingClientRect(); let doc = null; "
    "try { doc = frame.contentDocument; } catch (e) { continue; } if (!doc) continue; "
    "for (const picture of doc.querySelectorAll('img')) { const r = "
    "picture.getBoundingClientRect(); "
    "const x = box.left + r.left + r.width / 2, y = box.top + r.top + r.height / 2; "
    "if (r.width > 0 && r.height > 0 && picture.complete && x > box.left && x < box.right && "
    "y > box.top && y < box.bottom) "
    "return JSON.stringify({ x, y, src: picture.currentSrc || picture.src }); } } return ''; })()");

// Where the first drawn place of a phrase lies on the shown book page: the middle of the left
// edge of its first line and of the right edge of its last, in page coordinates; an empty text
// while it is not drawn. The phrase is matched in the text of the frame's text nodes joined, so
// it may run across inline elements.
const QString kPhraseProbe = QStringLiteral(R"JS((function (phrase) {
  // The book's frames, and a PDF page's text layer, which lies in the page itself.
  const places = [];
  for (const frame of document.querySelectorAll('iframe')) {
    if (getComputedStyle(frame).visibility === 'hidden') continue;
    let doc = null;
    try { doc = frame.contentDocument; } catch (e) { continue; }
    if (!doc || !doc.body) continue;
    places.push({ doc, root: doc.body, box: frame.getBoundingClientRect(),
      width: frame.clientWidth });
  }
  for (const layer of document.querySelectorAll('.reader-pdf-text'))
    places.push({ doc: document, root: layer, box: { left: 0, top: 0 }, width: innerWidth });
  for (const { doc, root, box, width } of places) {
    const nodes = [];
    let text = '';
    const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      nodes.push({ node, start: text.length });
      text += node.data;
    }
    let from = text.indexOf(phrase);
    while (from >= 0) {
      const to = from + phrase.length;
      const at = (offset, end) => {
        const found = nodes.filter((n) => end ? n.start < offset : n.start <= offset).pop();
        return [found.node, offset - found.start];
      };
      const range = doc.createRange();
      range.setStart(...at(from, false));
      range.setEnd(...at(to, true));
      const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
      const first = rects[0];
      const last = rects[rects.length - 1];
      if (first && first.left >= 0 && last.right <= width + 1)
        return JSON.stringify({ x1: box.left + first.left + 1, y1: box.top + first.top +
          first.height / 2, x2: box.left + last.right - 1, y2: box.top + last.top +
          last.height / 2 });
      from = text.indexOf(phrase, from + 1);
    }
  }
  return '';
})(%1))JS");

// The middle of the first element of the reader's page that a selector finds and that is drawn
// with a size, with its text: {x, y, text} as JSON text, '' when there is none.
const QString kElementProbe = QStringLiteral(R"JS((function (selector) {
  for (const element of document.querySelectorAll(selector)) {
    const box = element.getBoundingClientRect();
    if (box.width > 0 && box.height > 0)
      return JSON.stringify({ x: box.left + box.width / 2, y: box.top + box.height / 2,
        text: element.textContent });
  }
  return '';
})(%1))JS");

// The middle of the AI band's enabled control with the "data-key" given, brought into view
// first, as kElementProbe gives a place; `settled` once the same element stood at the same place
// at the last look too (the band redraws a message's controls as the chat changes, and a tap on
// a control being replaced is lost).
const QString kBandControlProbe = QStringLiteral(R"JS((function (key) {
  const element = [...document.querySelectorAll('[data-key]')].find(
      (candidate) => candidate.dataset.key === key);
  if (!element || element.disabled)
    return '';
  element.scrollIntoView({ block: 'center' });
  const box = element.getBoundingClientRect();
  if (box.width <= 0 || box.height <= 0)
    return '';
  const place = JSON.stringify([box.left, box.top, box.width, box.height]);
  const settled = element.tessikProbedAt === place;
  element.tessikProbedAt = place;
  return JSON.stringify({ x: box.left + box.width / 2, y: box.top + box.height / 2,
    text: element.textContent, settled });
})(%1))JS");

// Where the last line drawn on the shown book page lies, as kPhraseProbe gives a place: the
// lowest line whose text is wholly on the page, from its first character to its last.
const QString kLastLineProbe = QStringLiteral(R"JS((function () {
  for (const frame of document.querySelectorAll('iframe')) {
    if (getComputedStyle(frame).visibility === 'hidden') continue;
    let doc = null;
    try { doc = frame.contentDocument; } catch (e) { continue; }
    if (!doc || !doc.body) continue;
    const box = frame.getBoundingClientRect();
    const lines = [];
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.data.trim()) continue;
      const range = doc.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        if (r.width > 4 && r.left >= 0 && r.right <= frame.clientWidth + 1 && r.top >= 0 &&
            r.bottom <= frame.clientHeight + 1)
          lines.push(r);
      }
    }
    if (!lines.length) continue;
    const bottom = Math.max(...lines.map((r) => r.bottom));
    const last = lines.filter((r) => r.bottom > bottom - 2);
    const left = Math.min(...last.map((r) => r.left));
    const right = Math.max(...last.map((r) => r.right));
    const middle = last[0].top + last[0].height / 2;
    return JSON.stringify({ x1: box.left + left + 1, y1: box.top + middle,
      x2: box.left + right - 1, y2: box.top + middle });
  }
  return '';
})())JS");

// The highlights drawn in the shown book frame, one colour ("#rrggbb") for each, in the order
// they are drawn; an empty array when there are none, an empty text while no frame is shown.
const QString kHighlightsProbe = QStringLiteral(R"JS((function () {
  for (const frame of document.querySelectorAll('iframe')) {
    if (getComputedStyle(frame).visibility === 'hidden') continue;
    let doc = null;
    try { doc = frame.contentDocument; } catch (e) { continue; }
    if (!doc || !doc.body) continue;
    const colours = new Map();
    for (const box of doc.querySelectorAll('.tessik-highlight')) {
      if (colours.has(box.dataset.annotationId)) continue;
      const rgb = getComputedStyle(box).backgroundColor.match(/\d+/g).slice(0, 3);
      colours.set(box.dataset.annotationId,
        '#' + rgb.map((n) => Number(n).toString(16).padStart(2, '0')).join(''));
    }
    return JSON.stringify([...colours.values()]);
  }
  return '';
})())JS");

// The words narration has marked so far and the word marked now in the shown book frame, or an
// empty text while no frame shows a word mark.
const QString kNarrationProbe = QStringLiteral(R"JS((function () {
  const stage = document.getElementById('reader-stage');
  for (const frame of document.querySelectorAll('iframe')) {
    if (getComputedStyle(frame).visibility === 'hidden') continue;
    let doc = null;
    try { doc = frame.contentDocument; } catch (e) { continue; }
    if (!doc || !doc.querySelector('[data-reader-narration="word"]')) continue;
    return JSON.stringify({ words: Number(stage.dataset.narrationWords || 0),
      word: stage.dataset.narrationWord || '' });
  }
  return '';
})())JS");

// Asks the page's native-file route for an absolute path the way the page asks for a book's
// file, waiting for the whole answer: "STATUS BYTES" (bytes as the answer's text length).
const QString kNativeFileProbe = QStringLiteral(R"JS((function (path) {
  const request = new XMLHttpRequest();
  request.open('GET', window.tessikReaderNativeFileBase +
    path.split('/').map(encodeURIComponent).join('/'), false);
  try { request.send(); } catch (e) { return 'no answer: ' + e.message; }
  return request.status + ' ' + request.responseText.length;
})(%1))JS");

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

// A step's text as typed: one in double quotes is read as a JSON string, so that spaces at its
// ends (which the script's lines lose) can be typed too.
QString typedText(const QString &text)
{
    if (!text.startsWith(u'"'))
        return text;
    const QJsonDocument quoted = QJsonDocument::fromJson((u'[' + text + u']').toUtf8());
    const QJsonValue value = quoted.array().at(0);
    return quoted.array().size() == 1 && value.isString() ? value.toString() : text;
}

// Dark pixels of `area` (the whole image when empty), every second one across and down.
int inkOf(const QImage &image, QRect area = {})
{
    area = area.isEmpty() ? image.rect() : area.intersected(image.rect());
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2)
            ink += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
    }
    return ink;
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The text a key types, as the desktop sends it with the key (the page reads Space by its text).
QString typedText(QKeyCombination combination)
{
    const Qt::KeyboardModifiers typing = combination.keyboardModifiers() & ~Qt::ShiftModifier;
    const int key = combination.key();
    if (typing != Qt::NoModifier || key >= Qt::Key_Escape)
        return {};
    const QString text{QChar(key)};
    return combination.keyboardModifiers() & Qt::ShiftModifier ? text : text.toLower();
}

// A widget as a step reports it: its object name, or its class inside the nearest named parent.
QString describe(const QWidget *widget)
{
    if (!widget)
        return QStringLiteral("the window");
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    const QString type = QString::fromLatin1(widget->metaObject()->className());
    for (const QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (!parent->objectName().isEmpty())
            return type + QStringLiteral(" in ") + parent->objectName();
    }
    return type;
}

// A property's value as a step reports it; none while it has no value yet.
std::optional<QString> propertyText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QSize: {
        const QSize size = value.toSize();
        return size.isValid()
                   ? std::optional(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()))
                   : std::nullopt;
    }
    case QMetaType::QPointF:
        return QStringLiteral("%1,%2").arg(value.toPointF().x()).arg(value.toPointF().y());
    case QMetaType::Double:
        return QString::number(value.toDouble());
    case QMetaType::QIcon: {
        // An icon has a value once it draws; what it drew at the title bar's size.
        const QImage drawn = value.value<QIcon>().pixmap(32).toImage();
        return drawn.isNull()
                   ? std::nullopt
                   : std::optional(QStringLiteral("icon drawn at %1x%2, middle %3")
                                       .arg(drawn.width())
                                       .arg(drawn.height())
                                       .arg(drawn.pixelColor(drawn.rect().center()).name()));
    }
    default: {
        const QString text = value.toString();
        return text.isEmpty() ? std::nullopt : std::optional(text);
    }
    }
}

void sendMouse(QWidget *target, QEvent::Type type, QPointF at, Qt::MouseButton button,
               Qt::MouseButtons held)
{
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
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

void sendKey(QWidget *target, int key, Qt::KeyboardModifiers modifiers, const QString &text = {})
{
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, modifiers, text);
        QApplication::sendEvent(target, &event);
    }
}

// Replaces a text field's text as a person does: everything selected, erased, then typed one
// character at a time. Gives the field's text afterwards.
QString typeInto(QWidget *field, const QString &text)
{
    field->setFocus(Qt::OtherFocusReason);
    sendKey(field, Qt::Key_A, Qt::ControlModifier);
    sendKey(field, Qt::Key_Backspace, Qt::NoModifier);
    // One key a character: a letter outside the first plane is two units of one key.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        sendKey(field, 0, Qt::NoModifier, text.mid(i, length));
        i += length - 1;
    }
    if (const auto *line = qobject_cast<QLineEdit *>(field))
        return line->text();
    if (const auto *edit = qobject_cast<QPlainTextEdit *>(field))
        return edit->toPlainText();
    return QStringLiteral("!not a text field");
}

// Puts a file's text on the clipboard and pastes it over a field's text, as a person pastes a
// text too long to type.
QString pasteInto(QWidget *field, const QString &path)
{
    constexpr qint64 kMaxPasteBytes = 16 * 1024 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPasteBytes)
        return QStringLiteral("!cannot paste ") + path;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(file.readAll()));
    field->setFocus(Qt::OtherFocusReason);
    sendKey(field, Qt::Key_A, Qt::ControlModifier);
    sendKey(field, Qt::Key_V, Qt::ControlModifier);
    if (const auto *line = qobject_cast<QLineEdit *>(field))
        return QString::number(line->text().size()) + QStringLiteral(" characters");
    if (const auto *edit = qobject_cast<QPlainTextEdit *>(field))
        return QString::number(edit->toPlainText().size()) + QStringLiteral(" characters");
    return QStringLiteral("!not a text field");
}

// Moves a calendar to `date` with its own keys' effect and takes the day with Return, as a
// person confirms the day they moved to.
QString chooseDay(QCalendarWidget *calendar, const QString &date)
{
    const QDate day = QDate::fromString(date, Qt::ISODate);
    if (!day.isValid())
        return QStringLiteral("!not a date: ") + date;
    calendar->setSelectedDate(day);
    auto *days = calendar->findChild<QTableView *>();
    if (!days)
        return QStringLiteral("!the calendar has no days");
    sendKey(days, Qt::Key_Return, Qt::NoModifier);
    return day.toString(Qt::ISODate);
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

// Where a tap lands on a place a probe found: an element's middle, or the middle of a phrase
// from its first character to its last.
QPointF tapPoint(const QJsonObject &place)
{
    const auto point = [&place](const char *x, const char *y) {
        return QPointF(place.value(QLatin1String(x)).toDouble(),
                       place.value(QLatin1String(y)).toDouble());
    };
    if (place.contains(QLatin1String("x1")))
        return (point("x1", "y1") + point("x2", "y2")) / 2;
    return point("x", "y");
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
    if (!watched->isWidgetType() || watched->objectName().isEmpty())
        return false;
    switch (event->type()) {
    case QEvent::Show:
        if (!shown_.contains(watched->objectName()))
            shown_.insert(watched->objectName(), seenTexts(static_cast<QWidget *>(watched)));
        recordLabel(watched);
        break;
    case QEvent::Paint:
        // A shown label given another text shows it at its next paint.
        recordLabel(watched);
        break;
    case QEvent::Hide:
        if (qobject_cast<QLabel *>(watched))
            labelTexts_[watched->objectName()].showing = false;
        break;
    default:
        break;
    }
    return false;
}

void TestScriptDriver::recordLabel(QObject *watched)
{
    const auto *label = qobject_cast<QLabel *>(watched);
    if (!label)
        return;
    LabelTexts &record = labelTexts_[label->objectName()];
    if (record.showing && !record.texts.isEmpty() && record.texts.last() == label->text())
        return;
    record.texts.append(label->text());
    record.showing = true;
}

QCoro::Task<> TestScriptDriver::run()
{
    for (int i = 0; i < steps_.size(); ++i) {
        // Plain copies: GCC 12 does not keep structured bindings alive across a suspension.
        const std::pair<QString, QString> step = split(steps_[i]);
        const QString verb = step.first;
        if (verb == QLatin1String("quit-key")) {
            const QString pressed = co_await quitByKeys(step.second);
            report(i + 1, steps_[i], pressed);
            if (failed(pressed)) {
                QApplication::exit(1);
                co_return;
            }
            // The keys end the program; it must not go on.
            co_await QCoro::sleepFor(std::chrono::milliseconds(kStepMs));
            report(i + 1, steps_[i], QStringLiteral("!the program did not end"));
            QApplication::exit(1);
            co_return;
        }
        watchLibrary();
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
        // A count waited for runs out only once the library stops growing: a scan of thousands
        // of books takes minutes.
        std::function<qint64()> progress;
        if (verb == QLatin1String("library-total"))
            progress = [this] { return libraryTotals_.isEmpty() ? -1 : libraryTotals_.last(); };
        std::optional<qint64> boundMs;
        if (verb == QLatin1String("settled"))
            boundMs = settleBoundMs();
        const QString detail = co_await until(probe, waitingFor, progress, boundMs);
        if (!failed(detail) && verb == QLatin1String("click"))
            click(visibleWidget(argument));
        if (!failed(detail) && verb == QLatin1String("open"))
            click(bookCover(argument));
        co_return detail;
    }
    if (verb == QLatin1String("key"))
        co_return co_await press(argument);
    if (verb == QLatin1String("tap-picture"))
        co_return co_await tapPicture();
    if (verb == QLatin1String("select"))
        co_return co_await selectPhrase(argument);
    if (verb == QLatin1String("select-last-line"))
        co_return co_await selectFound(kLastLineProbe, QStringLiteral("a line drawn on the page"));
    if (verb == QLatin1String("highlights"))
        co_return co_await drawnHighlights(argument);
    if (verb == QLatin1String("narrated"))
        co_return co_await narrated(argument.toInt(), false);
    if (verb == QLatin1String("narrated-turn"))
        co_return co_await narrated(0, true);
    if (verb == QLatin1String("chapter"))
        co_return co_await chapterShown(argument);
    if (verb == QLatin1String("remove-book"))
        co_return co_await removeBook(argument);
    if (verb == QLatin1String("tap-page"))
        co_return co_await tapPage();
    if (verb == QLatin1String("tap-in-page"))
        co_return co_await tapInPage(argument);
    if (verb == QLatin1String("tap-word"))
        co_return co_await tapWord(argument);
    if (verb == QLatin1String("clipboard")) {
        // A copy made in the page reaches the clipboard through the native bridge, a moment
        // after the click that asked for it.
        co_return co_await until(
            []() -> Outcome {
                const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
                return text.isEmpty() ? Outcome() : Outcome(text);
            },
            QStringLiteral("text on the clipboard"));
    }
    if (verb == QLatin1String("wheel"))
        co_return turnWheel(argument);
    if (verb == QLatin1String("drag"))
        co_return drag(argument);
    if (verb == QLatin1String("tap-until"))
        co_return co_await tapUntil(argument);
    if (verb == QLatin1String("key-until"))
        co_return co_await pressUntil(argument);
    if (verb == QLatin1String("turn"))
        co_return co_await turn(argument);
    if (verb == QLatin1String("move"))
        co_return co_await turn(argument, true);
    if (verb == QLatin1String("page"))
        co_return co_await pageShown();
    if (verb == QLatin1String("window"))
        co_return co_await resizeWindow(argument);
    if (verb == QLatin1String("spread"))
        co_return co_await spreadShown();
    if (verb == QLatin1String("state")) {
        const std::optional<QJsonObject> state = co_await readerState();
        co_return state ? compact(*state) : QStringLiteral("!no book is open");
    }
    if (verb == QLatin1String("look")) {
        const std::optional<QJsonObject> seen = co_await look();
        co_return seen ? compact(*seen) : QStringLiteral("!no book frame is shown");
    }
    if (verb == QLatin1String("relaid"))
        co_return co_await relaid(argument);
    if (verb == QLatin1String("laid"))
        co_return co_await laid(argument);
    if (verb == QLatin1String("screenshot"))
        co_return screenshot(argument);
    if (verb == QLatin1String("resize"))
        co_return setWindowSize(argument);
    if (verb == QLatin1String("native-file"))
        co_return co_await nativeFile(argument);
    if (verb == QLatin1String("band"))
        co_return co_await bandText(argument);
    if (verb == QLatin1String("tap-band"))
        co_return co_await tapBand(argument);
    if (verb == QLatin1String("label-seen"))
        co_return co_await labelSeen(argument);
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
    if (verb == QLatin1String("covers")) {
        // A cover on the network draws nothing until its bytes come: a picture of the library
        // taken before that shows an empty box.
        return [this]() -> Outcome {
            int shown = 0;
            for (const QWidget *widget : window_->findChildren<QWidget *>()) {
                if (!widget->isVisible() || !widget->inherits("library::BookCoverImage"))
                    continue;
                if (!widget->property("settled").toBool())
                    return std::nullopt;
                ++shown;
            }
            return QString::number(shown) + QStringLiteral(" covers");
        };
    }
    if (verb == QLatin1String("settled")) {
        // An action marks the workspace busy before the click that starts it returns.
        return [this]() -> Outcome {
            const app::HalvoController *c = controller();
            if (!c || c->initializing || c->loading || c->mutating)
                return std::nullopt;
            return c->lastError ? QStringLiteral("error: ") + *c->lastError
                                : QStringLiteral("settled");
        };
    }
    if (verb == QLatin1String("wait") || verb == QLatin1String("click")) {
        return [this, argument]() -> Outcome {
            QWidget *widget = visibleWidget(argument);
            if (!widget || !widget->isEnabled())
                return std::nullopt;
            return widget->objectName();
        };
    }
    if (verb == QLatin1String("overlay")) {
        // Taken from the controller once no move through the stack is under way: a panel being
        // rebuilt can be missing from the window for a moment while its overlay is still open.
        return [this, argument]() -> Outcome {
            const app::HalvoController *c = controller();
            if (!c || c->locations.isEmpty() || c->restoring || c->pendingRestoreIndex)
                return std::nullopt;
            const QStringList &overlays = c->current().overlays;
            const QString top = overlays.isEmpty() ? QStringLiteral("none") : overlays.last();
            return top == argument ? Outcome(overlays.join(QStringLiteral(", "))) : std::nullopt;
        };
    }
    if (verb == QLatin1String("renewal-waiters")) {
        // Cloud actions that wait for the account's token renewal under way: the test answers
        // the renewal only once those it means to share it are waiting.
        return [this, argument]() -> Outcome {
            const app::HalvoController *c = controller();
            if (!c)
                return std::nullopt;
            const auto *session =
                dynamic_cast<const app::account::AccountSession *>(c->accountSession);
            if (!session)
                return QStringLiteral("!no account session");
            const QString waiting = QString::number(session->renewalWaiters());
            return waiting == argument ? Outcome(waiting) : std::nullopt;
        };
    }
    if (verb == QLatin1String("wait-file")) {
        // The test serving the program says it is ready for the next step by making the file.
        return [argument]() -> Outcome {
            return QFileInfo::exists(argument) ? Outcome(argument) : std::nullopt;
        };
    }
    if (verb == QLatin1String("file-gone")) {
        return [argument]() -> Outcome {
            return QFileInfo::exists(argument) ? std::nullopt : Outcome(argument);
        };
    }
    if (verb == QLatin1String("bus-name")) {
        const auto [name, wanted] = split(argument);
        return [name, wanted]() -> Outcome {
            const QDBusConnection bus = QDBusConnection::sessionBus();
            if (!bus.isConnected())
                return QStringLiteral("!no session bus");
            const bool owned = bus.interface()->isServiceRegistered(name).value();
            const QString seen = owned ? QStringLiteral("owned") : QStringLiteral("free");
            return seen == wanted ? Outcome(seen) : std::nullopt;
        };
    }
    if (verb == QLatin1String("gone")) {
        // Gone once no move through the stack is under way either: a panel closed by a move
        // still running is not yet gone for the next step, which would act on the old entry.
        return [this, argument]() -> Outcome {
            const app::HalvoController *c = controller();
            if (c && (c->restoring || c->pendingRestoreIndex))
                return std::nullopt;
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
    if (verb == QLatin1String("keep")) {
        return [this, argument]() -> Outcome {
            QWidget *widget = visibleWidget(argument);
            if (!widget)
                return std::nullopt;
            kept_.insert(argument, widget);
            return QStringLiteral("kept");
        };
    }
    if (verb == QLatin1String("same")) {
        return [this, argument]() -> Outcome {
            const QPointer<QWidget> kept = kept_.value(argument);
            if (!kept)
                return QStringLiteral("!not kept, or built anew since it was kept");
            QWidget *widget = visibleWidget(argument);
            if (!widget)
                return std::nullopt;
            return widget == kept ? QStringLiteral("same")
                                  : QStringLiteral("!another widget shows since it was kept");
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
            // The workspace ignores a cover clicked while it moves between its pages or opens
            // another book.
            const app::HalvoController *c = controller();
            if (!c || c->restoring || c->openingBook)
                return std::nullopt;
            const QWidget *cover = bookCover(argument);
            return cover ? Outcome(cover->objectName()) : std::nullopt;
        };
    }
    if (verb == QLatin1String("file")) {
        return [this, argument]() -> Outcome {
            const QString answer = answerFilePanel(argument);
            if (answer.isEmpty())
                return std::nullopt;
            // A file still to be written by a save panel has no size: 0.
            handedBytes_ = QFileInfo(argument).size();
            return answer;
        };
    }
    if (verb == QLatin1String("property")) {
        const auto [pattern, rest] = split(argument);
        const auto [name, wanted] = split(rest);
        return [this, pattern, name, wanted]() -> Outcome {
            const QWidget *widget = visibleWidget(pattern);
            const Outcome value =
                widget ? propertyText(widget->property(name.toUtf8().constData())) : std::nullopt;
            // With a value asked for, the step waits for the change that brings it.
            if (!wanted.isEmpty() && value != wanted)
                return std::nullopt;
            return value;
        };
    }
    if (verb == QLatin1String("type") || verb == QLatin1String("paste")) {
        const auto [pattern, written] = split(argument);
        const bool paste = verb == QLatin1String("paste");
        return [this, pattern, text = paste ? written : typedText(written), paste]() -> Outcome {
            QWidget *field = visibleWidget(pattern);
            // A composed field (a search box: icon, line, clear button) takes text in its line.
            if (field && !qobject_cast<QLineEdit *>(field) &&
                !qobject_cast<QPlainTextEdit *>(field)) {
                if (auto *line = field->findChild<QLineEdit *>())
                    field = line;
            }
            if (!field || !field->isEnabled())
                return std::nullopt;
            return paste ? pasteInto(field, text) : typeInto(field, text);
        };
    }
    if (verb == QLatin1String("check")) {
        return [this, argument]() -> Outcome {
            auto *box = qobject_cast<QAbstractButton *>(visibleWidget(argument));
            if (!box || !box->isEnabled() || !box->isCheckable())
                return std::nullopt;
            click(box);
            return box->isChecked() ? QStringLiteral("checked") : QStringLiteral("unchecked");
        };
    }
    if (verb == QLatin1String("calendar")) {
        const auto [pattern, date] = split(argument);
        return [this, pattern, date]() -> Outcome {
            auto *calendar = qobject_cast<QCalendarWidget *>(visibleWidget(pattern));
            if (!calendar || !calendar->isEnabled())
                return std::nullopt;
            return chooseDay(calendar, date);
        };
    }
    if (verb == QLatin1String("within")) {
        return [this, argument]() -> Outcome {
            const QWidget *widget = visibleWidget(argument);
            if (!widget)
                return std::nullopt;
            const QRect rect(widget->mapTo(window_, QPoint(0, 0)), widget->size());
            return QStringLiteral("%1 %2,%3 %4x%5 of %6x%7")
                .arg(window_->rect().contains(rect) ? QStringLiteral("inside")
                                                    : QStringLiteral("outside"))
                .arg(rect.x())
                .arg(rect.y())
                .arg(rect.width())
                .arg(rect.height())
                .arg(window_->width())
                .arg(window_->height());
        };
    }
    if (verb == QLatin1String("library-total")) {
        bool number = false;
        const qint64 wanted = argument.toLongLong(&number);
        return [this, wanted, number, argument]() -> Outcome {
            if (!number)
                return QStringLiteral("!not a count: ") + argument;
            if (libraryTotals_.isEmpty() || libraryTotals_.last() != wanted)
                return std::nullopt;
            QStringList counts;
            for (const qint64 total : std::as_const(libraryTotals_))
                counts << QString::number(total);
            return counts.join(QStringLiteral(", "));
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

QCoro::Task<QString> TestScriptDriver::polled(std::function<QCoro::Task<Outcome>()> attempt,
                                              std::chrono::milliseconds interval,
                                              std::function<QString()> waitingFor,
                                              std::function<qint64()> progress,
                                              std::optional<qint64> boundMs)
{
    const qint64 bound = boundMs.value_or(kStepMs);
    QElapsedTimer waited;
    waited.start();
    std::optional<qint64> moved = progress ? std::optional(progress()) : std::nullopt;
    while (waited.elapsed() < bound) {
        const Outcome outcome = co_await attempt();
        if (outcome)
            co_return *outcome;
        co_await QCoro::sleepFor(interval);
        if (progress && progress() != moved) {
            moved = progress();
            waited.restart();
        }
    }
    co_return QStringLiteral("!timed out: ") + waitingFor();
}

QCoro::Task<QString> TestScriptDriver::until(std::function<Outcome()> probe, QString waitingFor,
                                             std::function<qint64()> progress,
                                             std::optional<qint64> boundMs)
{
    const std::function<QCoro::Task<Outcome>()> attempt = [probe]() -> QCoro::Task<Outcome> {
        co_return probe();
    };
    const std::function<QString()> says = [waitingFor] { return waitingFor; };
    co_return co_await polled(attempt, kPoll, says, progress, boundMs);
}

qint64 TestScriptDriver::settleBoundMs()
{
    constexpr qint64 kMegabyte = 1 << 20;
    const qint64 megabytes = (handedBytes_ + kMegabyte - 1) / kMegabyte;
    handedBytes_ = 0;
    return kStepMs + megabytes * kHandedMsPerMegabyte;
}

QCoro::Task<QString> TestScriptDriver::labelSeen(QString argument)
{
    const std::pair<QString, QString> step = split(argument);
    const QString name = step.first;
    const QString text = step.second;
    const std::function<QCoro::Task<Outcome>()> attempt = [this, name,
                                                           text]() -> QCoro::Task<Outcome> {
        LabelTexts &record = labelTexts_[name];
        for (qsizetype i = record.matched; i < record.texts.size(); ++i) {
            if (record.texts.at(i).contains(text)) {
                record.matched = i + 1;
                co_return record.texts.at(i);
            }
        }
        co_return std::nullopt;
    };
    const std::function<QString()> waitingFor = [this, name, argument] {
        const LabelTexts record = labelTexts_.value(name);
        return QStringLiteral("label-seen %1 (shown since the last match: %2)")
            .arg(argument, record.texts.mid(record.matched).join(QStringLiteral(" | ")));
    };
    co_return co_await polled(attempt, kPoll, waitingFor);
}

QCoro::Task<QString> TestScriptDriver::pageShown()
{
    const std::function<QCoro::Task<Outcome>()> attempt = [this] { return drawnPage(); };
    const std::function<QString()> waitingFor = [] { return QStringLiteral("a drawn page"); };
    co_return co_await polled(attempt, kPoll, waitingFor);
}

QCoro::Task<QString> TestScriptDriver::resizeWindow(QString argument)
{
    static const QRegularExpression size(QStringLiteral("^(\\d{3,4})x(\\d{3,4})$"));
    const QRegularExpressionMatch match = size.match(argument);
    if (!match.hasMatch())
        co_return QStringLiteral("!window takes a size such as 1920x1080");
    const QString width = match.captured(1);
    window_->resize(width.toInt(), match.captured(2).toInt());
    const std::function<QCoro::Task<Outcome>()> attempt = [this,
                                                           width]() -> QCoro::Task<Outcome> {
        app::HalvoController *c = controller();
        if (!c || !c->book())
            co_return QStringLiteral("no book open");
        try {
            const QString layout =
                (co_await c->bridge->transport().evaluate(QStringLiteral(
                     "document.getElementById('reader-stage')?.dataset.layout || ''")))
                    .toString();
            if (layout.startsWith(width + u'x'))
                co_return layout;
        } catch (const std::exception &) {
            // the page is between documents; ask again
        }
        co_return std::nullopt;
    };
    const std::function<QString()> waitingFor = [width] {
        return QStringLiteral("a layout ") + width + QStringLiteral(" wide");
    };
    co_return co_await polled(attempt, kPoll, waitingFor);
}

QCoro::Task<QString> TestScriptDriver::spreadShown()
{
    const std::function<QCoro::Task<Outcome>()> attempt = [this] { return inkedHalves(); };
    const std::function<QString()> waitingFor = [] { return QStringLiteral("text on both pages"); };
    co_return co_await polled(attempt, kPoll, waitingFor);
}

QCoro::Task<TestScriptDriver::Outcome> TestScriptDriver::inkedHalves()
{
    app::HalvoController *c = controller();
    if (!c || !c->book() || c->openingBookItem)
        co_return std::nullopt;
    QRect frame;
    try {
        const QJsonObject box =
            QJsonDocument::fromJson(
                (co_await c->bridge->transport().evaluate(QStringLiteral(
                     "JSON.stringify((() => { const f = [...document.querySelectorAll("
                     "'iframe.reader-frame')].find((x) => x.style.visibility !== 'hidden');"
                     " const r = f ? f.getBoundingClientRect() : null; return r ? { x: r.left,"
                     " y: r.top, w: r.width, h: r.height } : {}; })())")))
                    .toString()
                    .toUtf8())
                .object();
        frame = QRectF(box.value(QLatin1String("x")).toDouble(),
                       box.value(QLatin1String("y")).toDouble(),
                       box.value(QLatin1String("w")).toDouble(),
                       box.value(QLatin1String("h")).toDouble())
                    .toRect();
    } catch (const std::exception &) {
        co_return std::nullopt; // the page is between documents; ask again
    }
    QWidget *view = c->bridge->transport().view();
    if (!view || frame.isEmpty())
        co_return std::nullopt;
    const QImage shot = view->grab().toImage();
    const int middle = frame.left() + frame.width() / 2;
    const int left = inkOf(shot, QRect(QPoint(frame.left(), frame.top()),
                                       QPoint(middle - 1, frame.bottom())));
    const int right = inkOf(shot, QRect(QPoint(middle, frame.top()), frame.bottomRight()));
    if (left < kInkPixels || right < kInkPixels)
        co_return std::nullopt;
    co_return QStringLiteral("ink %1 %2").arg(left).arg(right);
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

QCoro::Task<QString> TestScriptDriver::turn(QString argument, bool placeOnly)
{
    const std::optional<QJsonObject> before = co_await readerState();
    if (!before)
        co_return QStringLiteral("!no book is open");
    const QString pressed = co_await press(argument);
    if (failed(pressed))
        co_return pressed;
    const QJsonObject from = *before;
    const QString place = QStringLiteral("lastBlockId");
    const std::function<QCoro::Task<Outcome>()> attempt = [this, from, placeOnly,
                                                           place]() -> QCoro::Task<Outcome> {
        const std::optional<QJsonObject> now = co_await readerState();
        if (!now || *now == from || (placeOnly && now->value(place) == from.value(place)))
            co_return std::nullopt;
        co_return compact(*now);
    };
    const std::function<QString()> waitingFor = [from] {
        return QStringLiteral("the page to turn from ") + compact(from);
    };
    co_return co_await polled(attempt, kPoll, waitingFor);
}

QCoro::Task<QString> TestScriptDriver::repeatUntilShown(QString pattern,
                                                        std::function<QCoro::Task<QString>()> act,
                                                        QString acting)
{
    const std::function<QCoro::Task<Outcome>()> attempt = [this, pattern,
                                                           act]() -> QCoro::Task<Outcome> {
        if (visibleWidget(pattern)) {
            // A control still showing from before the last step may be on its way out (the
            // reader's controls hide after a page turn): it counts once it stays.
            co_await QCoro::sleepFor(kSteady);
            if (visibleWidget(pattern))
                co_return pattern;
        }
        const QString acted = co_await act();
        co_return failed(acted) ? Outcome(acted) : std::nullopt;
    };
    const std::function<QString()> waitingFor = [pattern, acting] {
        return pattern + QStringLiteral(" after ") + acting;
    };
    co_return co_await polled(attempt, kRepeat, waitingFor);
}

QCoro::Task<QString> TestScriptDriver::pressUntil(QString argument)
{
    const std::pair<QString, QString> parts = split(argument);
    const QString pattern = parts.first;
    const QString keys = parts.second;
    const std::function<QCoro::Task<QString>()> pressKeys = [this, keys] { return press(keys); };
    const QString acting = QStringLiteral("pressing ") + keys;
    co_return co_await repeatUntilShown(pattern, pressKeys, acting);
}

// Whether the reader's controls show after a panel closes depends on how it was closed; a
// script that needs them taps until they do, rather than guessing the number of taps.
QCoro::Task<QString> TestScriptDriver::tapUntil(QString pattern)
{
    const std::function<QCoro::Task<QString>()> tap = [this] { return tapPage(); };
    const QString acting = QStringLiteral("tapping the page");
    co_return co_await repeatUntilShown(pattern, tap, acting);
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

QCoro::Task<std::optional<QJsonObject>> TestScriptDriver::look()
{
    app::HalvoController *c = controller();
    if (!c || !c->book() || c->openingBookItem)
        co_return std::nullopt;
    qint64 offset = -1;
    QJsonObject seen;
    try {
        const QJsonObject state = co_await c->bridge->state();
        static const QRegularExpression place(QStringLiteral("^s\\d+-o(\\d+)$"));
        const QRegularExpressionMatch match = place.match(state.value(QLatin1String("position"))
                                                              .toObject()
                                                              .value(QLatin1String("lastBlockId"))
                                                              .toString());
        if (match.hasMatch())
            offset = match.captured(1).toLongLong();
        const QString probe = kLookProbe.arg(offset);
        const QJsonValue value = co_await c->bridge->transport().evaluate(probe);
        seen = QJsonDocument::fromJson(value.toString().toUtf8()).object();
        seen.insert(QStringLiteral("preferences"), state.value(QLatin1String("preferences")));
    } catch (const std::exception &) {
        co_return std::nullopt; // the page is between documents
    }
    if (!seen.contains(QLatin1String("layout")))
        co_return std::nullopt;
    QWidget *view = c->bridge->transport().view();
    const QImage image = view ? view->grab().toImage() : QImage();
    if (!image.isNull())
        seen.insert(QStringLiteral("background"),
                    image.pixelColor(2, image.height() / 2).name(QColor::HexRgb));
    co_return seen;
}

QCoro::Task<QString> TestScriptDriver::relaid(QString argument)
{
    // NAME KEY VALUE: the layout to wait for is one made with that preference value.
    const QStringList parts = argument.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 3)
        co_return QStringLiteral("!relaid takes a widget, a preference and its JSON value");
    const QString name = parts[0];
    const QString key = parts[1];
    const QJsonValue wanted = QJsonDocument::fromJson("[" + parts[2].toUtf8() + "]").array().at(0);
    const std::optional<QJsonObject> before = co_await look();
    if (!before)
        co_return QStringLiteral("!no book frame is shown");
    const QString waitingFor = QStringLiteral("click ") + name;
    const std::function<Outcome()> shown = [this, name]() -> Outcome {
        QWidget *widget = visibleWidget(name);
        return widget && widget->isEnabled() ? Outcome(widget->objectName()) : std::nullopt;
    };
    const QString found = co_await until(shown, waitingFor);
    if (failed(found))
        co_return found;
    click(visibleWidget(name));
    const int layouts = before->value(QLatin1String("layout")).toInt();
    // A layout counts once its typeface is in, so the look after it shows the new face.
    // Drawn with the value, and the runtime's state says so too (it is read first); the window
    // has it as well, since the page is laid out before the command's answer reaches the
    // window, which then takes the theme's colours.
    const std::function<bool(const QJsonObject &)> laidOut = [this, layouts, key,
                                                              wanted](const QJsonObject &now) {
        const app::HalvoController *c = controller();
        return now.value(QLatin1String("layout")).toInt() != layouts &&
               now.value(QLatin1String("laidOutWith")).toObject().value(key) == wanted &&
               now.value(QLatin1String("preferences")).toObject().value(key) == wanted && c &&
               c->preferences().value(key) == wanted;
    };
    const QString relaying = QStringLiteral("a new layout after clicking ") + name;
    co_return co_await drawnLayout(laidOut, relaying);
}

QCoro::Task<QString> TestScriptDriver::laid(QString argument)
{
    // A preference the script cannot name in advance, such as the id of an imported typeface.
    const std::pair<QString, QString> parts = split(argument);
    const QString key = parts.first;
    const QString prefix = parts.second;
    if (key.isEmpty() || prefix.isEmpty())
        co_return QStringLiteral("!laid takes a preference and the beginning of its value");
    const std::function<bool(const QJsonObject &)> laidOut = [key, prefix](const QJsonObject &now) {
        const auto drawnWith = [&](const char *source) {
            return now.value(QLatin1String(source))
                .toObject()
                .value(key)
                .toString()
                .startsWith(prefix);
        };
        return drawnWith("laidOutWith") && drawnWith("preferences") &&
               now.value(QLatin1String("fontLoaded")).toBool();
    };
    const QString waitingFor = QStringLiteral("no layout with ") + key + u' ' + prefix;
    co_return co_await drawnLayout(laidOut, waitingFor);
}

QCoro::Task<QString> TestScriptDriver::drawnLayout(std::function<bool(const QJsonObject &)> laidOut,
                                                   QString waitingFor)
{
    const std::function<QCoro::Task<Outcome>()> attempt = [this,
                                                           laidOut]() -> QCoro::Task<Outcome> {
        const std::optional<QJsonObject> now = co_await look();
        if (!now || !laidOut(*now))
            co_return std::nullopt;
        const Outcome drawn = co_await drawnPage();
        co_return drawn ? Outcome(compact(*now)) : std::nullopt;
    };
    const std::function<QString()> says = [waitingFor] { return waitingFor; };
    co_return co_await polled(attempt, kPoll, says);
}

QCoro::Task<QString> TestScriptDriver::press(QString argument)
{
    const std::pair<QString, QString> parts = split(argument);
    const QString keys = parts.first;
    const QString pattern = parts.second;
    // Qt's own key names: "PgDown", "Right", "Alt+Left".
    const QKeySequence sequence = QKeySequence::fromString(keys);
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown)
        co_return QStringLiteral("!not a key: ") + keys;
    // Offscreen, the window is not made active again after the open panel closes; a person's
    // keys go to the active window.
    const bool active = co_await activated();
    if (!active)
        co_return QStringLiteral("!the window did not become active");
    if (!pattern.isEmpty()) {
        QWidget *target = visibleWidget(pattern);
        if (!target)
            co_return QStringLiteral("!no visible ") + pattern;
        // As a person clicks into a view before typing into it.
        target->setFocus(Qt::MouseFocusReason);
    }
    const QString receiver = describe(window_->focusWidget());
    const QKeyCombination combination = sequence[0];
    const QString text = typedText(combination);
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        if (!window_ || !window_->windowHandle())
            break; // the keys closed the window
        qt_handleKeyEvent(window_->windowHandle(), type, combination.key(),
                          combination.keyboardModifiers(), text, false, 1);
    }
    co_return QStringLiteral("sent to ") + receiver;
}

QCoro::Task<bool> TestScriptDriver::activated()
{
    if (QApplication::activeWindow() == window_)
        co_return true;
    window_->activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kStepMs) {
        if (QApplication::activeWindow() == window_)
            co_return true;
        co_await QCoro::sleepFor(kPoll);
    }
    co_return false;
}

QCoro::Task<QString> TestScriptDriver::quitByKeys(QString keys)
{
    const QString pressed = co_await press(keys);
    if (failed(pressed))
        co_return pressed;
    co_return pressed + QStringLiteral("; the program is to end");
}

QCoro::Task<QString> TestScriptDriver::tapPicture()
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kStepMs) {
        app::HalvoController *c = controller();
        QWidget *view = c && c->book() ? c->bridge->transport().view() : nullptr;
        QJsonObject picture;
        if (view) {
            try {
                const QJsonValue found = co_await c->bridge->transport().evaluate(kPictureProbe);
                picture = QJsonDocument::fromJson(found.toString().toUtf8()).object();
            } catch (const std::exception &) {
                picture = {}; // the page is between documents; ask again
            }
        }
        if (view && !picture.isEmpty()) {
            const bool active = co_await activated();
            if (!active)
                co_return QStringLiteral("!the window did not become active");
            const QPointF onPage(picture.value(QLatin1String("x")).toDouble(),
                                 picture.value(QLatin1String("y")).toDouble());
            const QPointF inWindow = view->mapTo(window_, onPage.toPoint());
            const QPointF global = view->mapToGlobal(onPage.toPoint());
            const int time = static_cast<int>(clock_.elapsed());
            qt_handleMouseEvent(window_->windowHandle(), inWindow, global, Qt::NoButton,
                                Qt::NoButton, QEvent::MouseMove, Qt::NoModifier, time);
            qt_handleMouseEvent(window_->windowHandle(), inWindow, global, Qt::LeftButton,
                                Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier, time + 1);
            qt_handleMouseEvent(window_->windowHandle(), inWindow, global, Qt::NoButton,
                                Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
                                time + 2);
            co_return QStringLiteral("tapped ") + picture.value(QLatin1String("src")).toString();
        }
        co_await QCoro::sleepFor(kPoll);
    }
    co_return QStringLiteral("!timed out: a picture of the book on the page");
}

QString TestScriptDriver::turnWheel(const QString &argument) const
{
    const auto [pattern, count] = split(argument);
    QWidget *target = visibleWidget(pattern);
    bool number = false;
    const int notches = count.toInt(&number);
    if (!target || !number)
        return QStringLiteral("!no visible ") + pattern + QStringLiteral(" or no notch count");
    const QPointF middle = QRectF(target->rect()).center();
    QWheelEvent event(middle, target->mapToGlobal(middle), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
    return QStringLiteral("%1 notches over %2").arg(notches).arg(pattern);
}

// A text as a JavaScript string literal.
QString scriptString(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

QCoro::Task<QString> TestScriptDriver::selectPhrase(QString phrase)
{
    if (phrase.isEmpty())
        co_return QStringLiteral("!no phrase to select");
    const QString probe = kPhraseProbe.arg(scriptString(phrase));
    co_return co_await selectFound(probe,
                                   QStringLiteral("the phrase drawn on the page: ") + phrase);
}

QCoro::Task<TestScriptDriver::FoundInBook>
TestScriptDriver::foundInBook(QString probe, QString what, const QElapsedTimer &waited)
{
    FoundInBook found;
    while (waited.elapsed() < kStepMs) {
        const std::optional<QJsonValue> answer = co_await evaluateInBook(probe);
        const QJsonObject place =
            answer ? QJsonDocument::fromJson(answer->toString().toUtf8()).object() : QJsonObject();
        app::HalvoController *c = controller();
        QWidget *view = c && c->book() ? c->bridge->transport().view() : nullptr;
        // Only the band's probe says whether its control stood still; a page probe's place is
        // taken as soon as it is found.
        const QJsonValue settled = place.value(QLatin1String("settled"));
        const bool ready = settled.isUndefined() ? !place.isEmpty() : settled.toBool();
        if (view && ready) {
            const bool active = co_await activated();
            if (active) {
                found.place = place;
                found.view = view;
            } else {
                found.failure = QStringLiteral("!the window did not become active");
            }
            co_return found;
        }
        co_await QCoro::sleepFor(kPoll);
    }
    found.failure = QStringLiteral("!timed out: ") + what;
    co_return found;
}

QCoro::Task<QString> TestScriptDriver::selectFound(QString probe, QString what)
{
    QElapsedTimer waited;
    waited.start();
    const FoundInBook found = co_await foundInBook(probe, what, waited);
    if (!found.view)
        co_return found.failure;
    app::HalvoController *c = controller();
    if (!c)
        co_return QStringLiteral("!the reader closed before the drag");
    const QJsonObject &place = found.place;
    const QPointF from(place.value(QLatin1String("x1")).toDouble(),
                       place.value(QLatin1String("y1")).toDouble());
    const QPointF to(place.value(QLatin1String("x2")).toDouble(),
                     place.value(QLatin1String("y2")).toDouble());
    const std::optional<QJsonObject> before = c->selection;
    dragInWindow(found.view, from, to);
    const QString dragged = QStringLiteral("dragged from %1,%2 to %3,%4")
                                .arg(qRound(from.x()))
                                .arg(qRound(from.y()))
                                .arg(qRound(to.x()))
                                .arg(qRound(to.y()));
    // Done once the window knows the new selection, as a person sees the menu follow it before
    // reaching for it.
    while (waited.elapsed() < kStepMs) {
        app::HalvoController *now = controller();
        if (now && now->selection && now->selection != before)
            co_return dragged + QStringLiteral(": ") +
                now->selection->value(QLatin1String("selection"))
                    .toObject()
                    .value(QLatin1String("exactText"))
                    .toString();
        co_await QCoro::sleepFor(kPoll);
    }
    co_return QStringLiteral("!timed out: the selection of ") + what;
}

QCoro::Task<std::optional<QJsonValue>> TestScriptDriver::evaluateInBook(QString script)
{
    app::HalvoController *c = controller();
    if (!c || !c->book() || !c->bridge->transport().view())
        co_return std::nullopt;
    try {
        const QJsonValue value = co_await c->bridge->transport().evaluate(script);
        co_return value;
    } catch (const std::exception &) {
        co_return std::nullopt; // the page is between documents; ask again
    }
}

QCoro::Task<QString> TestScriptDriver::drawnHighlights(QString expected)
{
    QString seen = QStringLiteral("no book frame");
    const std::function<QCoro::Task<Outcome>()> attempt = [this, expected,
                                                           &seen]() -> QCoro::Task<Outcome> {
        const std::optional<QJsonValue> found = co_await evaluateInBook(kHighlightsProbe);
        if (!found || found->toString().isEmpty())
            co_return std::nullopt;
        QStringList colours;
        for (const QJsonValue colour : QJsonDocument::fromJson(found->toString().toUtf8()).array())
            colours << colour.toString();
        seen = colours.isEmpty() ? QStringLiteral("none") : colours.join(QStringLiteral(", "));
        co_return seen == expected ? Outcome(seen) : std::nullopt;
    };
    const std::function<QString()> waitingFor = [expected, &seen] {
        return QStringLiteral("highlights %1, drawn: %2").arg(expected, seen);
    };
    co_return co_await polled(attempt, kPoll, waitingFor);
}

QCoro::Task<QString> TestScriptDriver::narrated(int words, bool turned)
{
    const std::optional<QJsonObject> before = co_await readerState();
    if (!before)
        co_return QStringLiteral("!no book is open");
    const QJsonObject from = *before;
    QString seen = QStringLiteral("no word mark");
    const std::function<QCoro::Task<Outcome>()> attempt = [this, from, words, turned,
                                                           &seen]() -> QCoro::Task<Outcome> {
        const std::optional<QJsonValue> found = co_await evaluateInBook(kNarrationProbe);
        const std::optional<QJsonObject> state = co_await readerState();
        if (!found || !state || found->toString().isEmpty())
            co_return std::nullopt;
        QJsonObject marked = QJsonDocument::fromJson(found->toString().toUtf8()).object();
        marked.insert(QStringLiteral("page"), state->value(QLatin1String("page")));
        marked.insert(QStringLiteral("chapterId"), state->value(QLatin1String("chapterId")));
        seen = compact(marked);
        const bool moved =
            state->value(QLatin1String("page")) != from.value(QLatin1String("page")) ||
            state->value(QLatin1String("chapterId")) != from.value(QLatin1String("chapterId"));
        const bool enough = marked.value(QLatin1String("words")).toInt() >= words;
        co_return enough && (!turned || moved) ? Outcome(seen) : std::nullopt;
    };
    const std::function<QString()> waitingFor = [words, turned, &seen] {
        return QStringLiteral("narrated %1%2, seen: %3")
            .arg(words)
            .arg(turned ? QStringLiteral(" on another page") : QString(), seen);
    };
    co_return co_await polled(attempt, kPoll, waitingFor);
}

QCoro::Task<QString> TestScriptDriver::chapterShown(QString chapterId)
{
    QString seen = QStringLiteral("no book");
    const std::function<QCoro::Task<Outcome>()> attempt = [this, chapterId,
                                                           &seen]() -> QCoro::Task<Outcome> {
        const std::optional<QJsonObject> state = co_await readerState();
        if (!state)
            co_return std::nullopt;
        seen = compact(*state);
        const bool shown = state->value(QLatin1String("chapterId")) == QJsonValue(chapterId);
        co_return shown ? Outcome(seen) : std::nullopt;
    };
    const std::function<QString()> waitingFor = [chapterId, &seen] {
        return QStringLiteral("chapter %1, shown: %2").arg(chapterId, seen);
    };
    co_return co_await polled(attempt, kPoll, waitingFor);
}

QCoro::Task<QString> TestScriptDriver::tapInPage(QString selector)
{
    co_return co_await tapFound(kElementProbe.arg(scriptString(selector)),
                                QStringLiteral("nothing drawn in the page matches ") + selector);
}

QCoro::Task<QString> TestScriptDriver::tapWord(QString word)
{
    if (word.isEmpty())
        co_return QStringLiteral("!no word to tap");
    co_return co_await tapFound(kPhraseProbe.arg(scriptString(word)),
                                QStringLiteral("the word drawn on the page: ") + word);
}

QCoro::Task<QString> TestScriptDriver::tapFound(QString probe, QString what)
{
    QElapsedTimer waited;
    waited.start();
    const FoundInBook found = co_await foundInBook(probe, what, waited);
    if (!found.view)
        co_return found.failure;
    const QPointF at = tapPoint(found.place);
    dragInWindow(found.view, at, at);
    const QString text = found.place.value(QLatin1String("text")).toString();
    co_return QStringLiteral("tapped %1,%2: ").arg(qRound(at.x())).arg(qRound(at.y())) +
        (text.isEmpty() ? what : text);
}

QCoro::Task<QString> TestScriptDriver::removeBook(QString title)
{
    app::HalvoController *c = controller();
    if (!c)
        co_return QStringLiteral("!the window has no controller");
    std::optional<QString> found;
    const QJsonArray items = c->libraryPage.value(QLatin1String("items")).toArray();
    for (const QJsonValue &book : items) {
        if (book[QLatin1String("title")].toString() == title)
            found = book[QLatin1String("id")].toString();
    }
    if (!found)
        co_return QStringLiteral("!the library lists no book ") + title;
    // As the library's remove dialog sends it, reading data included.
    const QJsonObject args{{QStringLiteral("bookId"), *found},
                           {QStringLiteral("deleteReadingData"), true}};
    const QString remove = QStringLiteral("app.book.remove");
    const bool removed = co_await c->appMutation(remove, args);
    co_return removed ? *found : QStringLiteral("!the book was not removed");
}

QCoro::Task<QString> TestScriptDriver::tapPage()
{
    app::HalvoController *c = controller();
    QWidget *view = c && c->book() ? c->bridge->transport().view() : nullptr;
    if (!view)
        co_return QStringLiteral("!no book page is shown");
    const bool active = co_await activated();
    if (!active)
        co_return QStringLiteral("!the window did not become active");
    // Each tap a little beside the last, as a hand's taps land: never taken for a double click.
    taps_ += 1;
    const QPointF middle = QRectF(view->rect()).center() + QPointF((taps_ % 2) * 40, 0);
    dragInWindow(view, middle, middle);
    co_return QStringLiteral("tapped %1,%2").arg(qRound(middle.x())).arg(qRound(middle.y()));
}

void TestScriptDriver::dragInWindow(QWidget *view, QPointF from, QPointF to)
{
    const auto send = [&](QPointF onPage, Qt::MouseButtons held, Qt::MouseButton button,
                          QEvent::Type type) {
        const QPoint point = onPage.toPoint();
        qt_handleMouseEvent(window_->windowHandle(), view->mapTo(window_, point),
                            view->mapToGlobal(point), held, button, type, Qt::NoModifier,
                            static_cast<int>(clock_.elapsed()));
    };
    send(from, Qt::NoButton, Qt::NoButton, QEvent::MouseMove);
    send(from, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    // Several moves, as a hand makes them: the page follows a selection as it grows.
    constexpr int kMoves = 8;
    for (int i = 1; i <= kMoves; ++i)
        send(from + (to - from) * i / kMoves, Qt::LeftButton, Qt::NoButton, QEvent::MouseMove);
    send(to, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
}

QString TestScriptDriver::drag(const QString &argument) const
{
    const QStringList parts = argument.split(u' ', Qt::SkipEmptyParts);
    QWidget *target = parts.size() == 3 ? visibleWidget(parts[0]) : nullptr;
    bool dxNumber = false;
    bool dyNumber = false;
    const QPointF by(parts.value(1).toDouble(&dxNumber), parts.value(2).toDouble(&dyNumber));
    if (!target || !dxNumber || !dyNumber)
        return QStringLiteral("!not a visible widget and a distance: ") + argument;
    const QPointF from = QRectF(target->rect()).center();
    sendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(target, QEvent::MouseMove, from + by / 2, Qt::NoButton, Qt::LeftButton);
    sendMouse(target, QEvent::MouseMove, from + by, Qt::NoButton, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
    return QStringLiteral("dragged %1 by %2,%3").arg(parts[0]).arg(by.x()).arg(by.y());
}

QString TestScriptDriver::answerFilePanel(const QString &path) const
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *panel = qobject_cast<QFileDialog *>(top);
        if (!panel || !panel->isVisible())
            continue;
        auto *field = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // What a save panel offers is the name in its field before anything is typed.
        const bool saving = panel->acceptMode() == QFileDialog::AcceptSave;
        const QStringList selected = panel->selectedFiles();
        const QString suggested = field                ? field->text()
                                  : selected.isEmpty() ? QString()
                                                       : QFileInfo(selected.first()).fileName();
        // As a person types the path into the panel's file name field and takes it; the
        // panel does not overwrite a field that has the focus, so selectFile() alone won't do.
        if (field)
            field->setText(path);
        else
            panel->selectFile(path);
        static_cast<QDialog *>(panel)->accept();
        if (panel->isVisible())
            return QStringLiteral("!the panel did not take ") + path;
        return saving ? path + QStringLiteral(" | suggested ") + suggested : path;
    }
    return {};
}

void TestScriptDriver::watchLibrary()
{
    app::HalvoController *c = watched_ ? nullptr : controller();
    if (!c)
        return;
    watched_ = c;
    connect(c, &app::HalvoController::changed, this, &TestScriptDriver::libraryShown);
    libraryShown();
}

void TestScriptDriver::libraryShown()
{
    const QJsonValue total =
        watched_ ? watched_->libraryPage.value(QLatin1String("total")) : QJsonValue();
    if (!total.isDouble())
        return;
    const auto count = static_cast<qint64>(total.toDouble());
    // The window is searched only for a new count: notifications come often while reading.
    if ((libraryTotals_.isEmpty() || libraryTotals_.last() != count) &&
        visibleWidget(QStringLiteral("library")))
        libraryTotals_.append(count);
}

QCoro::Task<QString> TestScriptDriver::nativeFile(QString path)
{
    app::HalvoController *c = controller();
    if (!c || !path.startsWith(u'/'))
        co_return QStringLiteral("!no reader page, or not an absolute path: ") + path;
    const QString probe = kNativeFileProbe.arg(scriptString(path));
    try {
        const QJsonValue answer = co_await c->bridge->transport().evaluate(probe);
        co_return answer.toString();
    } catch (const std::exception &failure) {
        co_return QStringLiteral("!the page did not ask: ") + QString::fromUtf8(failure.what());
    }
}

QString TestScriptDriver::screenshot(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!window_->grab().save(path))
        return QStringLiteral("!could not write ") + path;
    return path;
}

QString TestScriptDriver::setWindowSize(const QString &size)
{
    const QStringList parts = size.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool wide = false;
    bool high = false;
    const int width = parts.value(0).toInt(&wide);
    const int height = parts.value(1).toInt(&high);
    if (parts.size() != 2 || !wide || !high || width <= 0 || height <= 0)
        return QStringLiteral("!not a size: ") + size;
    window_->resize(width, height);
    return QStringLiteral("%1x%2").arg(window_->width()).arg(window_->height());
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
    // The window itself last, so a wildcard still finds a widget inside it first.
    return window_->isVisible() && name.match(window_->objectName()).hasMatch() ? window_.data()
                                                                                : nullptr;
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

QCoro::Task<std::optional<QString>> TestScriptDriver::evaluateInBand(QString script)
{
    auto *view =
        qobject_cast<QWebEngineView *>(visibleWidget(QStringLiteral("ai-conversation-view")));
    if (!view)
        co_return std::nullopt;
    auto answer = std::make_shared<std::optional<QString>>();
    view->page()->runJavaScript(script,
                                [answer](const QVariant &value) { *answer = value.toString(); });
    QElapsedTimer waited;
    waited.start();
    // A page torn down meanwhile never answers: asked again by the caller.
    while (!answer->has_value() && waited.elapsed() < kStepMs)
        co_await QCoro::sleepFor(kPoll);
    co_return *answer;
}

QCoro::Task<QString> TestScriptDriver::bandText(QString expected)
{
    QString seen = QStringLiteral("no AI band shown");
    const std::function<QCoro::Task<Outcome>()> attempt = [this, expected,
                                                           &seen]() -> QCoro::Task<Outcome> {
        const std::optional<QString> text =
            co_await evaluateInBand(QStringLiteral("document.body ? document.body.innerText : ''"));
        if (!text)
            co_return std::nullopt;
        static const QRegularExpression lineBreaks(QStringLiteral("\\s*\\n\\s*"));
        seen = text->trimmed().replace(lineBreaks, QStringLiteral(" | "));
        co_return seen.contains(expected) ? Outcome(seen) : std::nullopt;
    };
    const std::function<QString()> waitingFor = [expected, &seen] {
        return QStringLiteral("band ") + expected + QStringLiteral(", shown: ") + seen;
    };
    co_return co_await polled(attempt, kPoll, waitingFor);
}

QCoro::Task<QString> TestScriptDriver::tapBand(QString key)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kStepMs) {
        const std::optional<QString> found =
            co_await evaluateInBand(kBandControlProbe.arg(scriptString(key)));
        const QJsonObject place = found && !found->isEmpty()
                                      ? QJsonDocument::fromJson(found->toUtf8()).object()
                                      : QJsonObject();
        // Held weakly: the chat may close while the window is being activated.
        const QPointer<QWebEngineView> view =
            qobject_cast<QWebEngineView *>(visibleWidget(QStringLiteral("ai-conversation-view")));
        // Only the band's probe says whether its control stood still; a page probe's place is
        // taken as soon as it is found.
        const QJsonValue settled = place.value(QLatin1String("settled"));
        const bool ready = settled.isUndefined() ? !place.isEmpty() : settled.toBool();
        if (view && ready) {
            const bool active = co_await activated();
            if (!active)
                co_return QStringLiteral("!the window did not become active");
            if (!view)
                co_return QStringLiteral("!the AI band closed before its control was tapped");
            const QPointF at = tapPoint(place);
            dragInWindow(view, at, at);
            co_return place.value(QLatin1String("text")).toString().trimmed();
        }
        co_await QCoro::sleepFor(kSettle);
    }
    co_return QStringLiteral("!timed out: no enabled AI band control ") + key;
}
