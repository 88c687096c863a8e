#pragma once

#include "ui/tessik_theme.h"

#include <QJsonObject>
#include <QRect>
#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;
class QVariantAnimation;

namespace app {
class HalvoController;
}

namespace reader {

class ReaderChromeTransition;
class ReaderStatus;

// The reader's bottom bar: reading progress, the page or status line and the narration buttons.
// It collapses when the reader controls hide, down to the status line when the reader keeps
// that on screen, else to nothing, and grows back when they show.
class ReaderFooter : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBlockHeight = 110;
    static constexpr int kStatusHeight = 20;
    static constexpr int kCollapseMs = 180;

    ReaderFooter(app::HalvoController &controller, const shell::TessikTheme &appTheme,
                 QWidget *parent = nullptr, bool reducedMotion = false);

    // The footer's progress: `locationProgress` / 100 within 0 … 1, 0 without one.
    static qreal progressFraction(const QJsonObject &readerState);
    // "Playback speed, <rate> times" and the like: the rate as it stands, 1 without one.
    static QString rateText(const QJsonObject &audio);

    void setAppTheme(const shell::TessikTheme &theme);
    // Reads the controller afresh; a change of the controls' visibility starts the collapse.
    void refresh();
    // Sits at the bottom of `area` (the window inside its insets), as high as it currently is.
    void place(const QRect &area);

    qreal heightFactor() const { return factor_; }
    int collapseMs() const { return reduced_ ? 0 : kCollapseMs; }
    bool statusStripShown() const;
    QColor background() const { return background_; }
    ReaderChromeTransition *transition() const { return transition_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildBlock();
    QToolButton *addButton(const QString &key, int width, std::function<void()> action);
    void styleButton(QToolButton *button, const QString &icon, qreal iconSize, bool filled);
    void setFactor(qreal factor);
    void layoutParts();
    QString themeName() const;

    app::HalvoController &controller_;
    shell::TessikTheme appTheme_;
    shell::TessikTheme chrome_;
    bool reduced_;
    qreal factor_ = 1;
    bool expanded_ = true;
    bool started_ = false;
    bool showStatus_ = false;
    QRect area_;
    QColor background_;
    QVariantAnimation *collapse_;
    QWidget *clip_;
    ReaderChromeTransition *transition_ = nullptr;
    QWidget *block_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QLabel *pageLine_ = nullptr;
    ReaderStatus *lineStatus_ = nullptr;
    QWidget *buttonRow_ = nullptr;
    QToolButton *rewind_ = nullptr;
    QToolButton *play_ = nullptr;
    QToolButton *speed_ = nullptr;
    QToolButton *audioSettings_ = nullptr;
    QToolButton *sleepTimer_ = nullptr;
    ReaderStatus *stripStatus_;
};

} // namespace reader
