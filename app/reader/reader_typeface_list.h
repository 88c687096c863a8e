#pragma once

#include "ui/controller_panel.h"

#include <QStringList>

namespace app {
class HalvoController;
}

namespace reader {

// The typeface list ("font"): the built-in typefaces, each in its own letter forms, the imported
// fonts, the last typeface error and "Import font…". A row chooses its typeface for the book.
class ReaderTypefaceList : public shell::ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    ReaderTypefaceList(app::HalvoController &controller, const shell::TessikTheme &theme,
                       QWidget *parent = nullptr);

    // The built-in typeface ids shown, in order ("helvetica" only when the page has its face).
    static QStringList builtInRows(const app::HalvoController &controller);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *typefaceRow(const QString &objectName, const QString &id, const QString &name,
                         const QString &faceHashes, bool current);
    QWidget *importRow();
};

} // namespace reader
