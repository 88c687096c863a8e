#pragma once

#include "reader/narration_return_button.h"
#include "ui/tessik_theme.h"

#include <QJsonObject>
#include <QMargins>
#include <QObject>
#include <QPointer>

namespace app {
class HalvoController;
}

namespace reader {

// Places the return-to-narration button above the reader's bottom chrome while the runtime says
// the narrated text is out of view; its press sends "audio.bringToView".
class ReaderNarrationFollow : public QObject
{
    Q_OBJECT

public:
    ReaderNarrationFollow(app::HalvoController &controller, const shell::TessikTheme &theme,
                          QWidget *host, bool reducedMotion);

    // Whether the narration state asks for the button: the word is away and narration is not
    // being prepared.
    static bool wanted(const QJsonObject &audio);
    // The button's distance from the bottom of the window: above the footer when the controls
    // show (110), above the status line when only it shows (20), else clear of the edge.
    static qreal bottomOffset(bool controlsVisible, bool showReadingStatus, qreal bottomInset);

    // Shows the button in `host` when `shown`, with the window's insets (none on this desktop).
    void place(bool shown, const QMargins &insets = {});
    NarrationReturnButton *button() const { return button_; }

private:
    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    QWidget *host_;
    bool reduced_;
    QPointer<NarrationReturnButton> button_;
};

} // namespace reader
