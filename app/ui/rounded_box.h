#pragma once

#include <QColor>
#include <QFrame>

namespace shell {

// A rounded box painted by hand: a list makes one or two per row it shows, and a style sheet of
// its own on each would be parsed and matched again for every row made.
class RoundedBox : public QFrame
{
    Q_OBJECT

public:
    // Without a valid `edge` the box has no outline.
    RoundedBox(qreal radius, QColor fill, QColor edge = {}, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal radius_;
    QColor fill_;
    QColor edge_;
};

} // namespace shell
