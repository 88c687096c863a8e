#include "study/flashcards_panel.h"

#include "core/bidi_text.h"
#include "core/completer.h"
#include "core/controller_action.h"
#include "core/json_values.h"
#include "core/reader_bridge.h"
#include "study/definition_card.h"
#include "study/flashcard_filters.h"
#include "study/highlight_category.h"
#include "study/study_labels.h"
#include "ui/icon_button.h"
#include "ui/panel_motion.h"
#include "ui/panel_rows.h"
#include "ui/panel_shadow.h"
#include "ui/plain_text.h"
#include "ui/tessik_empty_state.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QApplication>
#include <QDateTime>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <stdexcept>

namespace study {

using shell::startAction;

namespace {

const QString kReaderSessionEnded = QStringLiteral("Bad state: This reader session has ended.");
const QString kCardUnavailable =
    QStringLiteral("Bad state: This study card is unavailable. Please retry.");

QColor packColor(const shell::TessikTheme &theme)
{
    return theme.brightness() == shell::Brightness::Dark ? QColor(183, 154, 232)
                                                         : QColor(121, 83, 184);
}

bool present(const QJsonValue &value)
{
    return value.isString() && !value.toString().trimmed().isEmpty();
}

std::optional<app::PageRange> rangeOf(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject range = value.toObject();
    const auto from = app::jsonInteger(range.value(QLatin1String("from")));
    const auto to = app::jsonInteger(range.value(QLatin1String("to")));
    if (!from || !to)
        return std::nullopt;
    return app::PageRange{*from, *to};
}

qint64 startOf(const QJsonObject &page, qint64 asked)
{
    return app::jsonInteger(page.value(QLatin1String("offset"))).value_or(asked);
}

bool covers(const QJsonObject &page, qint64 asked, std::optional<qint64> target)
{
    if (!target)
        return true;
    const qint64 start = startOf(page, asked);
    return start <= *target &&
           *target < start + page.value(QLatin1String("items")).toArray().size();
}

// The cross-fade from the face going away to the new one, drawn over the new face without any
// off-screen copy: the card's colour covers the new face at the old face's opacity (which shows
// the new face as if drawn at the fade's own opacity), and the old face's picture lies on top at
// that opacity. Effects would draw both faces off screen on every frame.
class FadingPicture : public QWidget
{
public:
    // `card` is the card's outline in this widget's coordinates: the cover stays inside it.
    FadingPicture(QPixmap picture, QColor cardColor, QPainterPath card, QWidget *parent)
        : QWidget(parent)
        , picture_(std::move(picture))
        , cardColor_(std::move(cardColor))
        , card_(std::move(card))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // How much of the old face shows: 1 as the fade starts, 0 at its end.
    void setOpacity(qreal opacity)
    {
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setOpacity(opacity_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(card_, cardColor_);
        painter.drawPixmap(0, 0, picture_);
    }

private:
    QPixmap picture_;
    QColor cardColor_;
    QPainterPath card_;
    qreal opacity_ = 1;
};

} // namespace

FlashcardSurface::FlashcardSurface(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("flashcard-surface"));
    setCursor(Qt::PointingHandCursor);
}

void FlashcardSurface::watch(QWidget *area)
{
    area->installEventFilter(this);
}

bool FlashcardSurface::press(QPointF at, Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return false;
    pressedAt_ = at;
    lastAt_ = at;
    dragDistance_ = 0;
    dragging_ = false;
    return true;
}

bool FlashcardSurface::drag(QPointF at)
{
    if (!pressedAt_)
        return false;
    dragDistance_ += at.x() - lastAt_.x();
    lastAt_ = at;
    // Any horizontal movement past the platform's slop makes the gesture a drag, not a tap.
    if (std::abs(at.x() - pressedAt_->x()) >= QApplication::startDragDistance())
        dragging_ = true;
    return true;
}

bool FlashcardSurface::release(QPointF at, Qt::MouseButton button)
{
    if (!pressedAt_ || button != Qt::LeftButton)
        return false;
    drag(at);
    pressedAt_.reset();
    if (!dragging_) {
        if (rect().contains(at.toPoint()))
            emit tapped();
    } else if (std::abs(dragDistance_) >= kSwipeDistance) {
        emit swiped(dragDistance_ < 0 ? 1 : -1);
    }
    return true;
}

void FlashcardSurface::mousePressEvent(QMouseEvent *event)
{
    if (!press(event->position(), event->button()))
        QFrame::mousePressEvent(event);
}

void FlashcardSurface::mouseMoveEvent(QMouseEvent *event)
{
    if (!drag(event->position()))
        QFrame::mouseMoveEvent(event);
}

void FlashcardSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (!release(event->position(), event->button()))
        QFrame::mouseReleaseEvent(event);
}

