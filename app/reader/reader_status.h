#pragma once

#include <QJsonObject>
#include <QWidget>

class QLabel;

namespace app {
class HalvoController;
}

namespace shell {
struct TessikTheme;
}

namespace reader {

// The reading status line: the clock on the left, the page in the middle and the battery on the
// right, as the reader runtime reports them.
class ReaderStatus : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kTextSize = 11;
    static constexpr qreal kLineHeight = 1.25;

    explicit ReaderStatus(app::HalvoController &controller, QWidget *parent = nullptr);

    // Reads the controller afresh; `chrome` is the chrome theme of the reader theme, whose
    // secondary text colour the line takes while the controls show.
    void refresh(const shell::TessikTheme &chrome);

    // "Page <page> of <pageCount>", each 1 when the state has none.
    static QString pageText(const QJsonObject &readerState);
    // "<percentage>%", or "—" without battery information.
    static QString batteryText(const QJsonObject &readerState);
    // What assistive technology reads for the battery.
    static QString batteryAnnouncement(const QJsonObject &readerState);

    QColor textColor() const { return color_; }

private:
    app::HalvoController &controller_;
    QLabel *time_;
    QLabel *page_;
    QWidget *battery_;
    QLabel *batteryIcon_;
    QLabel *batteryText_;
    QColor color_;
};

} // namespace reader
