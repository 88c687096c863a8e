#pragma once

#include "ui/overlay_presentation.h"
#include "ui/tessik_theme.h"

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace app {
class HalvoController;
}

namespace study {
class ReaderHighlightWindow;
}

namespace shell {

class HalvoDialogBackdrop;
class ReaderPanelMotion;
class ReaderPanelSurface;

// On this platform: the Qt widget frame of one overlay page.
// One overlay of the navigation stack presented in its frame: title, size, placement, header,
// error line, backdrop and dismissal follow from the overlay name. The panel content of each
// name is a body widget keyed by the name (objectName), filled in by the panel that owns it.
class HalvoDialogPage : public QWidget
{
    Q_OBJECT

public:
    HalvoDialogPage(app::HalvoController &controller, QString name, int index,
                    const TessikTheme &theme, QWidget *parent = nullptr);

    static QString key(int index, const QString &name);

    const QString &name() const { return name_; }
    int index() const { return index_; }
    QString title() const { return overlayTitle(name_); }
    // The presentation for the page's current size.
    const OverlayPresentation &presentation() const { return presentation_; }
    ReaderPanelSurface *surface() const { return surface_; }
    HalvoDialogBackdrop *backdrop() const { return backdrop_; }
    ReaderPanelMotion *motion() const { return motion_; }
    QWidget *body() const { return body_; }

    // The two ways out: the controller's back(), and "dismiss" (the contents dismissal for the
    // contents panels, back() for every other name).
    void back();
    void dismiss();
    // Draws the frame, its header and a panel that can follow it in another theme, in place.
    void setTheme(const TessikTheme &theme);
    // Plays the closing motion, then calls `done`.
    void leave(std::function<void()> done);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildColumn(const TessikTheme &theme);
    QWidget *buildHeader(const TessikTheme &theme);
    // The colours and type of the header and the error line.
    void styleHeader(const TessikTheme &theme);
    QWidget *buildWholeArea(const TessikTheme &theme);
    void frameInSurface(QWidget *column, const TessikTheme &theme);
    void layoutContent();
    void follow();

    app::HalvoController &controller_;
    QString name_;
    int index_;
    OverlayPresentation presentation_;
    HalvoDialogBackdrop *backdrop_ = nullptr;
    ReaderPanelSurface *surface_ = nullptr;
    ReaderPanelMotion *motion_ = nullptr;
    QWidget *column_ = nullptr;
    QWidget *whole_ = nullptr;
    QWidget *body_ = nullptr;
    QLabel *error_ = nullptr;
    QLabel *title_ = nullptr;
    QLabel *subtitle_ = nullptr;
    QList<QToolButton *> headerButtons_;
    study::ReaderHighlightWindow *highlightWindow_ = nullptr;
};

} // namespace shell
