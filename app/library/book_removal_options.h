#pragma once

#include "ui/controller_panel.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace app {
class HalvoController;
}

namespace library {

// The ways to remove the shown book: keeping its reading data or deleting it. A book of a linked
// folder cannot be removed here, so it gets the way to remove its file instead.
class BookRemovalOptions : public shell::ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    BookRemovalOptions(app::HalvoController &controller, const shell::TessikTheme &theme,
                       QWidget *parent = nullptr);

    // The folder guidance for `book`, none when the book can be removed here.
    static std::optional<QString> guidance(const QJsonObject &book);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *choice(const QString &title, const QString &detail, const QString &overlay,
                    const QColor &titleColor);
};

} // namespace library
