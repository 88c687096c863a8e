#pragma once

#include "ui/tessik_theme.h"

#include <QPointer>
#include <QWidget>

namespace app {
class HalvoController;
}

namespace reader {
class ReaderContents;
}

namespace shell {

// On this platform: the Qt widget body of an overlay page.
// The body of an overlay page: chooses the panel by overlay name. The small reader panels are
// built here; names whose panels belong to screens this build does not have yet keep an empty
// body. Keyed by the overlay name (objectName).
class HalvoPanel : public QWidget
{
    Q_OBJECT

public:
    HalvoPanel(app::HalvoController &controller, QString name, const TessikTheme &theme,
               QWidget *parent = nullptr);

    const QString &name() const { return name_; }
    // The panel shown, or none for an empty body.
    QWidget *content() const { return content_; }
    // A panel that can be drawn in another theme takes it; the others keep theirs.
    void setTheme(const TessikTheme &theme);

private:
    QWidget *makeContent(const TessikTheme &theme);
    void follow();

    app::HalvoController &controller_;
    QString name_;
    QWidget *content_ = nullptr;
    QPointer<reader::ReaderContents> contents_;
};

} // namespace shell
