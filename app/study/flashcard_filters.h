#pragma once

#include "core/halvo_controller.h"
#include "ui/tessik_theme.h"

#include <QPushButton>
#include <QRect>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace study {

struct FlashcardSource
{
    QString key;
    QString title;
    QString subtitle;
};

// The study sources of a chapter deck, in the order the menu lists them.
const QList<FlashcardSource> &flashcardSources();
// The title of a source key; the key itself for one outside the table.
QString flashcardSourceLabel(const QString &key);

// Where the source menu of `menuSize` hangs under the button at `anchor` in a window of
// `window` size: 8 below the button, aligned with its left edge, kept 16 inside the window.
QRect sourceMenuGeometry(const QRectF &anchor, QSize window, int menuHeight);

// The header button that opens the source menu; disabled without a callback.
class FlashcardSourceFilter : public QPushButton
{
    Q_OBJECT

public:
    FlashcardSourceFilter(app::HalvoController &controller, QString source,
                          std::function<void(QString)> onChanged, const shell::TessikTheme &theme,
                          QWidget *parent = nullptr);

    // The label's width on one line in `font` scaled by `textScale`, plus room for the chevron
    // and padding (52), at most 320.
    static int widthFor(const QString &label, QFont font, qreal textScale);

protected:
    bool event(QEvent *event) override;

private:
    void fitWidth();

    QString label_;
    QFont measured_;
};

// The overlay "flashcard-sources": the three sources under the button, over a layer that closes
// the menu when tapped outside it.
class FlashcardSourceMenu : public QWidget
{
    Q_OBJECT

public:
    FlashcardSourceMenu(app::HalvoController &controller, const shell::TessikTheme &theme,
                        QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    app::HalvoController &controller_;
    QRectF anchor_;
    QWidget *menu_;
};

// The overlay "flashcard-page-range": a from-page and a to-page within the chapter's bounds.
class FlashcardPageRangePanel : public QWidget
{
    Q_OBJECT

public:
    FlashcardPageRangePanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                            QWidget *parent = nullptr);

private:
    void submit();

    app::HalvoController &controller_;
    app::PageRange bounds_;
    QLineEdit *from_;
    QLineEdit *to_;
    QLabel *error_;
    QPushButton *apply_;
    bool submitted_ = false;
};

} // namespace study
