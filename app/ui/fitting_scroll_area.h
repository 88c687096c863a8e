#pragma once

#include <QScrollArea>

namespace shell {

// A scroll area that asks for its content's whole height at its width, so that a panel that is
// as tall as its content scrolls only when the window leaves it less room.
class FittingScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit FittingScrollArea(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
};

} // namespace shell
