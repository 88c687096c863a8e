#pragma once

#include "ui/tessik_theme.h"

#include <QColor>
#include <QWidget>

class QLabel;
class QToolButton;

namespace app {
class HalvoController;
}

namespace reader {

// The reader's top bar over an open book: back to the library, the book's title and author, the
// panel buttons (contents, search, highlights, appearance, AI chat), the bookmark toggle and the
// reader tools. Wide windows get one row; narrow ones put the panel buttons in a second row.
class ReaderToolbar : public QWidget
{
    Q_OBJECT

public:
    // The one rule behind the toolbar's rows and the reader header height.
    static bool wideFor(qreal width, qreal textScale);

    ReaderToolbar(app::HalvoController &controller, const shell::TessikTheme &theme,
                  QWidget *parent = nullptr);

    // The ambient theme gives the colours; the workspace gives the background.
    void setTheme(const shell::TessikTheme &theme);
    void setBackground(const QColor &background);
    void setWide(bool wide);
    bool wide() const { return wide_; }
    QColor background() const { return background_; }
    // Reads the controller afresh.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *addButton(const QString &key, const QString &tooltip);
    QToolButton *addPanelButton(const QString &key, const QString &label,
                                std::function<void()> action);
    void arrange();
    void stylePanelButton(QToolButton *button, const QString &icon, bool filled);
    void styleSquareButton(QToolButton *button, const QString &icon, qreal iconSize);
    void elide(QLabel *label);

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    QColor background_;
    bool wide_ = true;
    QToolButton *back_;
    QWidget *titleBlock_;
    QLabel *title_;
    QLabel *author_;
    QToolButton *contents_;
    QToolButton *search_;
    QToolButton *highlights_;
    QToolButton *appearance_;
    QToolButton *ai_;
    QToolButton *bookmark_;
    QToolButton *tools_;
};

} // namespace reader
