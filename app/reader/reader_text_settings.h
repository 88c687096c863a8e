#pragma once

#include "ui/controller_panel.h"

#include <QColor>
#include <QHash>
#include <QJsonValue>

#include <optional>

namespace app {
class HalvoController;
}

namespace reader {

// A reader theme as its tile shows it.
struct ReaderThemeTile
{
    QString key;
    QColor background;
    QColor text;
};

// The text settings panel ("settings"): the four reader themes and the typeface, font size,
// margin, line spacing and alignment of the open book. Every change goes to the runtime; the
// values shown are always the runtime's.
class ReaderTextSettings : public shell::ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    ReaderTextSettings(app::HalvoController &controller, const shell::TessikTheme &theme,
                       QWidget *parent = nullptr);

    static const QList<ReaderThemeTile> &themeTiles();
    // The font size the plus (step 1) or minus (step -1) button asks for, from the preference as
    // it is: truncated to a whole number, kept within 10 … 40; none without a numeric size.
    static std::optional<int> steppedFontSize(const QJsonValue &current, int step);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *themeRow();
    QWidget *themeTile(const ReaderThemeTile &tile, bool current);
    QWidget *settingRow(const QString &name, const QString &title, QWidget *control);
    QWidget *typefaceButton();
    // Whose faces the book's text is set in: its own, the chosen typeface, or (publisher styles
    // removed) the chosen typeface throughout; with the way back to the book's own.
    QWidget *typefaceNote();
    QWidget *fontSizeBox();

    // One anchor key per preference control, kept for the panel's whole life.
    QHash<QString, QString> anchorKeys_;
};

} // namespace reader