bool FlashcardSurface::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    const QEvent::Type type = event->type();
    if (!widget || (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
                    type != QEvent::MouseButtonRelease))
        return QFrame::eventFilter(watched, event);
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPointF at = widget->mapTo(this, mouse->position());
    if (type == QEvent::MouseButtonPress)
        return press(at, mouse->button());
    if (type == QEvent::MouseMove)
        return drag(at);
    return release(at, mouse->button());
}

QStringList FlashcardAnswer::notesOf(const QJsonObject &card)
{
    QStringList notes;
    if (present(card.value(QLatin1String("readerNote"))))
        notes.append(card.value(QLatin1String("readerNote")).toString());
    for (const QJsonValue &entry : card.value(QLatin1String("readerNotes")).toArray()) {
        const QJsonValue text = entry.toObject().value(QLatin1String("text"));
        if (present(text))
            notes.append(text.toString());
    }
    return notes;
}

QList<QPair<QString, QString>> FlashcardAnswer::booksOf(const QJsonObject &card)
{
    QList<QJsonObject> entries;
    if (card.value(QLatin1String("books")).isArray()) {
        for (const QJsonValue &entry : card.value(QLatin1String("books")).toArray())
            entries.append(entry.toObject());
    } else {
        entries.append(card);
    }
    QList<QPair<QString, QString>> books;
    for (const QJsonObject &entry : entries) {
        QStringList line;
        for (const char *key : {"author", "section", "location"})
            if (present(entry.value(QLatin1String(key))))
                line.append(entry.value(QLatin1String(key)).toString());
        const QJsonValue title = entry.value(QLatin1String("title"));
        if (!present(title) && line.isEmpty())
            continue;
        books.append({title.toString(), line.join(QStringLiteral(" · "))});
    }
    return books;
}

FlashcardAnswer::FlashcardAnswer(const QJsonObject &card, const shell::TessikTheme &theme,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("answer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const bool definition = card.value(QLatin1String("definition")).isObject();
    if (definition)
        column->addWidget(new GeneratedDefinitionCard(
            card.value(QLatin1String("definition")).toObject(), nullptr, true, theme));
    const QStringList notes = notesOf(card);
    for (int i = 0; i < notes.size(); ++i) {
        if (i > 0 || definition)
            column->addSpacing(20);
        auto *box = new QFrame;
        box->setObjectName(QStringLiteral("flashcard-note"));
        QColor fill = theme.scheme.surfaceContainer;
        fill.setAlphaF(0.7);
        box->setStyleSheet(QStringLiteral("#flashcard-note{background:%1;border-radius:12px;}")
                               .arg(shell::cssColor(fill)));
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(16, 12, 16, 12);
        inner->setSpacing(4);
        inner->addWidget(styledLabel(QStringLiteral("YOUR NOTE"),
                                     shell::textStyle(theme, shell::TextRole::LabelSmall), theme));
        inner->addWidget(
            styledLabel(notes.at(i), shell::textStyle(theme, shell::TextRole::BodyMedium), theme));
        column->addWidget(box);
    }
    const QList<QPair<QString, QString>> books = booksOf(card);
    if (!books.isEmpty() && (definition || !notes.isEmpty())) {
        column->addSpacing(20);
        QFrame *divider = shell::panelDivider();
        divider->setObjectName(QStringLiteral("flashcard-books-divider"));
        column->addWidget(divider);
        column->addSpacing(20);
    }
    for (const auto &[title, line] : books) {
        QLabel *titleLabel =
            styledLabel(title, shell::textStyle(theme, shell::TextRole::TitleMedium), theme,
                        QStringLiteral("flashcard-book-title"));
        titleLabel->setAlignment(Qt::AlignHCenter);
        column->addWidget(titleLabel);
        column->addSpacing(4);
        QLabel *lineLabel = styledLabel(line, shell::textStyle(theme, shell::TextRole::BodySmall),
                                        theme, QStringLiteral("flashcard-book-line"));
        lineLabel->setAlignment(Qt::AlignHCenter);
        column->addWidget(lineLabel);
    }
}

FlashcardsPanel::FlashcardsPanel(app::HalvoController &controller,
                                 std::optional<app::ContentsStudy> contentsStudy,
                                 const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
    , contentsTarget_(std::move(contentsStudy))
    , layout_(new QVBoxLayout(this))
    , faceFade_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("flashcards-panel"));
    faceFade_->setObjectName(QStringLiteral("flashcard-face-fade"));
    faceFade_->setDuration(shell::animationsDisabled() ? 0 : kFaceFadeMs);
    faceFade_->setStartValue(0.0);
    faceFade_->setEndValue(1.0);
    faceFade_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(faceFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal t = value.toReal();
        if (fadingFace_)
            static_cast<FadingPicture *>(fadingFace_.data())->setOpacity(1 - t);
    });
    connect(faceFade_, &QVariantAnimation::finished, this, &FlashcardsPanel::endFade);
    setFocusPolicy(Qt::StrongFocus);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    if (chapter()) {
        const QJsonObject preferences = controller_.preferences();
        const bool hideOther =
            preferences.value(QLatin1String("hideMatchedVocabulary")) == QJsonValue(true);
        const bool hidePack =
            preferences.value(QLatin1String("hideMatchedVocabularyPackTerms")) == QJsonValue(true);
        source_ = hideOther == hidePack ? QStringLiteral("both")
                  : hideOther           ? QStringLiteral("pack")
                                        : QStringLiteral("other");
        readerSessionId_ = controller_.bridge->sessionId();
        studyId_ = nextContentsStudyId();
    } else {
        contentRevision_ = controller_.contentRevision;
        connect(&controller_, &app::HalvoController::changed, this,
                &FlashcardsPanel::refetchOnContentChange);
    }
    connect(&controller_, &app::HalvoController::changed, this, &FlashcardsPanel::followTop);
    rebuild();
    startAction(controller_, load());
}

