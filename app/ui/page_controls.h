#pragma once

#include "ui/tessik_theme.h"

#include <QJsonObject>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace shell {

// What the Previous / "Page N of M" / Next row shows for a list page map.
struct PageControlsModel
{
    static constexpr qint64 kPageSize = 60;
    static constexpr qint64 kMaxPages = 99999;

    QString label;
    bool previousEnabled = false;
    qint64 previousOffset = 0;
    bool nextEnabled = false;
    qint64 nextOffset = 0;

    static PageControlsModel of(const QJsonObject &data);
    bool operator==(const PageControlsModel &) const = default;
};

// The pager under a list shown in pages of 60.
class PageControls : public QWidget
{
    Q_OBJECT

public:
    using OnPage = std::function<void(qint64 offset)>;

    PageControls(const QJsonObject &data, OnPage onPage, const TessikTheme &theme,
                 QWidget *parent = nullptr);

    QPushButton *previousButton() const { return previous_; }
    QPushButton *nextButton() const { return next_; }
    QLabel *pageLabel() const { return label_; }

private:
    PageControlsModel model_;
    QPushButton *previous_;
    QLabel *label_;
    QPushButton *next_;
};

} // namespace shell
