#include "reader/external_link_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/panel_rows.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace shell {

ExternalLinkPanel::ExternalLinkPanel(app::HalvoController &controller, const TessikTheme &theme,
                                     QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    redraw();
}

QString ExternalLinkPanel::linkText(const QJsonValue &link)
{
    if (link.isString())
        return link.toString();
    if (!link.isObject())
        return {};
    const QJsonObject map = link.toObject();
    for (const char *key : {"url", "href"}) {
        if (map.value(QLatin1String(key)).isString())
            return map.value(QLatin1String(key)).toString();
    }
    return QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact));
}

QCoro::Task<> ExternalLinkPanel::open(app::HalvoController &controller)
{
    QCoro::Task<bool> opening = controller.command(QStringLiteral("ui.external.open"));
    const bool opened = co_await opening;
    if (!opened)
        co_return;
    QCoro::Task<bool> leaving = controller.back();
    co_await leaving;
}

void ExternalLinkPanel::build(QVBoxLayout *column)
{
    auto *link = new QLabel(linkText(controller_.readerState.value(QLatin1String("externalLink"))));
    link->setObjectName(QStringLiteral("external-link-text"));
    // The address comes from the book: it is shown as it is, never interpreted as markup.
    link->setTextFormat(Qt::PlainText);
    link->setWordWrap(true);
    link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    applyTextStyle(link, TextRole::BodyMedium, theme_);
    column->addWidget(link);
    column->addSpacing(20);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *openButton = panelButton(QStringLiteral("Open link"), QStringLiteral("text"));
    openButton->setObjectName(QStringLiteral("external-link-open"));
    connect(openButton, &QPushButton::clicked, this,
            [&controller = controller_] { startAction(controller, open(controller)); });
    buttons->addWidget(openButton);
    column->addLayout(buttons);
}

} // namespace shell