// A chooser opened from the header takes the keyboard while it is open; once it closes the
// keys come back to the deck, not to whichever widget would take the focus next.
void FlashcardsPanel::followTop()
{
    const bool top = controller_.current().topOverlay() == QLatin1String("flashcards");
    if (top && !onTop_ && isVisible())
        setFocus(Qt::OtherFocusReason);
    onTop_ = top;
}

void FlashcardsPanel::refetchOnContentChange()
{
    if (controller_.contentRevision == contentRevision_ || !session_ || loading_)
        return;
    contentRevision_ = controller_.contentRevision;
    startAction(controller_,
                fetchPage(*session_, window_.windowOffset(), false, window_.currentIndex()));
}

FlashcardsPanel::~FlashcardsPanel()
{
    ++requestCounter_;
    const std::optional<QString> id = studyId_ ? studyId_ : session_;
    if (id)
        closeSession(*id);
}

QString FlashcardsPanel::nextContentsStudyId()
{
    static qint64 counter = 0;
    ++counter;
    return QStringLiteral("contents-%1-%2")
        .arg(QDateTime::currentMSecsSinceEpoch() * 1000)
        .arg(counter);
}

QCoro::Task<QJsonObject> FlashcardsPanel::studyRequest(QString type, QJsonObject args)
{
    // The bridge outlives every panel: the controller owns it.
    app::ReaderBridge *bridge = controller_.bridge;
    const std::optional<QString> expected = readerSessionId_;
    if (bridge->sessionId() != expected)
        throw std::runtime_error(kReaderSessionEnded.toStdString());
    const QJsonObject reply = co_await bridge->objectCommand(type, args);
    if (bridge->sessionId() != expected)
        throw std::runtime_error(kReaderSessionEnded.toStdString());
    co_return reply;
}

QCoro::Task<QJsonObject> FlashcardsPanel::studyPage(QString session, qint64 offset)
{
    // Arguments are built apart from the awaiting statements: GCC 12 cannot keep a braced
    // list's array in a coroutine frame.
    QJsonObject args;
    args.insert(QString::fromLatin1("offset"), offset);
    if (chapter()) {
        args.insert(QString::fromLatin1("studyId"), session);
        co_return co_await studyRequest(QString::fromLatin1("study.page"), args);
    }
    args.insert(QString::fromLatin1("session"), session);
    co_return co_await controller_.appRequest(QString::fromLatin1("app.flashcards.page"), args);
}

QJsonObject FlashcardsPanel::appDeckArgs() const
{
    const app::HalvoController &c = controller_;
    const bool words = c.current().tab == QLatin1String("words");
    const QJsonObject &page = words ? c.wordsPage : c.notesPage;
    return {
        {QStringLiteral("source"), words ? QStringLiteral("words") : QStringLiteral("notes")},
        {QStringLiteral("query"), words ? c.wordsQuery : c.notesQuery},
        {QStringLiteral("book"), words ? c.wordsBook : c.notesBook},
        {QStringLiteral("category"), words ? QString() : c.notesCategory},
        {QStringLiteral("snapshot"), page.value(QLatin1String("flashcardsSnapshot")).toString()}};
}

QJsonObject FlashcardsPanel::chapterDeckArgs() const
{
    QJsonObject args{{QStringLiteral("studyId"), studyId_.value_or(QString())},
                     {QStringLiteral("tocIndex"), contentsTarget_->tocIndex},
                     {QStringLiteral("targetId"), contentsTarget_->id},
                     {QStringLiteral("source"), source_}};
    if (pageRange_) {
        args.insert(QStringLiteral("from"), pageRange_->from);
        args.insert(QStringLiteral("to"), pageRange_->to);
    }
    return args;
}

