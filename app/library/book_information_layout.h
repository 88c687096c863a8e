#pragma once

#include "ui/tessik_theme.h"

#include <QWidget>

class QPushButton;
class QScrollArea;
class QToolButton;

namespace app {
class HalvoController;
}

namespace library {

// The hero band over the details of a book page. A short page stretches the hero so that the
// details sit at the bottom; a long one keeps the hero at its natural height and scrolls.
class BookInformationContent : public QWidget
{
    Q_OBJECT

public:
    BookInformationContent(QWidget *hero, QWidget *details, const QColor &heroColor,
                           QWidget *parent = nullptr);

    // max(natural hero height, minimum height - details height).
    static int heroHeight(int natural, int details, int minimumHeight);
    // The height the content needs at `width` before any stretching.
    int naturalHeight(int width) const;

    QWidget *hero() const { return heroBand_; }
    QWidget *details() const { return detailsBand_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *heroBand_;
    QWidget *detailsBand_;
};

// The frame of the book information page and of its editor: a header band with back or cancel,
// the title and the edit action, a scrolling body with the hero and the details, and an optional
// footer for the editor's save button.
class BookInformationLayout : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBoundedWidth = 560;

    BookInformationLayout(app::HalvoController &controller, QWidget *hero, QWidget *details,
                          QWidget *footer, bool editing, bool busy, const shell::TessikTheme &theme,
                          QWidget *parent = nullptr);

    // The width of the header's side slots for the size 14-point text has on screen.
    static int headerSlotWidth(qreal scaledFourteen);
    // A child centred and at most 560 wide.
    static QWidget *bounded(QWidget *child);

    QScrollArea *scrollArea() const { return scroll_; }
    BookInformationContent *content() const { return content_; }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *header(bool editing, bool busy, const shell::TessikTheme &theme);
    // The side slots follow the text scale of the window the page is in.
    void fitSlots();

    app::HalvoController &controller_;
    QWidget *leadingSlot_ = nullptr;
    QWidget *trailingSlot_ = nullptr;
    QScrollArea *scroll_;
    BookInformationContent *content_;
};

} // namespace library
