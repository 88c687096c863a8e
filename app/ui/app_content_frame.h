#pragma once

#include <QWidget>

namespace shell {

// A page body with the window's side margin left and right (24 below 640 wide, else 32).
class AppContentFrame : public QWidget
{
    Q_OBJECT

public:
    explicit AppContentFrame(QWidget *child, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
};

} // namespace shell