QCoro::Task<> FlashcardsPanel::load()
{
    QPointer<FlashcardsPanel> alive(this);
    const qint64 counter = ++requestCounter_;
    // Kept apart from the panel: a deck opened after the panel went is still closed.
    app::HalvoController &controller = controller_;
    const bool chapterDeck = chapter();
    const std::optional<QString> readerSessionId = readerSessionId_;
    std::exception_ptr failure;
    try {
        QJsonObject reply;
        if (chapter()) {
            const QJsonObject args = chapterDeckArgs();
            reply = co_await studyRequest(QString::fromLatin1("study.contents.open"), args);
        } else {
            const QJsonObject args = appDeckArgs();
            reply =
                co_await controller_.appRequest(QString::fromLatin1("app.flashcards.open"), args);
        }
        const QJsonValue sessionValue = reply.value(QLatin1String("session"));
        if (!sessionValue.isString())
            throw std::runtime_error("Bad state: The study deck has no session.");
        const QString session = sessionValue.toString();
        if (!alive || requestCounter_ != counter) {
            closeDeck(controller, chapterDeck, readerSessionId, session);
            co_return;
        }
        session_ = session;
        window_.acceptPage(reply);
        hasPack_ = reply.value(QLatin1String("hasPack")) == QJsonValue(true);
        if (const auto bounds = rangeOf(reply.value(QLatin1String("pageBounds"))))
            pageBounds_ = bounds;
        if (const auto range = rangeOf(reply.value(QLatin1String("pageRange"))))
            pageRange_ = range;
        loading_ = false;
        scheduleRebuild();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && alive && requestCounter_ == counter) {
        loading_ = false;
        error_ = app::failureText(failure);
        scheduleRebuild();
    }
}

QCoro::Task<> FlashcardsPanel::fetchPage(QString session, qint64 offset, bool append,
                                         std::optional<qint64> target)
{
    QPointer<FlashcardsPanel> alive(this);
    const qint64 counter = ++requestCounter_;
    auto current = [&] { return alive && session_ == session && requestCounter_ == counter; };
    std::exception_ptr failure;
    try {
        QJsonObject page = co_await studyPage(session, offset);
        if (!current())
            co_return;
        qint64 used = offset;
        if (!covers(page, offset, target)) {
            used = *target;
            page = co_await studyPage(session, used);
            if (!current())
                co_return;
            if (!covers(page, used, target))
                throw std::runtime_error(kCardUnavailable.toStdString());
        }
        window_.acceptPage(page, append, used, target);
        error_.reset();
        scheduleRebuild();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && current()) {
        error_ = app::failureText(failure);
        scheduleRebuild();
    }
}

QCoro::Task<> FlashcardsPanel::loadMore()
{
    if (pendingLoadMore_) {
        const std::shared_ptr<app::Completer<bool>> running = pendingLoadMore_;
        co_await running->settled();
        co_return;
    }
    if (!window_.nextOffset() || !session_)
        co_return;
    QPointer<FlashcardsPanel> alive(this);
    const auto running = std::make_shared<app::Completer<bool>>();
    pendingLoadMore_ = running;
    co_await fetchPage(*session_, *window_.nextOffset(), true, std::nullopt);
    if (alive && pendingLoadMore_ == running)
        pendingLoadMore_.reset();
    running->complete(true);
}

QCoro::Task<> FlashcardsPanel::move(int delta)
{
    if (window_.cards().isEmpty())
        co_return;
    QPointer<FlashcardsPanel> alive(this);
    const qint64 target = window_.targetOf(delta);
    if (!window_.contains(target)) {
        if (pendingLoadMore_) {
            const std::shared_ptr<app::Completer<bool>> running = pendingLoadMore_;
            co_await running->settled();
        }
        if (!alive || !session_)
            co_return;
        if (!window_.contains(target)) {
            const qint64 start =
                target < window_.windowOffset()
                    ? std::clamp<qint64>(target - 30, 0, std::max<qint64>(window_.total() - 1, 0))
                    : target;
            co_await fetchPage(*session_, start, false, target);
        }
    }
    if (!alive || !window_.contains(target))
        co_return;
    window_.setCurrentIndex(target);
    answerShown_ = false;
    scheduleRebuild();
    if (window_.nextOffset() && window_.currentIndex() >= window_.windowEnd() - 10)
        startAction(controller_, loadMore());
}

void FlashcardsPanel::flip()
{
    if (window_.cards().isEmpty())
        return;
    answerShown_ = !answerShown_;
    scheduleRebuild();
}

void FlashcardsPanel::closeSession(const QString &id)
{
    closeDeck(controller_, chapter(), readerSessionId_, id);
}

