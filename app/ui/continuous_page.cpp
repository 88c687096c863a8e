#include "ui/continuous_page.h"

#include "ui/list_page.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <QVBoxLayout>

namespace shell {

ContinuousPage::ContinuousPage(const QJsonObject &data, bool loading, OnLoad onLoad,
                               QAbstractScrollArea *child, QWidget *parent)
    : QWidget(parent)
    , data_(data)
    , loading_(loading)
    , onLoad_(std::move(onLoad))
    , child_(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child_);
    // The distance to the end is measured in pixels, also in item views.
    if (auto *view = qobject_cast<QAbstractItemView *>(child_))
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(child_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ContinuousPage::scrolled);
}

void ContinuousPage::setPage(const QJsonObject &data, bool loading)
{
    if (data != data_ || (loading_ && !loading))
        requested_ = false;
    data_ = data;
    loading_ = loading;
}

std::optional<qint64> ContinuousPage::nextOffsetToLoad(const QJsonObject &data, bool loading,
                                                       bool requested, qint64 remaining)
{
    if (std::max<qint64>(remaining, 0) >= kNearEnd || loading || requested)
        return std::nullopt;
    return listPageInteger(data, QStringLiteral("nextOffset"));
}

void ContinuousPage::scrolled()
{
    const QScrollBar *bar = child_->verticalScrollBar();
    const auto next =
        nextOffsetToLoad(data_, loading_, requested_, qint64(bar->maximum()) - bar->value());
    if (!next)
        return;
    requested_ = true;
    if (onLoad_)
        onLoad_(*next);
}

} // namespace shell
