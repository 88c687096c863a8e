#pragma once

#include "ui/controller_panel.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <optional>
#include <utility>

class QFrame;
class QLabel;
class QToolButton;

namespace app {
class HalvoController;
}

namespace shell {
class TapRow;
}

namespace reader {

class ReaderPreferenceControl;

// A reader theme as its tile shows it.
struct ReaderThemeTile
{
    QString key;
    QColor background;
    QColor text;
};

// The text settings panel ("settings"): the four reader themes and the typeface, font size,
// margin, line spacing and alignment of the open book. Every change goes to the runtime; the
// values shown are always the runtime's. Its rows are made once and brought up to date in place
// on every notification, so the panel never shows a frame without them and a button pressed
// twice in a row is the same button both times.
class ReaderTextSettings : public shell::ThemedPanel
{
    Q_OBJECT

public:
    ReaderTextSettings(app::HalvoController &controller, const shell::TessikTheme &theme,
                       QWidget *parent = nullptr);

    static const QList<ReaderThemeTile> &themeTiles();
    // The font size the plus (step 1) or minus (step -1) button asks for, from the preference as
    // it is: truncated to a whole number, kept within 10 … 40; none without a numeric size.
    static std::optional<int> steppedFontSize(const QJsonValue &current, int step);

    void setTheme(const shell::TessikTheme &theme) override;

private:
    struct ThemeTileView
    {
        ReaderThemeTile tile;
        shell::TapRow *box = nullptr;
        QList<QLabel *> labels;
    };

    void build();
    QWidget *themeRow();
    QWidget *themeTile(const ReaderThemeTile &tile);
    QWidget *settingRow(const QString &name, const QString &title, QWidget *control);
    QWidget *typefaceButton();
    // Whose faces the book's text is set in: its own, the chosen typeface, or (publisher styles
    // removed) the chosen typeface throughout; with the way back to the book's own. Filled
    // afresh into typefaceNote_ when the preferences change.
    void fillTypefaceNote(const QJsonObject &preferences, const QString &name);
    QWidget *fontSizeBox();
    // Shows the runtime's values in the present theme.
    void refresh();
    void styleTile(const ThemeTileView &view, bool current);
    void stepFontSize(int step);
    QCoro::Task<> sendFontSize(int size);

    app::HalvoController &controller_;
    QLabel *heading_ = nullptr;
    QList<ThemeTileView> tiles_;
    QList<QFrame *> rows_;
    QList<QLabel *> rowTitles_;
    QLabel *typefaceName_ = nullptr;
    QWidget *typefaceNote_ = nullptr;
    QLabel *typefaceChevron_ = nullptr;
    QFrame *sizeBox_ = nullptr;
    QLabel *size_ = nullptr;
    QList<QToolButton *> sizeButtons_;
    QList<ReaderPreferenceControl *> controls_;
    // The size the last press asked for while presses are still on their way: the next press
    // steps from it, so that quick presses each count before the runtime has answered.
    std::optional<int> requestedSize_;
    int sizeRequests_ = 0;
    // The preferences and typeface name last shown, in the present theme.
    std::optional<std::pair<QJsonObject, QString>> shown_;
};

} // namespace reader