void FlashcardsPanel::closeDeck(app::HalvoController &controller, bool chapterDeck,
                                const std::optional<QString> &readerSessionId, const QString &id)
{
    // Closing never reports: a deck the runtime already dropped is closed all the same.
    auto ignore = [](QCoro::Task<QJsonObject> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
        }
    };
    if (!chapterDeck) {
        startAction(controller,
                    ignore(controller.appRequest(QStringLiteral("app.flashcards.close"),
                                                 QJsonObject{{QStringLiteral("session"), id}})));
        return;
    }
    if (controller.bridge->sessionId() != readerSessionId)
        return;
    startAction(controller,
                ignore(controller.bridge->objectCommand(
                    QStringLiteral("study.close"), QJsonObject{{QStringLiteral("studyId"), id}})));
}

void FlashcardsPanel::changeStudySource(const QString &source)
{
    if (source == source_ || loading_)
        return;
    source_ = source;
    rebuildContentsStudy();
}

void FlashcardsPanel::changePageRange(app::PageRange range)
{
    if ((pageRange_ && *pageRange_ == range) || loading_)
        return;
    pageRange_ = range;
    rebuildContentsStudy();
}

void FlashcardsPanel::rebuildContentsStudy()
{
    const std::optional<QString> id = studyId_ ? studyId_ : session_;
    ++requestCounter_;
    if (id)
        closeSession(*id);
    studyId_ = nextContentsStudyId();
    session_.reset();
    pendingLoadMore_.reset();
    window_.clear();
    answerShown_ = false;
    error_.reset();
    loading_ = true;
    scheduleRebuild();
    startAction(controller_, load());
}

void FlashcardsPanel::retryContentsStudy()
{
    if (loading_)
        return;
    studyId_ = nextContentsStudyId();
    loading_ = true;
    error_.reset();
    scheduleRebuild();
    startAction(controller_, load());
}

void FlashcardsPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        startAction(controller_, controller_.back());
        break;
    case Qt::Key_Right:
        startAction(controller_, move(1));
        break;
    case Qt::Key_Left:
        startAction(controller_, move(-1));
        break;
    case Qt::Key_Space:
        flip();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void FlashcardsPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

