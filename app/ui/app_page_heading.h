#pragma once

#include "ui/tessik_theme.h"

#include <QWidget>

class QLabel;

namespace shell {

class TessikLogo;

// The heading row of a tab page: the logo on narrow windows, the title, an optional trailing view.
class AppPageHeading : public QWidget
{
    Q_OBJECT

public:
    AppPageHeading(const QString &title, const TessikTheme &theme, QWidget *trailing = nullptr,
                   QWidget *parent = nullptr);

    QLabel *titleLabel() const { return title_; }
    TessikLogo *logo() const { return logo_; }
    // 32 on a wide window, else 28 from 360 wide, else 24.
    static qreal titleSize(qreal windowWidth, bool wide);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void adapt();

    QWidget *logoGap_;
    TessikLogo *logo_;
    QLabel *title_;
};

} // namespace shell
