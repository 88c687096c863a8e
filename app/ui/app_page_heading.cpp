#include "ui/app_page_heading.h"

#include "ui/app_layout.h"
#include "ui/plain_text.h"
#include "ui/tessik_logo.h"

#include <QHBoxLayout>
#include <QLabel>

namespace shell {

AppPageHeading::AppPageHeading(const QString &title, const TessikTheme &theme, QWidget *trailing,
                               QWidget *parent)
    : QWidget(parent)
    , logoGap_(new QWidget(this))
    , logo_(new TessikLogo(30, this))
    , title_(plainLabel(title, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    logoGap_->setFixedWidth(12);
    title_->setObjectName(QStringLiteral("page-heading-title"));
    QFont font(theme.fontFamily);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    title_->setFont(font);
    title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(logo_);
    row->addWidget(logoGap_);
    row->addWidget(title_, 1);
    if (trailing) {
        row->addSpacing(12);
        row->addWidget(trailing);
    }
    adapt();
}

qreal AppPageHeading::titleSize(qreal windowWidth, bool wide)
{
    if (wide)
        return 32;
    return windowWidth >= 360 ? 28 : 24;
}

void AppPageHeading::resizeEvent(QResizeEvent *event)
{
    adapt();
    QWidget::resizeEvent(event);
}

void AppPageHeading::adapt()
{
    const AppLayout layout = AppLayout::of(this);
    logo_->setVisible(layout.compact());
    logoGap_->setVisible(layout.compact());
    QFont font = title_->font();
    font.setPixelSize(qRound(titleSize(layout.width, layout.wide)));
    title_->setFont(font);
}

} // namespace shell