// The screen is drawn afresh on a later turn, so the card whose tap or swipe changed the state
// is never deleted inside its own event handler.
void FlashcardsPanel::scheduleRebuild()
{
    if (rebuildQueued_)
        return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            rebuildQueued_ = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

void FlashcardsPanel::rebuild()
{
    const bool focused = hasFocus() || isAncestorOf(QApplication::focusWidget());
    // The face going away is kept as a picture to fade out over the new one.
    const QString previousKey = face_ ? faceKey_ : QString();
    QPixmap previous;
    QRect previousPlace;
    QPainterPath previousCard;
    if (face_ && faceFade_->duration() > 0 && face_->isVisible() && !face_->size().isEmpty()) {
        endFade();
        previous = face_->grab();
        previousPlace = QRect(face_->mapTo(this, QPoint()), face_->size());
        // The card's inside, within its 1 px outline, as seen from the face's place: the new
        // card is laid out where the old one was.
        const QWidget *surface = face_->parentWidget();
        previousCard.addRoundedRect(QRectF(QRect(surface->mapTo(this, QPoint()), surface->size()))
                                        .adjusted(1, 1, -1, -1)
                                        .translated(-previousPlace.topLeft()),
                                    kCardRadius - 1, kCardRadius - 1);
    }
    face_ = nullptr;
    delete content_;
    content_ = new QWidget(this);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(shell::panelDivider());
    column->addWidget(buildBody(), 1);
    layout_->addWidget(content_);
    if (focused)
        setFocus(Qt::OtherFocusReason);
    if (face_ && !previous.isNull() && faceKey_ != previousKey)
        crossFade(previous, previousPlace, previousCard);
}

void FlashcardsPanel::crossFade(const QPixmap &previous, const QRect &where,
                                const QPainterPath &card)
{
    fadingFace_ = new FadingPicture(previous, theme_.scheme.surface, card, this);
    fadingFace_->setObjectName(QStringLiteral("flashcard-fading-face"));
    fadingFace_->setGeometry(where);
    fadingFace_->show();
    fadingFace_->raise();
    faceFade_->start();
}

// At rest the old face is gone.
void FlashcardsPanel::endFade()
{
    faceFade_->stop();
    delete fadingFace_;
}

QWidget *FlashcardsPanel::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("flashcards-header"));
    const bool narrow = window()->width() < 640;
    auto *rows = new QVBoxLayout(header);
    rows->setContentsMargins(chapter() && narrow ? 16 : 24, chapter() ? 6 : 0,
                             chapter() && narrow ? 16 : 24, chapter() ? 6 : 0);
    if (!chapter())
        header->setFixedHeight(56);
    auto *first = new QHBoxLayout;
    first->setSpacing(0);
    QToolButton *exit =
        shell::iconButton(QStringLiteral("X"), 16, QStringLiteral("Exit flashcards"),
                          theme_.scheme.onSurface, header);
    exit->setObjectName(QStringLiteral("flashcards-exit"));
    exit->setFocusPolicy(Qt::NoFocus);
    connect(exit, &QToolButton::clicked, this,
            [this] { startAction(controller_, controller_.back()); });
    first->addWidget(exit);

    QList<QWidget *> choosers;
    if (chapter() && hasPack_) {
        std::function<void(QString)> onChanged;
        if (!loading_) {
            QPointer<FlashcardsPanel> alive(this);
            onChanged = [alive](QString key) {
                if (alive)
                    alive->changeStudySource(key);
            };
        }
        choosers.append(new FlashcardSourceFilter(controller_, source_, onChanged, theme_));
    }
    if (chapter() && pageBounds_ && pageRange_) {
        auto *range = new QPushButton(
            QStringLiteral("Pages %1\u2013%2").arg(pageRange_->from).arg(pageRange_->to));
        range->setObjectName(QStringLiteral("flashcard-page-range"));
        range->setProperty(shell::kVariantProperty, QStringLiteral("outlined"));
        range->setIcon(QIcon(shell::TessikIcon::pixmap(QStringLiteral("ChevronDown"), 16,
                                                       theme_.scheme.onSurfaceVariant)));
        range->setLayoutDirection(Qt::RightToLeft);
        range->setMinimumHeight(44);
        range->setEnabled(!loading_);
        range->setFocusPolicy(Qt::NoFocus);
        connect(range, &QPushButton::clicked, this, [this] {
            QPointer<FlashcardsPanel> alive(this);
            startAction(controller_, controller_.openFlashcardPageRange(
                                         *pageBounds_,
                                         [alive](app::PageRange chosen) {
                                             if (alive)
                                                 alive->changePageRange(chosen);
                                         },
                                         *pageRange_));
        });
        choosers.append(range);
    }
    QLabel *progress = nullptr;
    if (!loading_) {
        const qint64 shown = window_.cards().isEmpty() ? 0 : window_.currentIndex() + 1;
        shell::TextStyle muted = shell::textStyle(theme_, shell::TextRole::BodyMedium);
        muted.color = theme_.scheme.onSurfaceVariant;
        progress = styledLabel(QStringLiteral("%1 / %2").arg(shown).arg(window_.total()), muted,
                               theme_, QStringLiteral("flashcard-progress"));
        progress->setWordWrap(false);
    }
    int needed = 48 + 2 + (progress ? progress->sizeHint().width() : 0);
    for (QWidget *chooser : choosers)
        needed += chooser->sizeHint().width() + 12;
    // Only a row with the range button moves its choosers to a row of their own; the source
    // chooser alone stays beside the exit button however narrow the window.
    const bool rangeShown = chapter() && pageBounds_ && pageRange_;
    const bool wrap = rangeShown && needed + 12 > window()->width() - 48;
    if (!wrap) {
        for (QWidget *chooser : choosers) {
            first->addSpacing(12);
            first->addWidget(chooser);
        }
    }
    first->addStretch(1);
    if (progress)
        first->addWidget(progress);
    rows->addLayout(first);
    if (wrap) {
        auto *second = new QHBoxLayout;
        second->setSpacing(8);
        for (QWidget *chooser : choosers)
            second->addWidget(chooser, 1);
        rows->addLayout(second);
    }
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#flashcards-header{background:%1;}")
                              .arg(shell::cssColor(chapter() && hasPack_ ? theme_.pageBackground
                                                                         : theme_.scheme.surface)));
    return header;
}

QWidget *FlashcardsPanel::buildBody()
{
    if (loading_) {
        auto *holder = new QWidget;
        auto *center = new QVBoxLayout(holder);
        auto *spinner = new QProgressBar;
        spinner->setObjectName(QStringLiteral("flashcards-loading"));
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setMaximumWidth(160);
        center->addWidget(spinner, 0, Qt::AlignCenter);
        return holder;
    }
    if (error_ && window_.cards().isEmpty()) {
        auto *holder = new QWidget;
        auto *center = new QVBoxLayout(holder);
        center->setContentsMargins(24, 24, 24, 24);
        center->addStretch(1);
        QLabel *text = styledLabel(*error_, shell::textStyle(theme_, shell::TextRole::BodyMedium),
                                   theme_, QStringLiteral("flashcards-error"));
        text->setAlignment(Qt::AlignCenter);
        center->addWidget(text);
        if (chapter()) {
            center->addSpacing(12);
            QPushButton *retry =
                shell::panelButton(QStringLiteral("Retry"), QStringLiteral("text"));
            retry->setObjectName(QStringLiteral("flashcards-retry"));
            connect(retry, &QPushButton::clicked, this, [this] { retryContentsStudy(); });
            center->addWidget(retry, 0, Qt::AlignHCenter);
        }
        center->addStretch(1);
        return holder;
    }
    const std::optional<QJsonObject> card = window_.current();
    if (!card) {
        if (!chapter())
            return new shell::TessikEmptyState(
                QStringLiteral("No cards to study"),
                QStringLiteral("Choose a highlight color or vocabulary entries."), theme_);
        return buildContentsEmpty();
    }
    auto *holder = new QWidget;
    auto *around = new QVBoxLayout(holder);
    around->setContentsMargins(20, 20, 20, 20);
    QWidget *surface = buildCard(*card);
    around->addWidget(surface);
    // A faint shadow 12 px down, painted once for the card's size rather than as an effect that
    // would draw the card again on every change inside it.
    new shell::PanelShadow(
        surface, QStringLiteral("flashcard"),
        [](const QSizeF &size) {
            QPainterPath outline;
            outline.addRoundedRect(QRectF(QPointF(), size), kCardRadius, kCardRadius);
            return outline;
        },
        32, QPointF(0, 12), QColor(0, 0, 0, 13), holder);
    return holder;
}

