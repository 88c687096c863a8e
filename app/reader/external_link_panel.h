#pragma once

#include "ui/controller_panel.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>

namespace app {
class HalvoController;
}

namespace shell {

// Asks before a link of the book is opened outside the application.
class ExternalLinkPanel : public ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    ExternalLinkPanel(app::HalvoController &controller, const TessikTheme &theme,
                      QWidget *parent = nullptr);

    // The link as the user reads it: a text as it is; of a map its "url" or "href" text, else
    // its compact JSON; anything else shows nothing.
    static QString linkText(const QJsonValue &link);
    // Has the runtime open the link it reported, then closes the confirmation.
    static QCoro::Task<> open(app::HalvoController &controller);

protected:
    void build(QVBoxLayout *column) override;
};

} // namespace shell
