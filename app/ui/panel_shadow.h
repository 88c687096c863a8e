#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <functional>

class QTimer;

namespace shell {

// The soft shadow under a panel, drawn as a widget of its own beneath it: a blurred copy of the
// panel's outline, made once for each size of the panel and then only painted. A shadow effect on
// the panel itself would draw the whole panel off screen and blur it again on every repaint of
// anything inside it (a keystroke, a caret blink, a scrolled list).
//
// It follows the panel wherever the panel moves inside the shadow's parent, and takes no input.
class PanelShadow : public QWidget
{
    Q_OBJECT

public:
    // The outline of the panel for its size, in the panel's coordinates.
    using Outline = std::function<QPainterPath(const QSizeF &)>;

    // `panel` lies inside `parent`; the shadow is stacked under the child of `parent` that holds
    // the panel. `outlineName` names the outline's shape: shadows with the same name, size and
    // look share one picture, so a card made again for every step of a deck blurs nothing anew.
    PanelShadow(QWidget *panel, QString outlineName, Outline outline, qreal blurRadius,
                QPointF offset, QColor color, QWidget *parent);

    // How far the shadow reaches past each edge of the panel.
    int reach() const;
    // The theme's shadow colour, after the theme changed under a shown panel.
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    QPixmap shadowFor(const QSize &panelSize);

    QWidget *panel_;
    QString outlineName_;
    Outline outline_;
    qreal blurRadius_;
    QPointF offset_;
    QColor color_;
    // Runs from each resize of the panel until it has kept its size a while.
    QTimer *settle_;
};

} // namespace shell