QWidget *FlashcardsPanel::buildContentsStep(const QString &number, const QString &title,
                                            const QString &text)
{
    auto *step = new QWidget;
    auto *row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    QColor tint = theme_.scheme.primary;
    tint.setAlphaF(0.10);
    shell::TextStyle label = shell::textStyle(theme_, shell::TextRole::BodySmall);
    label.weight = 500;
    label.color = theme_.scheme.onSurface;
    QLabel *circle = styledLabel(number, label, theme_);
    circle->setObjectName(QStringLiteral("contents-flashcards-step-number"));
    circle->setWordWrap(false);
    circle->setAlignment(Qt::AlignCenter);
    circle->setFixedSize(28, 28);
    circle->setStyleSheet(
        QStringLiteral("QLabel#contents-flashcards-step-number { background: %1; color: %2; "
                       "border-radius: 14px; }")
            .arg(shell::cssColor(tint), shell::cssColor(theme_.scheme.onSurface)));
    row->addWidget(circle, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    shell::TextStyle heading = shell::textStyle(theme_, shell::TextRole::TitleMedium);
    column->addWidget(
        styledLabel(title, heading, theme_, QStringLiteral("contents-flashcards-step-title")));
    // Fixed words of ours with their setting names in semi-bold: no outside text goes in.
    auto *body = new QLabel(text);
    body->setObjectName(QStringLiteral("contents-flashcards-step-text"));
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    shell::applyTextStyle(body, shell::textStyle(theme_, shell::TextRole::BodyMedium), theme_);
    column->addWidget(body);
    row->addLayout(column, 1);
    return step;
}

// The guidance of an empty chapter deck: which settings put words in it.
QWidget *FlashcardsPanel::buildContentsEmpty()
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("contents-flashcards-empty"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget;
    auto *centred = new QHBoxLayout(page);
    centred->setContentsMargins(0, 0, 0, 0);
    auto *guide = new QWidget;
    guide->setMaximumWidth(480);
    centred->addWidget(guide, 1, Qt::AlignTop | Qt::AlignHCenter);
    auto *column = new QVBoxLayout(guide);
    column->setContentsMargins(24, 40, 24, 40);
    column->setSpacing(0);
    column->addWidget(
        new shell::TessikIcon(QStringLiteral("BookOpen"), 32, theme_.scheme.onSurfaceVariant), 0,
        Qt::AlignHCenter);
    column->addSpacing(16);
    shell::TextStyle title = shell::textStyle(theme_, shell::TextRole::TitleLarge);
    title.size = 24;
    QLabel *heading = styledLabel(QStringLiteral("Add words to this deck"), title, theme_);
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    column->addSpacing(8);
    shell::TextStyle muted = shell::textStyle(theme_, shell::TextRole::BodyMedium);
    muted.family = shell::textStyle(theme_, shell::TextRole::TitleMedium).family;
    muted.lineHeight = 1.6;
    muted.color = theme_.scheme.onSurfaceVariant;
    QLabel *message = spacedLabel(QStringLiteral("No vocabulary cards in \u201c%1\u201d yet.")
                                      .arg(app::isolated(contentsTarget_->title)),
                                  muted, theme_, QStringLiteral("contents-flashcards-message"));
    message->setAlignment(Qt::AlignHCenter);
    column->addWidget(message);
    column->addSpacing(28);
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("contents-flashcards-steps"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(
        QStringLiteral("QFrame#contents-flashcards-steps { background: %1; "
                       "border: 1px solid %2; border-radius: 16px; }")
            .arg(shell::cssColor(theme_.scheme.surface), shell::cssColor(theme_.dividerColor)));
    auto *steps = new QVBoxLayout(box);
    steps->setContentsMargins(20, 20, 20, 20);
    steps->setSpacing(24);
    const QString strong = QStringLiteral("<span style=\"font-weight:600\">%1</span>");
    steps->addWidget(buildContentsStep(
        QStringLiteral("1"), QStringLiteral("Choose your vocabulary colors"),
        QStringLiteral("In %1, open %2 and turn on %3 for one or more colors. Highlights in this "
                       "chapter that use those colors will appear here as flashcards.")
            .arg(strong.arg(QStringLiteral("Settings")),
                 strong.arg(QStringLiteral("Highlight Colors")),
                 strong.arg(QStringLiteral("Use for vocabulary")))));
    steps->addWidget(buildContentsStep(
        QStringLiteral("2"), QStringLiteral("Include matching words \u00b7 Optional"),
        QStringLiteral("Turn on %1 for the same colors to also include vocabulary saved in other "
                       "books when those words appear in this chapter.")
            .arg(strong.arg(QStringLiteral("Highlight matches")))));
    column->addWidget(box);
    column->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

QWidget *FlashcardsPanel::buildCard(const QJsonObject &card)
{
    auto *surface = new FlashcardSurface;
    surface->setAccessibleName(answerShown_ ? QStringLiteral("Hide answer")
                                            : QStringLiteral("Reveal answer"));
    surface->setStyleSheet(
        QStringLiteral("#flashcard-surface{background:%1;border:1px solid %2;"
                       "border-radius:%3px;}")
            .arg(shell::cssColor(theme_.scheme.surface), shell::cssColor(theme_.dividerColor))
            .arg(kCardRadius));
    connect(surface, &FlashcardSurface::tapped, this, &FlashcardsPanel::flip);
    connect(surface, &FlashcardSurface::swiped, this,
            [this](int delta) { startAction(controller_, move(delta)); });
    auto *column = new QVBoxLayout(surface);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    const bool pack = card.contains(QLatin1String("packSource"));
    QColor stripColor = packColor(theme_);
    if (!pack) {
        const QJsonValue category = card.value(QLatin1String("category"));
        const QString name = category.isString() ? category.toString() : controller_.notesCategory;
        stripColor = highlightColor(name).value_or(theme_.scheme.primary);
    }
    // Inset from the card's rounded corners, which a square strip would cross.
    auto *strip = new QWidget;
    strip->setObjectName(QStringLiteral("flashcard-color"));
    strip->setFixedHeight(4);
    strip->setProperty("stripColor", stripColor);
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setStyleSheet(QStringLiteral("background:%1;").arg(shell::cssColor(stripColor)));
    auto *stripRow = new QHBoxLayout;
    stripRow->setContentsMargins(27, 0, 27, 0);
    stripRow->addWidget(strip);
    column->addLayout(stripRow);
    if (pack) {
        column->addSpacing(16);
        shell::TextStyle label = shell::textStyle(theme_, shell::TextRole::LabelSmall);
        label.color = packColor(theme_);
        QLabel *packLabel = styledLabel(QStringLiteral("Vocabulary pack"), label, theme_,
                                        QStringLiteral("flashcard-pack-label"));
        packLabel->setAlignment(Qt::AlignHCenter);
        column->addWidget(packLabel);
    }
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The face lies on the card's own colour.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                         "{ background: transparent; }"));
    auto *face = new QWidget;
    auto *faceColumn = new QVBoxLayout(face);
    const bool narrow = window()->width() < 640;
    faceColumn->setContentsMargins(narrow ? 28 : 48, 40, narrow ? 28 : 48, 40);
    faceColumn->addStretch(1);
    if (answerShown_) {
        auto *answer = new FlashcardAnswer(card, theme_);
        answer->setMaximumWidth(896);
        // As wide as the card allows, up to 896, and centred.
        auto *centred = new QHBoxLayout;
        centred->addStretch(1);
        centred->addWidget(answer, 100);
        centred->addStretch(1);
        faceColumn->addLayout(centred);
    } else {
        const QJsonValue term = card.value(QLatin1String("term"));
        const QString question =
            term.isString() ? term.toString() : card.value(QLatin1String("text")).toString();
        shell::TextStyle style = shell::textStyle(theme_, shell::TextRole::HeadlineLarge);
        style.size = narrow ? 20 : 30;
        style.weight = 400;
        style.lineHeight = 1.6;
        QLabel *label = spacedLabel(question, style, theme_, QStringLiteral("question"));
        label->setAlignment(Qt::AlignCenter);
        label->setMaximumWidth(896);
        faceColumn->addWidget(label);
    }
    faceColumn->addStretch(1);
    // The face's texts pass presses on to the card, which tells taps from swipes; the wheel
    // still scrolls a long answer.
    for (QWidget *child : face->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    scroll->setWidget(face);
    surface->watch(scroll->viewport());
    face_ = scroll;
    faceKey_ = QStringLiteral("%1 %2").arg(window_.currentIndex()).arg(answerShown_);
    column->addWidget(scroll, 1);
    return surface;
}

} // namespace study
