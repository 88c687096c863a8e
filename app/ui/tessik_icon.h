#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <optional>

namespace shell {

// A brand icon "assets/brand/icons/<name>.svg" painted in one colour; "Circle" is a drawn dot.
class TessikIcon : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kDefaultSize = 18;

    // Without a size the icon is 18; without a colour it takes the text colour of its palette,
    // so it follows the theme of whatever it sits in.
    explicit TessikIcon(QString name, std::optional<qreal> size = std::nullopt,
                        std::optional<QColor> color = std::nullopt, QWidget *parent = nullptr);

    QString name() const { return name_; }
    qreal iconSize() const { return size_; }
    QColor iconColor() const;

    QSize sizeHint() const override;

    // The icon drawn at size × size logical pixels; a null pixmap (and a warning) for a name the
    // asset bundle does not hold.
    static QPixmap pixmap(const QString &name, qreal size, const QColor &color,
                          qreal devicePixelRatio = 1.0);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString name_;
    qreal size_;
    std::optional<QColor> color_;
};

} // namespace shell
