#include "ui/page_controls.h"

#include "ui/list_page.h"
#include "ui/plain_text.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace shell {

PageControlsModel PageControlsModel::of(const QJsonObject &data)
{
    const qint64 total = listPageInteger(data, QStringLiteral("total")).value_or(0);
    const qint64 offset = listPageInteger(data, QStringLiteral("offset")).value_or(0);
    const auto next = listPageInteger(data, QStringLiteral("nextOffset"));
    const qint64 pages = std::clamp<qint64>((total + kPageSize - 1) / kPageSize, 1, kMaxPages);

    PageControlsModel model;
    model.label = QStringLiteral("Page %1 of %2").arg(offset / kPageSize + 1).arg(pages);
    model.previousEnabled = offset >= 1;
    model.previousOffset = std::clamp<qint64>(offset - kPageSize, 0, total);
    model.nextEnabled = next.has_value();
    model.nextOffset = next.value_or(0);
    return model;
}

PageControls::PageControls(const QJsonObject &data, OnPage onPage, const TessikTheme &theme,
                           QWidget *parent)
    : QWidget(parent)
    , model_(PageControlsModel::of(data))
    , previous_(new QPushButton(QStringLiteral("Previous"), this))
    , label_(plainLabel(model_.label, this))
    , next_(new QPushButton(QStringLiteral("Next"), this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 32, 0, 0);
    row->addStretch(1);
    row->addWidget(previous_);
    row->addWidget(label_);
    row->addWidget(next_);
    row->addStretch(1);
    previous_->setObjectName(QStringLiteral("page-controls-previous"));
    next_->setObjectName(QStringLiteral("page-controls-next"));
    label_->setObjectName(QStringLiteral("page-controls-label"));
    for (QPushButton *button : {previous_, next_})
        button->setProperty(kVariantProperty, QStringLiteral("outlined"));
    applyTextStyle(label_, TextRole::BodySmall, theme);
    previous_->setEnabled(model_.previousEnabled);
    next_->setEnabled(model_.nextEnabled);
    connect(previous_, &QPushButton::clicked, this, [this, onPage] {
        if (onPage)
            onPage(model_.previousOffset);
    });
    connect(next_, &QPushButton::clicked, this, [this, onPage] {
        if (onPage)
            onPage(model_.nextOffset);
    });
}

} // namespace shell
