#pragma once

#include "reader/reader_host_adapters.h"
#include "reader/reader_page_frame.h"
#include "ui/tessik_theme.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace app {
class HalvoController;
}

namespace library {
class BookOpeningView;
}

namespace shell {
class AppShell;
}

namespace reader {

class ReaderChromeTransition;
class ReaderFooter;
class ReaderNarrationFollow;
class ReaderToolbar;
class SelectedTextMenu;

// The bottom page of the application. It keeps the reader runtime's page view for its whole
// life and draws over it the home shell (no book open), the book-opening bar, the reader's top
// and bottom bars and the error banner of an open book. It also takes the reader's keyboard
// shortcuts, hands the header height to the runtime and keeps the host's display colours and screen
// keep-awake up to date.
class ReaderWorkspace : public QWidget
{
    Q_OBJECT

public:
    ReaderWorkspace(app::HalvoController &controller, ReaderHostAdapters adapters,
                    const shell::TessikTheme &appTheme, QWidget *parent = nullptr);
    ~ReaderWorkspace() override;

    // 72 on a wide window whose 14-point text stays within 18 points, else 120.
    static qreal chromeHeightFor(qreal width, qreal textScale);

    void setAppTheme(const shell::TessikTheme &theme);
    // A book counts as open only when it is not still being opened.
    bool bookOpen() const;
    QColor background() const { return background_; }
    const std::optional<app::ReaderDisplayState> &lastDisplayState() const { return lastState_; }
    QWidget *pageView() const { return pageView_; }
    QRect pageRect() const { return frame_.rect(); }
    shell::AppShell *appShell() const { return shell_; }
    bool resumed() const { return resumed_; }
    // The reader bars; none until the library was first drawn or a book (not a PDF) shown.
    ReaderToolbar *toolbar() const { return toolbar_; }
    ReaderChromeTransition *toolbarTransition() const { return toolbarTransition_; }
    ReaderFooter *footer() const { return footer_; }
    // The menu over the reported text selection; none while none is drawn.
    SelectedTextMenu *selectedTextMenu() const { return selectedTextMenu_; }
    ReaderNarrationFollow *narrationFollow() const { return follow_; }

    // The shortcut handler: answers whether the key was taken.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    // The application went to the foreground (resumed) or away from it.
    void lifecycleChanged(bool resumed);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void layoutLayers();
    void afterFrame(quint64 generation);
    bool androidNative() const;
    QWidget *openingView();
    void placeKeyboardFocus();
    bool pageHasFocus() const;
    void layoutChrome(bool open);
    void makeChrome();
    void prepareChrome();
    void layoutSelectedTextMenu(bool open);

    app::HalvoController &controller_;
    std::unique_ptr<app::ReaderDisplay> display_;
    std::unique_ptr<app::ReaderScreenAwake> screenAwake_;
    shell::TessikTheme appTheme_;
    bool resumed_ = true;
    std::optional<app::ReaderDisplayState> lastState_;
    quint64 stateGeneration_ = 0;
    ReaderPageFrame frame_;
    QPointer<QWidget> pageView_;
    QColor background_;
    shell::AppShell *shell_ = nullptr;
    library::BookOpeningView *opening_ = nullptr;
    // The book whose page was last given the keyboard focus; none while a panel lies over it.
    std::optional<QString> focusedBook_;
    ReaderToolbar *toolbar_ = nullptr;
    ReaderChromeTransition *toolbarTransition_ = nullptr;
    ReaderFooter *footer_ = nullptr;
    ReaderNarrationFollow *follow_ = nullptr;
    // The chrome theme's page background of the latest build: the toolbar's background.
    QColor toolbarBackground_;
    SelectedTextMenu *selectedTextMenu_ = nullptr;
    QLabel *banner_ = nullptr;
    bool focusTaken_ = false;
    bool chromePrepared_ = false;
};

} // namespace reader
