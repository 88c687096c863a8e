#pragma once

#include "core/halvo_controller.h"
#include "study/flashcard_window.h"
#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QJsonObject>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPainterPath;
class QVBoxLayout;
class QVariantAnimation;

namespace app {
template<typename T> class Completer;
}

namespace study {

// The card of the flashcard screen: a tap flips it, a horizontal drag of at least 32 px moves
// to the next (left) or previous (right) card. A drag shorter than that does nothing at all.
class FlashcardSurface : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kSwipeDistance = 32;

    explicit FlashcardSurface(QWidget *parent = nullptr);
    // Presses on `area` (the scrolling face) count as presses on the card.
    void watch(QWidget *area);

signals:
    void tapped();
    void swiped(int delta);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool press(QPointF at, Qt::MouseButton button);
    bool drag(QPointF at);
    bool release(QPointF at, Qt::MouseButton button);

    std::optional<QPointF> pressedAt_;
    QPointF lastAt_;
    qreal dragDistance_ = 0;
    bool dragging_ = false;
};

// The answer face of a card: its definition, the user's notes and the books it comes from.
class FlashcardAnswer : public QWidget
{
    Q_OBJECT

public:
    FlashcardAnswer(const QJsonObject &card, const shell::TessikTheme &theme,
                    QWidget *parent = nullptr);

    // The notes a card shows: its own note, then those of its occurrences, blank ones left out.
    static QStringList notesOf(const QJsonObject &card);
    // The book lines a card shows: {title, "author · section · location"} of every entry with
    // something to show.
    static QList<QPair<QString, QString>> booksOf(const QJsonObject &card);
};

// The overlay "flashcards": a deck of the Highlights or Vocabulary tab (app deck) or of one
// chapter of the open book (chapter deck), studied one card at a time. The runtime keeps the
// deck under a session; the panel holds only a window of its cards.
class FlashcardsPanel : public QWidget
{
    Q_OBJECT

public:
    // A new face fades in over the one it replaces.
    static constexpr int kFaceFadeMs = 140;
    static constexpr int kCardRadius = 28;

    FlashcardsPanel(app::HalvoController &controller,
                    std::optional<app::ContentsStudy> contentsStudy,
                    const shell::TessikTheme &theme, QWidget *parent = nullptr);
    ~FlashcardsPanel() override;

    const FlashcardWindow &cardWindow() const { return window_; }
    bool loading() const { return loading_; }
    bool answerShown() const { return answerShown_; }
    const std::optional<QString> &error() const { return error_; }
    const QString &source() const { return source_; }

    QCoro::Task<> move(int delta);
    void flip();
    void changeStudySource(const QString &source);
    void changePageRange(app::PageRange range);
    void retryContentsStudy();
    static QString nextContentsStudyId();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool chapter() const { return contentsTarget_.has_value(); }
    QCoro::Task<> load();
    QJsonObject appDeckArgs() const;
    QJsonObject chapterDeckArgs() const;
    QCoro::Task<QJsonObject> studyPage(QString session, qint64 offset);
    QCoro::Task<QJsonObject> studyRequest(QString type, QJsonObject args);
    QCoro::Task<> fetchPage(QString session, qint64 offset, bool append,
                            std::optional<qint64> target);
    QCoro::Task<> loadMore();
    // A tab's deck keeps its cards where they are, but shows what became of their highlights
    // (removed, edited) once the content changed.
    void refetchOnContentChange();
    void followTop();
    void closeSession(const QString &id);
    static void closeDeck(app::HalvoController &controller, bool chapterDeck,
                          const std::optional<QString> &readerSessionId, const QString &id);
    void rebuildContentsStudy();
    void scheduleRebuild();
    void rebuild();
    QWidget *buildHeader();
    QWidget *buildBody();
    QWidget *buildCard(const QJsonObject &card);
    QWidget *buildContentsEmpty();
    QWidget *buildContentsStep(const QString &number, const QString &title, const QString &text);
    // `card` is the card's inside in the coordinates of the old face's place `where`.
    void crossFade(const QPixmap &previous, const QRect &where, const QPainterPath &card);
    void endFade();

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    std::optional<app::ContentsStudy> contentsTarget_;
    FlashcardWindow window_;
    bool loading_ = true;
    bool answerShown_ = false;
    std::optional<QString> error_;
    std::optional<QString> session_;
    std::optional<QString> studyId_;
    std::optional<QString> readerSessionId_;
    QString source_ = QStringLiteral("both");
    bool hasPack_ = false;
    std::optional<app::PageRange> pageBounds_;
    std::optional<app::PageRange> pageRange_;
    qint64 requestCounter_ = 0;
    qint64 contentRevision_ = 0;
    std::shared_ptr<app::Completer<bool>> pendingLoadMore_;
    QVBoxLayout *layout_;
    QWidget *content_ = nullptr;
    bool rebuildQueued_ = false;
    // Whether the deck was the top overlay at the last change.
    bool onTop_ = true;
    // The face on screen and what it shows (card position and side), to fade only real changes.
    QPointer<QWidget> face_;
    QString faceKey_;
    QVariantAnimation *faceFade_;
    QPointer<QWidget> fadingFace_;
};

} // namespace study
