#pragma once

#include "ui/tessik_theme.h"

#include <QFrame>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QRect>

#include <functional>

class QToolButton;

namespace app {
class HalvoController;
}

namespace reader {

class SelectedTextSwatch;

// Where the selected-text menu goes: `colors` tells whether it carries the colour row, `actions`
// how many actions it shows. Left and top are kept 8 inside the window, so a selection on a
// page's last lines never pushes the menu's buttons out of it.
QRect selectedTextMenuRect(const QJsonObject &selection, QPoint origin, QSize window, bool colors,
                           int actions);

// The floating menu over a text selection: the five highlight colours and the actions on the
// selected text. It shows the selection map the runtime reported and never changes it.
class SelectedTextMenu : public QFrame
{
    Q_OBJECT

public:
    enum class CopyState { Idle, Copied, Failed };
    // Puts a text on the system clipboard; false when the clipboard refused it.
    using ClipboardWriter = std::function<bool(const QString &text)>;

    SelectedTextMenu(app::HalvoController &controller, const shell::TessikTheme &theme,
                     QWidget *parent = nullptr, ClipboardWriter writeClipboard = {});

    // Shows a selection map; a different map than before forgets the last copy's outcome.
    void setSelection(const QJsonObject &selection, QPoint origin);
    // Lays the menu out in a window of that size.
    void place(QSize window);
    void refresh();

    CopyState copyState() const { return copyState_; }
    bool busy() const { return busy_; }
    bool showsColors() const;
    // The copy button's action, also for tests.
    void copy();

    static bool writeSystemClipboard(const QString &text);

private:
    QWidget *scrollingRow(const QString &key, QWidget *content);
    QToolButton *addAction(QWidget *row, const QString &key, const QString &icon,
                           std::function<void()> action);
    void changeHighlight(const QString &category);
    void sendCommand(const QString &type);
    QString selectedText() const;
    int actionCount() const;

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    ClipboardWriter writeClipboard_;
    QJsonObject selection_;
    QPoint origin_;
    CopyState copyState_ = CopyState::Idle;
    bool busy_ = false;
    QWidget *colorRow_ = nullptr;
    QList<SelectedTextSwatch *> swatches_;
    QToolButton *play_ = nullptr;
    QToolButton *copy_ = nullptr;
    QToolButton *translate_ = nullptr;
    QToolButton *ai_ = nullptr;
    QToolButton *webSearch_ = nullptr;
    QToolButton *annotate_ = nullptr;
};

} // namespace reader
