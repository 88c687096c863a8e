#pragma once

#include "ui/controller_panel.h"

#include <QJsonObject>

class QLabel;

namespace app {
class HalvoController;
}

namespace reader {

// The font import panel ("font-import"): the pending font selection as the runtime checked it
// (the chosen file, its families and faces, the issues found), with the choices to pick files,
// to find the family's other styles in the same folder, to import and to cancel.
class ReaderFontImportPanel : public shell::ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    ReaderFontImportPanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                          QWidget *parent = nullptr);

    // "Regular (400), Italic (400)": a family's faces as the panel lists them.
    static QString facesText(const QJsonObject &family);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *titledRow(const QString &key, const QString &title, const QString &subtitle);
    QLabel *plainText(const QString &key, const QString &text, int verticalPadding);
};

} // namespace reader
